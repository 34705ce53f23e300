// What a tab held to the public web fetches itself at a pinned address is
// bounded: an answer past the body limit fails the page's request and costs
// this process a small multiple of the limit, and answers that never come
// hold neither the page's other requests nor the page read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>

#include "browser/cdp/pinned_fetches.hpp"
#include "browser/cdp/public_reach.hpp"
#include "browser/page_text/public_address.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/session.hpp"
#include "browser_fixture.hpp"
#include "platform/text/base64.hpp"
#include "support/flood_server.hpp"
#include "support/peak_memory.hpp"

namespace {

using browser::cdp::PINNED_BODY_LIMIT_BYTES;
using platform::Json;
using support::MIB;
using namespace std::chrono_literals;

Json paused_get(const std::string& url) {
  return {{"requestId", "r-1"}, {"request", {{"url", url}, {"method", "GET"}, {"headers", Json::object()}}}};
}

TEST(PinnedFetchIntegration, AnAnswerPastTheBodyLimitFailsThePagesRequestWithinASmallMultipleOfIt) {
  struct Case {
    const char* name;
    std::size_t bytes;
    support::FloodServer::Framing framing;
    bool fulfilled;
  };
  const std::vector<Case> cases = {
      {"a 256 MiB image, its length announced", 256 * MIB, support::FloodServer::Framing::Sized, false},
      {"a 256 MiB image, chunked", 256 * MIB, support::FloodServer::Framing::Chunked, false},
      {"an image within the limit", 3 * MIB, support::FloodServer::Framing::Chunked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const support::PeakRun run = support::measure_in_child([&] {
      support::FloodServer server({std::string(64 * 1024, 'x')}, c.bytes, c.framing, "image/png");
      const std::string url = server.base_url() + "/huge.png";
      auto [method, params] =
          browser::cdp::fetch_pinned(paused_get(url), browser::cdp::PublicReach::PinnedRequest{url, "site.example"});
      std::string report = method + " " + params.value("errorReason", std::string("-"));
      if (params.contains("body")) {
        report += " " + std::to_string(platform::text::base64_decode(params["body"].get<std::string>()).size());
      }
      // What goes to the browser: the whole message, written once.
      report += " message=" + std::to_string(platform::dump_compact(params).size());
      return report + " sent=" + std::to_string(server.sent());
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] %s: peak +%zu MiB in %lld ms; %s\n", c.name, run.growth_bytes / MIB,
                static_cast<long long>(run.took.count()), run.report.c_str());
    if (c.fulfilled) {
      EXPECT_TRUE(run.report.starts_with("Fetch.fulfillRequest - " + std::to_string(c.bytes) + " ")) << run.report;
    } else {
      EXPECT_TRUE(run.report.starts_with("Fetch.failRequest Failed")) << run.report;
      EXPECT_LT(std::stoull(run.report.substr(run.report.find("sent=") + 5)), c.bytes / 4)
          << "the answer was read on past the limit";
    }
    // The body, its base64, the message and the allocator's slack.
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 8 * PINNED_BODY_LIMIT_BYTES);
    EXPECT_LT(run.took, 20s);
  }
}

// The fetches of a tab run several at once, each answer going out as soon
// as it is in; when the tab goes, those still waiting on their servers are
// cancelled and waited for at once, and answer nothing more.
TEST(PinnedFetchIntegration, FetchesRunSideBySideAndEndWithTheirTab) {
  std::atomic<int> hanging{0};
  support::LoopbackHttpServer site([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.target == "/quick") return out.respond(200, "quick", {{"Content-Type", "text/plain"}});
    ++hanging;
    out.hang();
  });
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> answers;
  const auto started = std::chrono::steady_clock::now();
  {
    browser::cdp::PinnedFetches fetches([&](const std::string& method, Json params, const std::string& session) {
      std::lock_guard lock(mutex);
      answers.push_back(method + " " + params.value("requestId", std::string()) + " " + session);
      changed.notify_all();
    });
    for (int i = 0; i < 3; ++i) {
      const std::string url = site.url("/never-" + std::to_string(i));
      fetches.start(paused_get(url), {url, "site.example"}, "s-1");
    }
    const std::string quick = site.url("/quick");
    Json paused = paused_get(quick);
    paused["requestId"] = "quick";
    fetches.start(paused, {quick, "site.example"}, "s-1");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<std::string>{"Fetch.fulfillRequest quick s-1"}) << "one fetch waited for another";
    lock.unlock();
    for (const auto until = std::chrono::steady_clock::now() + 10s; hanging.load() < 3 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(hanging.load(), 3) << "the fetches did not all start at once";
  }
  // Well inside the 20 s each hanging fetch would otherwise take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers.size(), 1u) << "a cancelled fetch still answered";
}

const char* SLOW_IMAGES = R"(<html><head><title>Images</title></head><body><p>text before the images</p>
<img src="/never-1.png"><img src="/never-2.png"><img src="/never-3.png"><img src="/huge.png">
<p id="own"></p>
<script>fetch('/data').then(r => r.text()).then(t => { document.getElementById('own').textContent = 'OWN ' + t; });</script>
</body></html>)";

class PinnedFetchBrowserIntegration : public browser_test::BrowserTestBase {
 protected:
  void TearDown() override {
    browser::page_text::allow_loopback_links_for_tests(false);
    {
      auto session = browser::SESSION().lock();
      if (session) (*session)->lanes.clear();
    }
    BrowserTestBase::TearDown();
  }
  support::LoopbackHttpServer site_{[](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.target.starts_with("/never")) {
      out.hang();
      return;
    }
    if (request.target == "/huge.png") {
      out.start_sized(200, 64 * MIB, {{"Content-Type", "image/png"}});
      const std::string piece(64 * 1024, 'x');
      for (std::size_t sent = 0; out.ok() && sent < 64 * MIB; sent += piece.size()) out.write(piece);
      return;
    }
    if (request.target == "/data") {
      out.respond(200, "SAME-ORIGIN-DATA", {{"Content-Type", "text/plain"}});
      return;
    }
    out.respond(200, SLOW_IMAGES, {{"Content-Type", "text/html; charset=utf-8"}});
  }};
};

// Three images that never come were fetched one after another on the thread
// that reads the tab's messages, 20 s each, before the page read could go
// on: now they wait beside it, and the page's own fetch is answered.
TEST_F(PinnedFetchBrowserIntegration, ImagesThatNeverComeHoldNeitherThePageNorItsRead) {
  browser::page_text::allow_loopback_links_for_tests(true);
  auto& limits = browser::cdp::cdp_limits();
  limits.ready_deadline = 20000ms;  // the program's
  const std::string url = "http://localhost:" + std::to_string(site_.port()) + "/images";
  const auto started = std::chrono::steady_clock::now();
  const browser::BrowserOpResult read = browser::read_page_text_op(url, 400, 4000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(read.ok) << read.text;
  const std::string text = read.page_text.value_or("");
  EXPECT_NE(text.find("text before the images"), std::string::npos) << text;
  EXPECT_NE(text.find("OWN SAME-ORIGIN-DATA"), std::string::npos) << text;
  std::printf("[ figures ] page read with three images that never come and one of 64 MiB: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // One never-coming image alone took the fetch limit (20 s) before.
  EXPECT_LT(took, 15s);
}

}  // namespace
