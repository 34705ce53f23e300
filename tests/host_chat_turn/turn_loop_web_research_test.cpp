// A scripted turn over the routes the program binds: the model asks
// research_web, the lookups go to a results page served from 127.0.0.1, the
// chosen result pages are read in background tabs of the agent browser
// (Debian's chromium), the summary side call asks the turn's own model, and
// the next request carries the brief. Result links to local files or to this
// machine are never opened by the program.

#include <gtest/gtest.h>

#include <algorithm>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/page_text/public_address.hpp"
#include "browser/session/session.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_cancel/registrar.hpp"
#include "house_tools/research/web/summary.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "llm/service_endpoints.hpp"
#include "loop_harness.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using support::FakeModelServer;

// Both tests build their harness from these services, so research_web runs through the live routes
// with the side-call trace minter and the tool-cancel registrar bound, not through a stub.
host_chat_turn::loop::LoopServices web_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace,
       .register_tool_cancel = host_chat_turn::tool_cancel::live_tool_cancel_registrar()});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

// Builds a whole, non-streamed chat completion whose single choice calls web_research_summary. The
// arguments are dumped separately because the chat completions format carries them as a string of
// JSON inside the outer JSON.
FakeModelServer::Reply summary_reply(const Json& arguments) {
  const Json call{{"id", "s1"},
                  {"type", "function"},
                  {"function", {{"name", "web_research_summary"}, {"arguments", arguments.dump()}}}};
  return FakeModelServer::Reply::whole(
      200, Json{{"model", loop_test::MODEL},
                {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                          {"finish_reason", "tool_calls"}}})},
                {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}}}
               .dump());
}

// Both strings go into the HTML verbatim, so the caller must escape them, as the first test does
// by writing &amp; inside its href.
std::string result_block(const std::string& href, const std::string& title) {
  return "<div class=\"result results_links web-result\"><h2><a class=\"result__a\" href=\"" + href + "\">" + title +
         "</a></h2><a class=\"result__snippet\" href=\"#\">snippet of " + title + "</a></div>\n";
}

std::string encoded(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c == ':') out += "%3A";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

// The agent browser's data folder, its end and the lanes it left behind.
struct BrowserScope {
  // Takes a folder under the harness's home, so it is declared after the harness and destroyed
  // before it. The limits set here are process-wide.
  explicit BrowserScope(const std::filesystem::path& data) {
    browser::launch::set_agent_data_dir(data);
    browser::launch::LAUNCH_LIMIT = std::chrono::milliseconds(60000);
    auto& limits = browser::cdp::cdp_limits();
    limits.ready_deadline = std::chrono::milliseconds(5000);
    limits.create_target = std::chrono::milliseconds(30000);
    limits.call_total = std::chrono::milliseconds(60000);
  }
  // Runs even when a failed ASSERT leaves the test early, so neither the browser nor the loopback
  // permission reaches the next test. The permission is withdrawn here although the test grants
  // it, not the constructor.
  ~BrowserScope() {
    browser::launch::shutdown_agent_browser();
    browser::page_text::allow_loopback_links_for_tests(false);
    if (auto session = browser::SESSION().lock()) (*session)->lanes.clear();
    browser::cdp::cdp_limits() = browser::cdp::CdpLimits{};
  }
};

// Serves one fixed page and points the search endpoint at it for as long as the object lives. The
// handler captures this, so the object must stay where it was built.
struct SearchPage {
  explicit SearchPage(std::string page)
      : body(std::move(page)), server([this](const support::RecordedRequest&, support::ResponseWriter& out) {
          out.respond(200, body, {{"Content-Type", "text/html; charset=utf-8"}});
        }) {
    saved = llm::current_endpoints();
    // Starts from a copy of the current endpoints, so that only the search base changes.
    llm::Endpoints endpoints = saved;
    endpoints.search_page_base = server.url("");
    llm::set_endpoints(endpoints);
  }
  ~SearchPage() { llm::set_endpoints(saved); }

  // Declared before the server because the handler reads it: members are built in this order and
  // destroyed in reverse, so the text outlives the server.
  std::string body;
  support::LoopbackHttpServer server;
  llm::Endpoints saved;
};

// A body without a tools list counts as offering nothing.
bool offers(const Json& body, const std::string& name) {
  for (const Json& tool : body.value("tools", Json::array())) {
    if (tool["function"].value("name", "") == name) return true;
  }
  return false;
}

const Json PREFS = Json{{"wakeToolPrefs", {{"hasOpenRouterKey", true}}}};

