// The browser tools as the model calls them: which action a call runs with
// which arguments and settle delay, and what its courier and event say.

#include <gtest/gtest.h>

#include "browser/session/session.hpp"
#include "house_tools/browser/execute.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/routes/live_routes.hpp"

namespace {

using house_tools::browser_tool::browser_request;
using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using platform::Json;

// Gives each call the same two ids, so a test varies only the tool name and the arguments.
ExpandedToolCall call_of(const std::string& name, Json arguments) {
  return ExpandedToolCall{"call_1", name, "t1", std::move(arguments)};
}

TEST(BrowserToolRequest, CallsBecomeActionsWithTheirDelays) {
  struct Case {
    std::string name;
    Json args;
    std::string verb;
    std::uint64_t delay;
  };
  // The expected delay is in milliseconds and held between 0 and 10000: 2.5 seconds give 2500, 12
  // seconds give 10000 and -5 gives 0. `delay_ms` wins over `delay_seconds` and may be a numeric
  // string. A value that cannot be read, such as "soon", falls back to the action's own delay,
  // 2000 for navigate. The action is trimmed but its case is kept, so "Navigate" goes through as
  // written and gets no default delay. browser_inspect_page and browser.webmcp have a fixed verb
  // and ignore `action`.
  const Case cases[] = {
      {"browser_inspect_page", {{"url", "a.example"}, {"action", "scroll"}}, "inspect_page", 2000},
      {"browser_view", {{"action", "screenshot"}}, "screenshot", 0},
      {"browser_view", {{"action", "screenshot"}, {"delay_seconds", 2.5}}, "screenshot", 2500},
      {"browser_view", {{"action", "screenshot"}, {"delay_seconds", 12}}, "screenshot", 10000},
      {"browser_view", {{"action", "wait"}, {"delay_ms", -5}}, "wait", 0},
      {"browser_view", {{"action", "wait"}, {"delay_ms", 20000}}, "wait", 10000},
      {"browser_view", {{"action", "wait"}, {"delay_ms", "1500"}, {"delay_seconds", 3}}, "wait", 1500},
      {"browser_nav", {{"action", "navigate"}, {"delay_seconds", "soon"}}, "navigate", 2000},
      {"browser_nav", {{"action", "Navigate"}}, "Navigate", 0},
      {"browser_nav", {{"action", " read_page_text "}}, "read_page_text", 400},
      {"browser_click", Json::object(), "interact", 0},
      {"browser.webmcp", {{"action", "click"}}, "webmcp", 0},
      {"browser_view", Json::object(), "view", 0},
      {"browser_view", {{"action", "layout_audit"}}, "layout_audit", 0},
  };
  for (const auto& c : cases) {
    const auto request = browser_request("chat-1", call_of(c.name, c.args));
    EXPECT_EQ(request.verb, c.verb) << c.name << " " << c.args;
    EXPECT_EQ(request.delay_ms, c.delay) << c.name << " " << c.args;
    EXPECT_EQ(request.lane, "chat-1");
  }
}

TEST(BrowserToolRequest, ArgumentsAreReadLeniently) {
  // For a scroll the target doubles as the element to scroll, unless a selector is given, which
  // then takes that role and leaves the target alone.
  auto scroll = browser_request("l", call_of("browser_view", {{"action", "scroll"}, {"target", "e4"}}));
  EXPECT_EQ(scroll.target, "e4");
  EXPECT_EQ(scroll.scroll_selector, "e4");
  scroll = browser_request("l", call_of("browser_view", {{"action", "scroll"}, {"target", "e4"}, {"selector", "#x"}}));
  EXPECT_EQ(scroll.target, "e4");
  EXPECT_EQ(scroll.scroll_selector, "#x");
  // Outside a scroll the selector does not end up in `scroll_selector`: a click leaves it unset.
  EXPECT_FALSE(browser_request("l", call_of("browser_interact", {{"action", "click"}, {"selector", "#x"}}))
                   .scroll_selector.has_value());

  // The page tool's name travels as the target, and its arguments as compact JSON text. Only an
  // object is taken: the same JSON passed as a string leaves the field unset.
  auto webmcp = browser_request("l", call_of("browser_webmcp", {{"tool", "add"}, {"arguments", {{"a", 1}}}}));
  EXPECT_EQ(webmcp.target, "add");
  EXPECT_EQ(webmcp.webmcp_arguments, R"({"a":1})");
  EXPECT_FALSE(browser_request("l", call_of("browser_webmcp", {{"tool", "add"}, {"arguments", R"({"a":1})"}}))
                   .webmcp_arguments.has_value());

  struct Numbers {
    Json args;
    std::int64_t amount;
    double seconds;
    bool submit;
  };
  // The first row shows the defaults: 600 pixels, 1 second, no submit. Numeric strings are read as
  // numbers and 12.9 is cut to 12, while words and a boolean in place of a number give the
  // default. `submit` is stricter and needs a real boolean, so the string "true" counts as false.
  const Numbers numbers[] = {
      {Json::object(), 600, 1.0, false},
      {{{"amount_px", "250"}, {"seconds", "2"}, {"submit", true}}, 250, 2.0, true},
      {{{"amount_px", 12.9}, {"seconds", true}, {"submit", "true"}}, 12, 1.0, false},
      {{{"amount_px", "lots"}, {"seconds", "long"}}, 600, 1.0, false},
  };
  for (const auto& n : numbers) {
    const auto request = browser_request("l", call_of("browser_view", n.args));
    EXPECT_EQ(request.amount_px, n.amount) << n.args;
    EXPECT_EQ(request.seconds, n.seconds) << n.args;
    EXPECT_EQ(request.submit, n.submit) << n.args;
  }
}

TEST(BrowserToolCourier, NamesWhatTheModelAskedAndWhatThePageSaid) {
  browser::BrowserOpResult answer = browser::op_ok("inspect_page", "Opened x");
  // An empty address from the page is treated as none, so the courier's `url` falls back to the
  // one the model asked for.
  answer.url = "";
  answer.title = "Home";
  answer.has_loaded_tab = true;
  answer.screenshot_path = "/cap/1.png";
  // Zero separates the two records: the courier leaves `screenshotBytes` out, while the
  // observation below keeps it as 0.
  answer.screenshot_bytes = 0;
  answer.screenshot_expires_at_ms = 99;
  const auto call = call_of("browser_inspect_page", {{"url", "example.com"}});
  const Json courier = house_tools::browser_tool::browser_courier(call, "inspect_page", answer);
  EXPECT_EQ(courier["wireKind"], "browser");
  EXPECT_EQ(courier["action"], "inspect_page");
  EXPECT_EQ(courier["ok"], true);
  EXPECT_EQ(courier["url"], "example.com");
  EXPECT_EQ(courier["requestedUrl"], "example.com");
  EXPECT_EQ(courier["title"], "Home");
  EXPECT_EQ(courier["hasLoadedTab"], true);
  EXPECT_EQ(courier["screenshotPath"], "/cap/1.png");
  EXPECT_EQ(courier["screenshotExpiresAtMs"], 99);
  EXPECT_FALSE(courier.contains("screenshotBytes"));
  EXPECT_FALSE(courier.contains("error"));
  // The observation keeps keys that have no value and writes them as null, so a reader can tell
  // nothing was handed over without testing for the key.
  const Json seen = house_tools::browser_tool::browser_observation(call, "inspect_page", answer);
  EXPECT_EQ(seen["screenshotBytes"], 0);
  EXPECT_TRUE(seen["handedToUser"].is_null());
  EXPECT_TRUE(seen["screenshotWorkspacePath"].is_null());
  EXPECT_EQ(seen["summary"], "Opened x");

  // A workspace path that is set but empty still counts as set, and the courier then drops
  // `screenshotPath` although `screenshot_path` itself is unchanged.
  answer.screenshot_workspace_path = "";
  EXPECT_FALSE(house_tools::browser_tool::browser_courier(call, "inspect_page", answer).contains("screenshotPath"));

  // A default result is already a failure. Its text is only spaces, so the courier's content is
  // filled from the error instead.
  browser::BrowserOpResult failed;
  failed.text = "  ";
  failed.error = "The tab is gone.";
  const Json bad = house_tools::browser_tool::browser_courier(call, "inspect_page", failed);
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["content"], "The tab is gone.");
  EXPECT_EQ(bad["error"], "The tab is gone.");
}

