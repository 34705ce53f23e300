// The live browser section against Debian's chromium: built from the chat's
// working tab, reused without any browser traffic while the chat's steps are
// unchanged, captured again after a step, and gone with the tab.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/session.hpp"
#include "house_tools/browser/live_mint.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::browser_tool::mint_browser_live_world_for;

const char* PAGE = R"(<html><head><title>Counter</title></head><body>
<button onclick="this.textContent = 'Pressed'">Press me</button></body></html>)";

class BrowserLiveMintIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
    browser::launch::set_agent_data_dir(data_.path());
  }
  void TearDown() override {
    browser::launch::shutdown_agent_browser();
    if (auto session = browser::SESSION().lock()) (*session)->lanes.clear();
  }
  browser::BrowserOpResult op(const std::string& verb, std::optional<std::string> url = std::nullopt,
                              std::optional<std::string> target = std::nullopt) {
    browser::BrowserOpRequest request;
    request.lane = "chat-live";
    request.verb = verb;
    request.url = std::move(url);
    request.target = std::move(target);
    return browser::run_browser_op(request);
  }

  support::TempDir data_{"vv-live-mint"};
  support::LoopbackHttpServer site_{[](const support::RecordedRequest&, support::ResponseWriter& out) {
    out.respond(200, PAGE, {{"Content-Type", "text/html"}});
  }};
};

TEST_F(BrowserLiveMintIntegration, ReusesTheCaptureUntilTheNextStepAndGoesWithTheTab) {
  EXPECT_FALSE(mint_browser_live_world_for("chat-live").has_value());
  ASSERT_TRUE(op("inspect_page", site_.url("/")).ok);

  // While the chat takes no step the section comes from the cache: even a
  // frozen browser does not hold it up.
  const pid_t pid = browser::launch::launched_browser_pid().value();
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  auto cached = mint_browser_live_world_for("chat-live");
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(-pid, SIGCONT);
  ASSERT_TRUE(cached.has_value());
  EXPECT_LT(took, std::chrono::milliseconds(200));
  EXPECT_NE(cached->find("button \"Press me\" [e1]"), std::string::npos) << *cached;

  // A step changes the walk: the next section is a fresh capture.
  ASSERT_TRUE(op("click", std::nullopt, "e1").ok);
  auto fresh = mint_browser_live_world_for("chat-live");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->find("button \"Pressed\" [e1]"), std::string::npos) << *fresh;
  EXPECT_NE(fresh->find("✓ clicked e1"), std::string::npos);

  // The user closes the tab: no section, and the chat keeps its tab to try
  // again next wake.
  const auto port = browser::launch::ACTIVE_PORT.load();
  const auto pages = browser::cdp::list_page_targets(port).value();
  for (const auto& page : pages) {
    if (page.ws_url == browser::remembered_ws_for("chat-live")) {
      (void)browser::cdp::devtools_http_json(port, "/json/close/" + page.id);
    }
  }
  auto tab_listed = [&] {
    const auto pages = browser::cdp::list_page_targets(port).value();
    return std::any_of(pages.begin(), pages.end(),
                       [&](const auto& page) { return page.ws_url == browser::remembered_ws_for("chat-live"); });
  };
  for (int i = 0; i < 100 && tab_listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  browser::push_walk_step("chat-live", "closed by hand");
  EXPECT_FALSE(mint_browser_live_world_for("chat-live").has_value());
  EXPECT_TRUE(browser::remembered_ws_for("chat-live").has_value());

  browser::launch::shutdown_agent_browser();
  EXPECT_FALSE(mint_browser_live_world_for("chat-live").has_value());
}

}  // namespace