TEST(TurnLoopWebResearchIntegration, PagesAreReadInBackgroundTabsAndTheNextRequestCarriesTheBrief) {
  if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium";
  support::LoopbackHttpServer site([](const support::RecordedRequest& request, support::ResponseWriter& out) {
    // Any path but /guide gets the OTHER page, even one the browser asks for by itself, so the
    // checks below look for paths and don't count requests.
    const std::string word = request.target == "/guide" ? "GUIDE" : "OTHER";
    out.respond(200,
                "<html><head><title>" + word + " page</title></head><body><p>" + word +
                    "-PAGE-TEXT about async runtimes.</p></body></html>",
                {{"Content-Type", "text/html"}});
  });
  // The two links cover both shapes: a redirect link whose target sits percent-encoded in uddg,
  // and a direct one. A request for /guide shows that the target was taken out of the redirect.
  SearchPage search(result_block("//duckduckgo.com/l/?uddg=" + encoded(site.url("/guide")) + "&amp;rut=x", "Guide") +
                    result_block(site.url("/other"), "Other"));
  LoopHarness h(web_services());
  BrowserScope scope(h.turn.home.root() / "data");
  // The site listens on loopback, whose links are otherwise refused, as the next test shows.
  browser::page_text::allow_loopback_links_for_tests(true);

  // Answered by its forced tool, so the summary call leaves the two pushed replies to the wakes.
  h.server.on(FakeModelServer::forced_tool("web_research_summary"),
              summary_reply({{"brief", "WEB-BRIEF-MARKER: use a runtime."},
                             {"sources", {{{"title", "Guide"}, {"url", site.url("/guide")}}}}}));
  h.server.push(one_call("call_web", "research_web", Json{{"queries", {"async runtime"}}}));
  h.server.push(loop_test::speech_reply("Use a runtime."));
  ASSERT_TRUE(h.start("Which async runtime?", PREFS));
  // Longer than the 60 seconds allowed for the browser launch alone.
  auto seal = h.seal(std::chrono::seconds(90));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_TRUE(offers(wakes[0].body, "research_web"));
  const std::string second = wakes[1].body["messages"].dump();
  EXPECT_NE(second.find("WEB-BRIEF-MARKER"), std::string::npos) << second;

  // The search posted the lookup; both result pages were opened.
  const auto searches = search.server.requests();
  ASSERT_EQ(searches.size(), 1u);
  // Form encoding turns the space into a plus.
  EXPECT_EQ(searches[0].body, "q=async+runtime");
  std::vector<std::string> opened;
  for (const auto& request : site.requests()) opened.push_back(request.target);
  EXPECT_NE(std::find(opened.begin(), opened.end(), "/guide"), opened.end());
  EXPECT_NE(std::find(opened.begin(), opened.end(), "/other"), opened.end());

  // The summary was asked with the text the browser read.
  std::string summary_user;
  // Searches all the server's requests, because wake_requests leaves the summary call out. The
  // last match wins.
  for (const auto& request : h.server.requests()) {
    if (request.body.dump().find("web_research_summary") != std::string::npos) {
      summary_user = request.body["messages"][1].value("content", "");
    }
  }
  // The -PAGE-TEXT words stand only in the page bodies, so titles or search snippets can't satisfy
  // these checks.
  EXPECT_NE(summary_user.find("GUIDE-PAGE-TEXT"), std::string::npos) << summary_user;
  EXPECT_NE(summary_user.find("OTHER-PAGE-TEXT"), std::string::npos) << summary_user;

  // Background tabs: none of the pages is still open.
  const std::uint16_t port = browser::launch::ACTIVE_PORT.load();
  // Port 0 means that no browser is running, and then there would be no tabs to list.
  ASSERT_NE(port, 0);
  auto targets = browser::cdp::list_page_targets(port);
  ASSERT_TRUE(targets) << targets.error();
  for (const auto& target : *targets) EXPECT_EQ(target.url.find(site.url("")), std::string::npos) << target.url;

  // The card lists the pages read and carries the brief.
  bool card_seen = false;
  for (const auto& event : h.events()) {
    const std::string text = event.payload.dump();
    if (text.find("research.web") == std::string::npos || text.find("\"pages\"") == std::string::npos) continue;
    // Each candidate card overwrites the flag, so an earlier card without the brief does no harm.
    // "GUIDE page" is the title of the page itself; the search result says just "Guide".
    card_seen = text.find("GUIDE page") != std::string::npos && text.find("WEB-BRIEF-MARKER") != std::string::npos;
    if (card_seen) break;
  }
  EXPECT_TRUE(card_seen);
}

// Loopback links stay refused here because this test never grants the permission.
TEST(TurnLoopWebResearchIntegration, FileAndLoopbackResultLinksAreNeverOpened) {
  support::LoopbackHttpServer site([](const support::RecordedRequest&, support::ResponseWriter& out) {
    out.respond(200, "<html><title>LOCAL</title><body>LOCAL-SECRET</body></html>", {{"Content-Type", "text/html"}});
  });
  SearchPage search(result_block("file:///etc/passwd", "Passwords") + result_block(site.url("/admin"), "Admin"));
  LoopHarness h(web_services());
  BrowserScope scope(h.turn.home.root() / "data");

  // The summary is refused, so the fallback brief is what the model gets.
  h.server.on(FakeModelServer::forced_tool("web_research_summary"), FakeModelServer::Reply::whole(400, "no"));
  h.server.push(one_call("call_web", "research_web", Json{{"queries", {"secrets"}}}));
  h.server.push(loop_test::speech_reply("Nothing."));
  ASSERT_TRUE(h.start("Find secrets", PREFS));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  EXPECT_TRUE(site.requests().empty());
  // Reads process-wide state, so it also relies on earlier tests having shut their browser down.
  EXPECT_EQ(browser::launch::ACTIVE_PORT.load(), 0) << "the browser was not even started";
  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  const std::string second = wakes[1].body["messages"].dump();
  EXPECT_EQ(second.find("LOCAL-SECRET"), std::string::npos);
  // Entries in /etc/passwd start with the user name, so "root:" would reveal that the file was
  // read.
  EXPECT_EQ(second.find("root:"), std::string::npos);
  // Shows that the research result did reach the model, so the absences above aren't due to a
  // missing result.
  EXPECT_NE(second.find("No page text returned from browser deepen."), std::string::npos) << second;
}

}  // namespace