TEST(BrowserToolCourier, ALayoutAuditCarriesItsFindingsForTheCard) {
  auto snapshot = layout_audit::audit_json(Json::parse(R"J({"viewport":{"width":960,"height":600,"url":"http://a/",
      "colorScheme":"light"},"nodes":[{"tag":"button","x":16,"y":80,"w":120,"h":40,"text":"Sign in"}]})J"));
  ASSERT_TRUE(snapshot) << snapshot.error();
  browser::BrowserOpResult answer = browser::op_ok("layout_audit", snapshot->to_agent_text());
  answer.layout_audit = *snapshot;
  const auto call = call_of("browser_view", {{"action", "layout_audit"}});
  const Json courier = house_tools::browser_tool::browser_courier(call, "layout_audit", answer);
  EXPECT_EQ(courier["content"], snapshot->to_agent_text());
  const Json seen = house_tools::browser_tool::browser_observation(call, "layout_audit", answer);
  const Json& facts = seen["layoutAudit"];
  // The summary is the viewport size. The one button covers 120 x 40 = 4800 of 960 x 600 = 576000
  // square pixels, under one percent, which leaves "99" percent empty, given as a string.
  EXPECT_EQ(facts["summary"], "960x600");
  EXPECT_EQ(facts["controls"], 1);
  EXPECT_EQ(facts["emptyPercent"], "99");
  EXPECT_EQ(facts["legend"], Json::array({"  e1     120.0x40.0   @(   16.0,  80.0) Sign in"}));
  // The colour scheme comes as the last receipt. The snapshot names no body colours, so both stay
  // blank after their equals signs rather than being left out.
  EXPECT_EQ(facts["receipts"].back(),
            (Json{{"kind", "meta"}, {"id", "color-scheme"}, {"text", "scheme=light body-bg= body-fg="}}));
  const std::string map = facts["map"].get<std::string>();
  EXPECT_EQ(std::count(map.begin(), map.end(), '\n'), 31);
  EXPECT_FALSE(house_tools::browser_tool::browser_observation(call, "screenshot", browser::op_ok("screenshot", "x"))
                   .contains("layoutAudit"));
}

