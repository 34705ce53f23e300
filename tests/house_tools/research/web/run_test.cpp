// The web research pipeline as the orchestrator's host calls it
// (run_web_research with its own ledger): a stop while the lookups are being
// searched, or while a page is being read in the agent browser (Debian's
// chromium), ends the run as "cancelled", never as a brief, and leaves no tab
// of the run open.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/page_text/public_address.hpp"
#include "house_tools/research/web/web_research.hpp"
#include "llm/service_endpoints.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace house_tools::research::web {
namespace {

using namespace std::chrono_literals;

class WebResearchRunIntegration : public ::testing::Test {
 protected:
  WebResearchRunIntegration() {
    saved_ = llm::current_endpoints();
    llm::Endpoints endpoints = saved_;
    endpoints.search_page_base = search_.url("");
    llm::set_endpoints(endpoints);
  }
  ~WebResearchRunIntegration() override {
    browser::launch::shutdown_agent_browser();
    browser::page_text::allow_loopback_links_for_tests(false);
    browser::cdp::cdp_limits() = browser::cdp::CdpLimits{};
    llm::set_endpoints(saved_);
  }

  platform::Result<std::string> run(const std::vector<std::string>& queries) {
    side_calls::SideCallLedger ledger;
    ResearchLlm settings;  // no model: the summary is never asked
    return run_web_research(queries, {}, {}, settings, stop_, ledger);
  }

  std::string results_html;
  support::LoopbackHttpServer search_{[this](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.body.find("hang") != std::string::npos) {
      out.hang();
      return;
    }
    out.respond(200, results_html, {{"Content-Type", "text/html"}});
  }};
  std::atomic<int> page_requests_{0};
  support::LoopbackHttpServer site_{[this](const support::RecordedRequest&, support::ResponseWriter& out) {
    ++page_requests_;
    out.start_chunked(200, {{"Content-Type", "text/html"}});
    out.write("<html><head><title>Slow</title></head><body><p>first half</p>");
    out.hang();
  }};
  platform::runtime::CancellationToken stop_;
  llm::Endpoints saved_;
};

TEST_F(WebResearchRunIntegration, WithoutAStopTheRunAnswersWithTheFallback) {
  results_html = "<p>no results today</p>";
  auto brief = run({"anything"});
  ASSERT_TRUE(brief) << brief.error();
  EXPECT_EQ(*brief, "# Web Research: anything\n\nNo page text returned from browser deepen.\n\n## SERP: anything");
  EXPECT_EQ(run({}).error(), "research.web requires queries.");
  EXPECT_EQ(run({" ", "<b></b>"}).error(), "DuckDuckGo batch requires queries.");
}

TEST_F(WebResearchRunIntegration, AStopDuringTheSearchesIsCancelled) {
  std::jthread stopper([this] {
    while (search_.requests().empty()) std::this_thread::sleep_for(5ms);
    stop_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"hang"}).error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(WebResearchRunIntegration, AStopDuringAPageReadIsCancelledAndClosesTheTab) {
  if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
  support::TempDir data("vv-web-run");
  browser::launch::set_agent_data_dir(data.path());
  browser::launch::LAUNCH_LIMIT = 60000ms;
  auto& limits = browser::cdp::cdp_limits();
  // The page never finishes loading, so the read would wait out its whole
  // readiness limit (the program's 20 s) were the stop not seen inside it.
  limits.ready_deadline = 20000ms;
  limits.create_target = 30000ms;
  limits.call_total = 60000ms;
  browser::page_text::allow_loopback_links_for_tests(true);
  results_html = "<div class=\"web-result\"><a class=\"result__a\" href=\"" + site_.url("/one") +
                 "\">One</a></div><div class=\"web-result\"><a class=\"result__a\" href=\"" + site_.url("/two") +
                 "\">Two</a></div>";
  std::atomic<std::chrono::steady_clock::time_point> stopped_at{};
  std::jthread stopper([&] {
    while (page_requests_.load() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);  // well into the read's wait for the page
    stopped_at = std::chrono::steady_clock::now();
    stop_.cancel();
  });
  EXPECT_EQ(run({"slow pages"}).error(), "cancelled");
  const auto returned_at = std::chrono::steady_clock::now();
  stopper.join();
  std::printf("[ figures ] stop during a page read to \"cancelled\": %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(returned_at - stopped_at.load()).count()));
  EXPECT_LT(returned_at - stopped_at.load(), 3s) << "the read went on after the stop";
  EXPECT_EQ(page_requests_.load(), 1) << "no page is opened after the stop";
  const std::uint16_t port = browser::launch::ACTIVE_PORT.load();
  ASSERT_NE(port, 0);
  // The stop does not wait for the browser to take the tab down; it is
  // gone soon after.
  const auto run_tab_open = [&] {
    auto targets = browser::cdp::list_page_targets(port);
    if (!targets) return true;
    for (const auto& target : *targets) {
      if (target.url.find(site_.url("")) != std::string::npos) return true;
    }
    return false;
  };
  for (const auto until = std::chrono::steady_clock::now() + 10s; run_tab_open() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(run_tab_open()) << "the run's tab is still open";
}

}  // namespace
}  // namespace house_tools::research::web

namespace house_tools::research::web {
namespace {

// A page that sends the browser elsewhere: what it ends on is judged like a
// result link, and a page that is not on the public web is not handed on.
TEST(WebResearchPagesIntegration, APageThatLeadsOffTheWebIsNotHandedOn) {
  if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
  support::LoopbackHttpServer site([](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.target == "/away") {
      out.respond(200, "<html><head><title>Away</title><script>location.replace('about:blank')</script></head>"
                       "<body>AWAY-TEXT</body></html>", {{"Content-Type", "text/html"}});
      return;
    }
    out.respond(200, "<html><head><title>Stay</title></head><body>STAY-TEXT</body></html>",
                {{"Content-Type", "text/html"}});
  });
  support::TempDir data("vv-web-pages");
  browser::launch::set_agent_data_dir(data.path());
  browser::launch::LAUNCH_LIMIT = 60000ms;
  auto& limits = browser::cdp::cdp_limits();
  limits.ready_deadline = 3000ms;
  limits.create_target = 30000ms;
  limits.call_total = 60000ms;
  browser::page_text::allow_loopback_links_for_tests(true);
  struct Reset {
    ~Reset() {
      browser::launch::shutdown_agent_browser();
      browser::page_text::allow_loopback_links_for_tests(false);
      browser::cdp::cdp_limits() = browser::cdp::CdpLimits{};
    }
  } reset;

  auto pages = deepen_pages({site.url("/away"), site.url("/stay")}, 400, 12000);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_FALSE((*pages)[0].ok);
  EXPECT_EQ((*pages)[0].url, site.url("/away"));
  EXPECT_TRUE((*pages)[0].text.empty());
  EXPECT_NE((*pages)[0].error.value_or("").find("about:blank"), std::string::npos) << (*pages)[0].error.value_or("");
  EXPECT_TRUE((*pages)[1].ok) << (*pages)[1].error.value_or("");
  EXPECT_NE((*pages)[1].text.find("STAY-TEXT"), std::string::npos);
}

}  // namespace
}  // namespace house_tools::research::web
