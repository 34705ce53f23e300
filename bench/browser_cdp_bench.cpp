// The agent browser's DevTools client on Debian's chromium: one
// Runtime.evaluate("1") round trip, an accessibility capture of a page of
// 10,000 nodes, and a live browser section served from its cache, which
// must send no DevTools message at all. bench/browser_cdp_node.mjs times the
// first two with chrome-remote-interface and puppeteer-core on the same
// browser build.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "browser/cdp/cdp_page.hpp"
#include "browser/cdp/traffic.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/control_map.hpp"
#include "house_tools/browser/live_mint.hpp"

namespace {

// 2,000 list items of a link, a button and text: 10,000 nodes with their
// text nodes and containers.
constexpr const char* BIG_PAGE_SCRIPT =
    "(() => { const ul = document.createElement('ul'); for (let i = 0; i < 2000; i++) {"
    " const li = document.createElement('li'); const a = document.createElement('a'); a.href = '#' + i;"
    " a.textContent = 'Item ' + i; const b = document.createElement('button'); b.textContent = 'Buy ' + i;"
    " li.append(a, ' costs ' + i, b); ul.append(li); } document.body.append(ul);"
    " return document.getElementsByTagName('*').length; })()";

// The static's initializer runs on the first call, so one browser start serves the benchmarks here
// and later calls return the stored port. A failure leaves as an exception; the static then stays
// unset and the next call tries again.
std::uint16_t browser_port() {
  static const std::uint16_t port = [] {
    const auto dir = std::filesystem::temp_directory_path() / "vv-browser-bench";
    std::filesystem::create_directories(dir);
    // The data folder is set before the call that brings the browser up.
    browser::launch::set_agent_data_dir(dir);
    auto port = browser::launch::ensure_browser_mode();
    if (!port) throw std::runtime_error(port.error());
    return *port;
  }();
  return port;
}

// The page is opened and closed outside the loop, and the parameters are built once, so an
// iteration holds the call and the wait for its reply.
void BM_EvaluateOneRoundTrip(benchmark::State& state) {
  auto page = browser::cdp::CdpPage::create_target(browser_port(), "about:blank");
  if (!page) {
    state.SkipWithError(page.error().c_str());
    return;
  }
  const platform::Json params = {{"expression", "1"}, {"returnByValue", true}};
  for (auto _ : state) {
    auto reply = page->call("Runtime.evaluate", params);
    benchmark::DoNotOptimize(reply);
  }
  browser::cdp::CdpPage::close(std::move(*page));
}
BENCHMARK(BM_EvaluateOneRoundTrip)->Unit(benchmark::kMicrosecond);

// The page is filled once, before timing starts, so each iteration captures the same content.
void BM_CaptureTenThousandNodes(benchmark::State& state) {
  auto page = browser::cdp::CdpPage::create_target(browser_port(), "about:blank");
  if (!page) {
    state.SkipWithError(page.error().c_str());
    return;
  }
  (void)page->call("Runtime.evaluate", {{"expression", BIG_PAGE_SCRIPT}, {"returnByValue", true}});
  // Keeps the last capture's count, reported beside the time as a check on how much was captured.
  std::size_t refs = 0;
  for (auto _ : state) {
    auto capture = browser::capture_control_map(*page, true);
    if (!capture) {
      state.SkipWithError(capture.error().c_str());
      // Leaves the loop rather than the function, so that the page is still closed below.
      break;
    }
    refs = capture->refs.size();
  }
  state.counters["refs"] = static_cast<double>(refs);
  browser::cdp::CdpPage::close(std::move(*page));
}
BENCHMARK(BM_CaptureTenThousandNodes)->Unit(benchmark::kMillisecond);

// The one section made before the loop fills the cache that the loop then reads. Opening the page,
// making the section and releasing the tab must name the same lane.
void BM_LiveSectionCacheHit(benchmark::State& state) {
  // Called for its effect: the browser is up before the page is opened, and the port is not needed
  // here.
  browser_port();
  browser::BrowserOpRequest open;
  open.lane = "bench-lane";
  open.verb = "inspect_page";
  open.url = "data:text/html,<title>Bench</title><button>Go</button>";
  if (auto opened = browser::run_browser_op(open); !opened.ok) {
    state.SkipWithError(opened.text.c_str());
    return;
  }
  (void)house_tools::browser_tool::mint_browser_live_world_for("bench-lane");
  // Read after the cache is filled, so the messages of that first section are not counted.
  const std::uint64_t before = browser::cdp::devtools_messages_sent();
  for (auto _ : state) {
    auto section = house_tools::browser_tool::mint_browser_live_world_for("bench-lane");
    benchmark::DoNotOptimize(section);
  }
  // The total over all iterations, not a mean: a count of 40 before and 40 after gives 0, and one
  // stray message in the whole run shows as 1.
  state.counters["devtools_messages"] = static_cast<double>(browser::cdp::devtools_messages_sent() - before);
  browser::release_idle_working_tab_for("bench-lane");
}
BENCHMARK(BM_LiveSectionCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