TEST(BrowserToolExecute, AFailedActionLeavesOneErrorCourierAndEvent) {
  // Two of the actions need a tab that this chat does not have. The click fails earlier: with no
  // `action` its verb is "interact", which is not a known action.
  const std::pair<std::string, std::string> cases[] = {
      {"browser_nav", std::string(browser::NO_LIVE_TAB_TEXT)},
      {"browser_click", "Unknown browser action: interact"},
      {"browser_view", std::string(browser::NO_LIVE_TAB_TEXT)},
  };
  for (const auto& [name, message] : cases) {
    HouseExecuteOut out;
    Json args = name == "browser_nav"    ? Json{{"action", "read_url"}}
                : name == "browser_view" ? Json{{"action", "layout_audit"}}
                                         : Json::object();
    house_tools::browser_tool::execute_browser("chat-without-tab", call_of(name, args), out);
    // Each call has to leave exactly one result and one event, also when it fails, so that the two
    // lists stay in step.
    ASSERT_EQ(out.results.size(), 1u);
    ASSERT_EQ(out.tool_events.size(), 1u);
    EXPECT_EQ(out.results[0]["error"], message);
    EXPECT_EQ(out.results[0]["ok"], false);
    EXPECT_EQ(out.tool_events[0]["status"], "error");
    EXPECT_EQ(out.tool_events[0]["label"], "Agent Browser failed");
  }
}

TEST(BrowserToolRoute, TheProgramRoutesEveryBrowserTool) {
  // Only the lookup by name is checked here; no browser action is run.
  const auto routes = house_tools::routes::live_dispatch_routes({});
  for (const char* name : {"browser_inspect_page", "browser_interact", "browser_view", "browser_nav", "browser_webmcp"}) {
    EXPECT_TRUE(routes.routes(name)) << name;
  }
}

}  // namespace
