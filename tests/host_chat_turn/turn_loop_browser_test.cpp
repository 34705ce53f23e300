// A scripted turn over the program's own routes opens a page served from
// 127.0.0.1 in the agent browser (Debian's chromium); the next request
// carries the live browser section with the page's controls and their refs,
// and offers the tab tools.

#include <gtest/gtest.h>

#include "browser/launch/launcher.hpp"
#include "browser/session/session.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

// The live section is expected to number the controls in page order, the button as e1 and the link
// as e2, so a control added before them would shift the refs the first test looks for.
const char* PAGE = R"(<html><head><title>Fixture shop</title></head><body>
<h1>Shoes</h1><button>Add to basket</button><a href="/next">Next page</a></body></html>)";

// A body without tools gives an empty list, and a tool without a name gives an empty string.
std::vector<std::string> tool_names(const Json& body) {
  std::vector<std::string> names;
  for (const Json& tool : body.value("tools", Json::array())) names.push_back(tool["function"].value("name", ""));
  return names;
}

bool offers(const Json& body, const std::string& name) {
  const auto names = tool_names(body);
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(TurnLoopBrowserIntegration, AnOpenedPageIsInTheNextRequestsLiveSection) {
  if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
  // Each path gets the same page, so whatever else the browser asks of this server is answered
  // with 200 as well.
  support::LoopbackHttpServer site([](const support::RecordedRequest&, support::ResponseWriter& out) {
    out.respond(200, PAGE, {{"Content-Type", "text/html"}});
  });
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  LoopHarness h(std::move(services));
  // Set before the turn starts, since the turn's first call is what opens the browser; its data
  // then stays under the harness's own home.
  browser::launch::set_agent_data_dir(h.turn.home.root() / "data");
  // Declared after the site and the harness, so it is destroyed first and the browser is shut down
  // while both still exist. It also runs when an ASSERT leaves the test early. The session is
  // shared by the whole process, so its lanes are cleared to keep this tab from showing up in a
  // later test.
  struct Cleanup {
    ~Cleanup() {
      browser::launch::shutdown_agent_browser();
      if (auto session = browser::SESSION().lock()) (*session)->lanes.clear();
    }
  } cleanup;

  h.server.push(one_call("call_open", "browser_inspect_page", Json{{"url", site.url("/shop")}, {"delay_ms", 0}}));
  h.server.push(loop_test::speech_reply("The page sells shoes."));
  ASSERT_TRUE(h.start("What does the shop sell?"));
  // Longer than a plain turn needs, because the browser has to start and load the page within it.
  auto seal = h.seal(std::chrono::seconds(60));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(offers(requests[0].body, "browser_inspect_page"));
  // The first request goes out before a tab exists, so it offers the tool that opens a page but
  // not the one that acts on it. The second follows the opening and offers both browser_interact
  // and browser_nav.
  EXPECT_FALSE(offers(requests[0].body, "browser_interact"));
  EXPECT_TRUE(offers(requests[1].body, "browser_interact"));
  EXPECT_TRUE(offers(requests[1].body, "browser_nav"));
  EXPECT_FALSE(offers(requests[1].body, "browser_webmcp"));

  std::string section;
  for (const Json& message : requests[1].body["messages"]) {
    // Content may be missing or something other than a string, such as null beside a tool call;
    // reading that as a string would throw, so it counts as empty.
    const std::string content = message.value("content", Json("")).is_string() ? message["content"].get<std::string>() : "";
    // The marker must open the message, so a message that merely quotes it further on is not
    // taken. If several match, the last one is kept.
    if (content.starts_with("━━━ BROWSER TOOLS: LIVE VIA CDP ━━━")) section = content;
  }
  ASSERT_FALSE(section.empty()) << requests[1].body["messages"].dump();
  // Searched in the raw text, not in a dump: JSON would escape the line break here and the quotes
  // around the control names below.
  EXPECT_NE(section.find("Last steps:\n✓ opened " + site.url("/shop") + " — Fixture shop"), std::string::npos)
      << section;
  EXPECT_NE(section.find("Title: Fixture shop"), std::string::npos);
  EXPECT_NE(section.find("button \"Add to basket\" [e1]"), std::string::npos) << section;
  EXPECT_NE(section.find("link \"Next page\" [e2]"), std::string::npos) << section;
  EXPECT_TRUE(section.ends_with("━━━ END BROWSER TOOLS ━━━"));
  // The tool's own result is checked apart from the section. Its capital O tells it from the
  // section's "opened" step.
  EXPECT_NE(requests[1].body["messages"].dump().find("Opened " + site.url("/shop")), std::string::npos);
  // The first request had no tab to show.
  EXPECT_EQ(requests[0].body["messages"].dump().find("BROWSER TOOLS: LIVE VIA CDP"), std::string::npos);
}

// The model reaches the layout audit through browser_view once a tab is open;
// the audit text comes back as the tool's result in the next request.
TEST(TurnLoopBrowserIntegration, TheModelAuditsTheOpenedPagesLayout) {
  if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
  support::LoopbackHttpServer site([](const support::RecordedRequest&, support::ResponseWriter& out) {
    out.respond(200, PAGE, {{"Content-Type", "text/html"}});
  });
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  LoopHarness h(std::move(services));
  browser::launch::set_agent_data_dir(h.turn.home.root() / "data");
  // Same order as in the test above: the browser goes first, then the harness and the site, and
  // the shared lanes are emptied for whichever test follows.
  struct Cleanup {
    ~Cleanup() {
      browser::launch::shutdown_agent_browser();
      if (auto session = browser::SESSION().lock()) (*session)->lanes.clear();
    }
  } cleanup;

  h.server.push(one_call("call_open", "browser_inspect_page", Json{{"url", site.url("/shop")}, {"delay_ms", 0}}));
  // Each queued reply answers one request: the page is opened after the first, audited after the
  // second, and the third carries the audit's text and gets the closing speech.
  h.server.push(one_call("call_audit", "browser_view", Json{{"action", "layout_audit"}}));
  h.server.push(loop_test::speech_reply("The layout is fine."));
  ASSERT_TRUE(h.start("Check the shop's layout."));
  auto seal = h.seal(std::chrono::seconds(90));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 3u);
  // The second request is the first one made with a tab open, so the audit action has to be in its
  // tool schemas for the model to choose it.
  const std::string view_schema = requests[1].body["tools"].dump();
  EXPECT_NE(view_schema.find("\"layout_audit\""), std::string::npos);
  const std::string messages = requests[2].body["messages"].dump();
  EXPECT_NE(messages.find("━━━ LAYOUT AUDIT ━━━"), std::string::npos) << messages;
  // Two spaces follow the address in the audit, while the "opened" step has one space and a dash
  // there, so that step cannot satisfy this search.
  EXPECT_NE(messages.find(site.url("/shop") + "  "), std::string::npos);
  // PAGE has no meta tags, and the audit is still expected to carry a line about color-scheme.
  EXPECT_NE(messages.find("[meta] color-scheme"), std::string::npos);
  EXPECT_NE(messages.find("━━━ END LAYOUT AUDIT ━━━"), std::string::npos);
}

}  // namespace
