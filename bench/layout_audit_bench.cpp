// The layout audit of a 5,000-element page on Debian's chromium, against the
// same page's plain accessibility tree over the same DevTools connection:
// the audit (page script plus analysis), the analysis alone on the script's
// result, and `Accessibility.getFullAXTree`.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/session/layout_audit_op.hpp"
#include "layout_audit/layout_audit.hpp"

namespace {

// 1,000 small cards of a heading, a paragraph and a link, packed so that
// a few hundred show at once: 5,000 elements with their containers, and the
// script's cap of 360 nodes reached, which is the analysis' worst case.
constexpr const char* BIG_PAGE_SCRIPT =
    "(() => { const main = document.createElement('main'); main.style.cssText = 'display:flex;flex-wrap:wrap';"
    " for (let i = 0; i < 1000; i++) {"
    " const c = document.createElement('section');"
    " c.style.cssText = 'border:1px solid #ccc;padding:2px;margin:1px;width:70px;height:44px;font-size:8px;overflow:hidden';"
    " const h = document.createElement('h3'); h.style.cssText = 'margin:0;font-size:9px'; h.textContent = 'Card ' + i;"
    " const p = document.createElement('p'); p.style.cssText = 'margin:0;color:#aaa'; p.textContent = 'About ' + i;"
    " const a = document.createElement('a'); a.href = '#' + i; a.textContent = 'Open ' + i;"
    " c.append(h, p, a); main.append(c); } document.body.append(main);"
    " return document.getElementsByTagName('*').length; })()";

// Building the page happens inside the initialiser of a function-local static, so it runs once per
// process, however often Google Benchmark re-enters the benchmarks while it settles their
// iteration counts. An empty result is kept in the same way: after a failed launch there is no
// second attempt, and each caller gets null and skips.
browser::cdp::CdpPage* shared_page() {
  static std::optional<browser::cdp::CdpPage> page = []() -> std::optional<browser::cdp::CdpPage> {
    const auto dir = std::filesystem::temp_directory_path() / "vv-layout-audit-bench";
    std::filesystem::create_directories(dir);
    browser::launch::set_agent_data_dir(dir);
    auto port = browser::launch::ensure_browser_mode();
    if (!port) return std::nullopt;
    auto created = browser::cdp::CdpPage::create_target(*port, "about:blank");
    if (!created) return std::nullopt;
    (void)created->call("Runtime.evaluate", {{"expression", BIG_PAGE_SCRIPT}, {"returnByValue", true}});
    // Moves the page out of the call's result into the static, which owns the connection from then
    // on.
    return std::move(*created);
  }();
  // The pointer refers into the static optional, so callers borrow the page and must not delete
  // it.
  return page ? &*page : nullptr;
}

void BM_LayoutAuditFiveThousandElements(benchmark::State& state) {
  auto* page = shared_page();
  if (page == nullptr) {
    state.SkipWithError("no browser");
    return;
  }
  std::size_t receipts = 0;
  for (auto _ : state) {
    auto package = browser::layout_audit_on(*page);
    if (!package) {
      // SkipWithError only marks the run as failed and does not leave the loop body, so the break
      // is needed before the empty package is read.
      state.SkipWithError(package.error().c_str());
      break;
    }
    // Overwritten on each pass, not summed: the counter shows the last audit's receipts, whatever
    // the iteration count.
    receipts = package->receipts.size();
  }
  state.counters["receipts"] = static_cast<double>(receipts);
}
BENCHMARK(BM_LayoutAuditFiveThousandElements)->Unit(benchmark::kMillisecond);

void BM_LayoutAuditAnalysisOnly(benchmark::State& state) {
  auto* page = shared_page();
  if (page == nullptr) {
    state.SkipWithError("no browser");
    return;
  }
  // The page script runs once, ahead of the timed loop, so neither the browser nor the connection
  // is part of this figure. With returnByValue the reply carries the result itself as JSON instead
  // of a handle to an object in the page.
  auto reply = page->call("Runtime.evaluate", {{"expression", std::string(layout_audit::collect::PAGE_SCRIPT)},
                                               {"returnByValue", true}});
  if (!reply) {
    state.SkipWithError(reply.error().c_str());
    return;
  }
  // The outer "result" is the protocol reply's, the inner one is the evaluated object, and "value"
  // is its JSON.
  const platform::Json value = (*reply)["result"]["result"]["value"];
  for (auto _ : state) {
    auto package = layout_audit::audit_json(value);
    benchmark::DoNotOptimize(package);
  }
  state.counters["nodes"] = static_cast<double>(value["nodes"].size());
}
BENCHMARK(BM_LayoutAuditAnalysisOnly)->Unit(benchmark::kMillisecond);

void BM_AccessibilityTreeFiveThousandElements(benchmark::State& state) {
  auto* page = shared_page();
  if (page == nullptr) {
    state.SkipWithError("no browser");
    return;
  }
  std::size_t nodes = 0;
  for (auto _ : state) {
    // Each pass fetches the tree anew, so the time includes sending it over the connection, as the
    // full audit's time does.
    auto tree = page->call("Accessibility.getFullAXTree");
    if (!tree) {
      state.SkipWithError(tree.error().c_str());
      break;
    }
    // No evaluated object is wrapped here, so the nodes sit one level higher than in the script's
    // reply.
    nodes = (*tree)["result"]["nodes"].size();
  }
  state.counters["axNodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_AccessibilityTreeFiveThousandElements)->Unit(benchmark::kMillisecond);

}  // namespace
