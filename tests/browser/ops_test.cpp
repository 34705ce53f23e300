/*
 * Drives a real browser through run_browser_op against a small fixture site and checks the
 * sentences, titles, page text, screenshots and refs that come back. Requests name a lane, such as
 * "chat-1", and the lane's working tab is remembered between calls, so a test opens a page first
 * and later verbs act on that tab. The page structure returned by opening supplies the refs that
 * clicks and typing use. Later tests kill or freeze the browser process, read pages outside any
 * lane, and age capture files on disk.
 */
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/session.hpp"
#include "browser_fixture.hpp"
#include "platform/time/time.hpp"

namespace {

using browser::BrowserOpRequest;
using browser::BrowserOpResult;
using browser::run_browser_op;

// The script sets window.n to 0 and the button increments before printing, so the first click
// reads "Clicked 1 times". The 4000 px block makes the page tall enough to scroll and puts #bottom
// far down. The script also registers the "add" tool that the WebMCP checks list and call.
const char* FORM = R"(<html><head><title>Search form</title></head><body>
<h1>Find things</h1>
<form action="/result" method="get"><input name="q" aria-label="Query"><button type="submit">Go</button></form>
<button id="count" onclick="this.textContent = 'Clicked ' + (++window.n) + ' times'">Count me</button>
<a href="/second">Next page</a>
<div style="height: 4000px"></div><p id="bottom">Bottom</p>
<script>window.n = 0; document.modelContext = { tools: [{ name: 'add', description: 'Adds two numbers',
  inputSchema: {type: 'object'}, execute: async ({a, b}) => ({sum: a + b}) }] };</script>
</body></html>)";

// The paragraph is empty until the script fills it from the query string, so finding the text
// proves both that the form value arrived and that the script ran before the read.
const char* RESULT = R"(<html><head><title>Result</title></head><body><p id="r"></p>
<script>document.getElementById('r').textContent = 'You searched: ' + new URLSearchParams(location.search).get('q');</script>
</body></html>)";

const char* SECOND = R"(<html><head><title>Second</title></head><body><p>The second page</p></body></html>)";

// 14 characters in 17 bytes.
const char* ACCENTS = R"(<html><head><title>Greetings</title></head><body><p>Grüße aus Köln</p></body></html>)";

// The test framework builds a new fixture object for each test, so each one gets its own site and
// its own base URL from site_.url().
class OpsIntegration : public browser_test::BrowserTestBase {
 protected:
  browser_test::FixtureSite site_{
      std::map<std::string, std::string>{{"/form", FORM}, {"/result", RESULT}, {"/second", SECOND}, {"/accents", ACCENTS}}};

  // Lanes live in the session shared by the whole process, so they are cleared here to keep one
  // test's tabs from reaching the next. The inner braces release the session lock before the base
  // teardown runs.
  void TearDown() override {
    {
      auto session = browser::SESSION().lock();
      if (session) (*session)->lanes.clear();
    }
    BrowserTestBase::TearDown();
  }

  // The request is taken by value, so lane and verb are filled in on a copy and a caller can send
  // the same request again with one field changed.
  BrowserOpResult op(const std::string& lane, const std::string& verb, BrowserOpRequest request = {}) {
    request.lane = lane;
    request.verb = verb;
    return run_browser_op(request);
  }
  BrowserOpResult open(const std::string& lane, const std::string& path) {
    BrowserOpRequest request;
    request.url = site_.url(path);
    return op(lane, "inspect_page", request);
  }
  // For verbs that act on an element; target holds a ref such as e3 or a CSS selector. Without
  // text the optional stays empty, which is different from typing an empty string.
  BrowserOpResult on(const std::string& lane, const std::string& verb, const std::string& target,
                     std::optional<std::string> text = std::nullopt, bool submit = false) {
    BrowserOpRequest request;
    request.target = target;
    request.text = std::move(text);
    request.submit = submit;
    return op(lane, verb, request);
  }
};

// The [e#] ref that the page structure gives the line holding `label`.
std::string ref_of(const std::string& structure, const std::string& label) {
  // Finds the label, then the first "[e" after it, and returns what stands between the brackets:
  // "[e7]" gives "e7". The label should include the role, as in button "Count me", so that it
  // matches the control and not other text. A missing label gives a marker naming it.
  const auto at = structure.find(label);
  if (at == std::string::npos) return "<no " + label + ">";
  const auto open = structure.find("[e", at);
  return structure.substr(open + 1, structure.find(']', open) - open - 1);
}

// When no page text came back, the operation's own message is returned in angle brackets, so a
// failed comparison shows why the read failed.
std::string text_of(const std::string& lane) {
  BrowserOpRequest request;
  request.lane = lane;
  request.verb = "page_text";
  auto read = run_browser_op(request);
  return read.page_text.value_or("<" + read.text + ">");
}

TEST_F(OpsIntegration, OpensAPageThenClicksAndTypesByRefAndMovesThroughHistory) {
  auto opened = open("chat-1", "/form");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text, "Opened " + site_.url("/form") + "\nTitle: Search form");
  EXPECT_EQ(opened.title, "Search form");
  EXPECT_TRUE(opened.has_loaded_tab);
  ASSERT_TRUE(opened.snapshot.has_value());
  const std::string& structure = *opened.snapshot;
  EXPECT_NE(structure.find("Page structure (refs on actionable controls):"), std::string::npos);
  EXPECT_NE(structure.find("- add: Adds two numbers"), std::string::npos) << structure;
  // The screenshot of the opened page is a PNG that expires.
  ASSERT_TRUE(opened.screenshot_path.has_value());
  // Opened in binary mode and compared over the first 8 bytes, which are the fixed PNG signature.
  std::ifstream png(*opened.screenshot_path, std::ios::binary);
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(opened.screenshot_bytes, std::filesystem::file_size(*opened.screenshot_path));
  EXPECT_GT(*opened.screenshot_expires_at_ms, static_cast<std::uint64_t>(platform::time::now_ms()));

  auto clicked = on("chat-1", "click", ref_of(structure, "button \"Count me\""));
  ASSERT_TRUE(clicked.ok) << clicked.text;
  EXPECT_NE(text_of("chat-1").find("Clicked 1 times"), std::string::npos);

  // The last argument submits the form after typing, so the result already describes the page the
  // form led to.
  auto typed = on("chat-1", "type", ref_of(structure, "textbox \"Query\""), "red shoes", true);
  ASSERT_TRUE(typed.ok) << typed.text;
  EXPECT_EQ(typed.title, "Result");
  EXPECT_EQ(text_of("chat-1"), "You searched: red shoes");

  auto back = op("chat-1", "go_back");
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(back.url, site_.url("/form"));
  // Verbs are normalised before they are matched: "Go-Forward" is accepted as go_forward.
  auto forward = op("chat-1", "Go-Forward");
  ASSERT_TRUE(forward.ok) << forward.text;
  EXPECT_EQ(forward.title, "Result");
  auto read = op("chat-1", "read_url");
  // The GET form encodes the space as a plus sign in the address, while the page's script decodes
  // it back to "red shoes".
  EXPECT_EQ(read.text, "URL: " + site_.url("/result?q=red+shoes") + "\nTitle: Result");

  // A CSS selector works where a ref would.
  ASSERT_TRUE(op("chat-1", "go_back").ok);
  ASSERT_TRUE(on("chat-1", "click", "a[href='/second']").ok);
  EXPECT_EQ(op("chat-1", "read_url").title, "Second");

  // The walk is the lane's record of its steps, oldest first. Seven opens, clicks, typings and
  // history moves came before this point, so at least five entries is a loose lower bound.
  const auto walk = browser::current_walk_for("chat-1");
  ASSERT_GE(walk.size(), 5u);
  EXPECT_EQ(walk.front(), "opened " + site_.url("/form") + " — Search form");
}

TEST_F(OpsIntegration, ViewActionsSnapshotAndWebMcp) {
  ASSERT_TRUE(open("chat-1", "/form").ok);
  BrowserOpRequest scroll;
  scroll.amount_px = 900;
  auto scrolled = op("chat-1", "scroll", scroll);
  ASSERT_TRUE(scrolled.ok) << scrolled.text;
  EXPECT_EQ(scrolled.text, "Scrolled by 900 px. Position: 900 px");
  // amount_px is still 900 here, so this request carries both a distance and a selector.
  scroll.scroll_selector = "#bottom";
  EXPECT_TRUE(op("chat-1", "scroll", scroll).ok);

  BrowserOpRequest waiting;
  // A negative wait is brought up to zero and still answers normally.
  waiting.seconds = -3;
  EXPECT_EQ(op("chat-1", "wait", waiting).text, "Waited 0.0 s");

  BrowserOpRequest full;
  full.full_page = true;
  auto shot = op("chat-1", "screenshot", full);
  ASSERT_TRUE(shot.ok) << shot.text;
  auto viewport = op("chat-1", "screenshot");
  ASSERT_TRUE(viewport.ok);
  EXPECT_GT(*shot.screenshot_bytes, 0u);
  EXPECT_NE(*shot.screenshot_path, *viewport.screenshot_path);

  auto snap = op("chat-1", "snapshot");
  ASSERT_TRUE(snap.ok);
  EXPECT_NE(snap.snapshot->find("link \"Next page\" [e"), std::string::npos);
  EXPECT_TRUE(browser::has_webmcp_tools_for("chat-1"));

  BrowserOpRequest call;
  // For webmcp the target is the tool's name, not a ref, and the arguments travel as JSON text.
  // With a = 2 and b = 3 the page's function returns an object whose sum is 5.
  call.target = "add";
  call.webmcp_arguments = R"({"a":2,"b":3})";
  auto added = op("chat-1", "webmcp", call);
  ASSERT_TRUE(added.ok) << added.text;
  EXPECT_EQ(added.text, "WebMCP add returned:\n{\"sum\":5}");
  call.target = "missing";
  auto missing = op("chat-1", "webmcp", call);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("No WebMCP tool named missing"), std::string::npos) << missing.text;

  auto status = op("chat-1", "status");
  EXPECT_EQ(status.text, "Agent browser: running\nWorking tab: " + site_.url("/form"));

  // Releasing succeeds, reports no loaded tab and makes the lane forget its tab's address.
  auto released = op("chat-1", "release");
  EXPECT_TRUE(released.ok);
  EXPECT_FALSE(released.has_loaded_tab);
  EXPECT_FALSE(browser::remembered_ws_for("chat-1").has_value());
}

TEST_F(OpsIntegration, FailuresAnswerWithTheirSentence) {
  struct Case {
    std::string verb;
    std::optional<std::string> target;
    std::string text;
  };
  // These run before chat-x has opened anything. A click with a target reports the missing tab,
  // but a click without one reports the missing target, so arguments are checked first. " Fly-Away
  // " shows the normalising: trimmed, lowercased, dash turned to underscore.
  const Case cases[] = {
      {"click", "e1", std::string(browser::NO_LIVE_TAB_TEXT)},
      {"read_url", std::nullopt, std::string(browser::NO_LIVE_TAB_TEXT)},
      {"type", std::nullopt, "browser_interact action: type requires target (e.g. e3)."},
      {"click", std::nullopt, "browser_interact action: click requires target (e.g. e3)."},
      {" Fly-Away ", std::nullopt, "Unknown browser action: fly_away"},
      {"inspect_page", std::nullopt, "browser_inspect_page requires url."},
  };
  for (const auto& c : cases) {
    BrowserOpRequest request;
    request.target = c.target;
    auto result = op("chat-x", c.verb, request);
    EXPECT_FALSE(result.ok) << c.verb;
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.error, c.text);
  }
  ASSERT_TRUE(open("chat-x", "/form").ok);
  // A ref that the page never gave out fails the click but leaves the tab loaded.
  auto stale = on("chat-x", "click", "e999");
  EXPECT_FALSE(stale.ok);
  EXPECT_TRUE(stale.has_loaded_tab);
  BrowserOpRequest local;
  local.url = "/etc/passwd";
  EXPECT_FALSE(op("chat-x", "navigate", local).ok);
}

TEST_F(OpsIntegration, TwoChatsKeepTwoWorkingTabs) {
  ASSERT_TRUE(open("chat-a", "/form").ok);
  ASSERT_TRUE(open("chat-b", "/second").ok);
  // Different remembered addresses mean the two lanes hold different tabs.
  EXPECT_NE(*browser::remembered_ws_for("chat-a"), *browser::remembered_ws_for("chat-b"));
  EXPECT_EQ(op("chat-a", "read_url").title, "Search form");
  EXPECT_EQ(op("chat-b", "read_url").title, "Second");
  // Opening another page in a chat reuses its tab.
  const auto tab = browser::remembered_ws_for("chat-a");
  ASSERT_TRUE(open("chat-a", "/second").ok);
  EXPECT_EQ(browser::remembered_ws_for("chat-a"), tab);

  // Only chat-a loses its tab; chat-b must still answer from its own.
  browser::release_idle_working_tab_for("chat-a");
  EXPECT_EQ(op("chat-a", "read_url").text, browser::NO_LIVE_TAB_TEXT);
  EXPECT_EQ(op("chat-b", "read_url").title, "Second");
}

TEST_F(OpsIntegration, AKilledBrowserFailsTheTabsActionAndComesBackForTheNextPage) {
  ASSERT_TRUE(open("chat-1", "/form").ok);
  // A negative pid signals the whole process group, so the browser's child processes die too. This
  // relies on the browser leading its own group.
  ASSERT_EQ(::kill(-browser::launch::launched_browser_pid().value(), SIGKILL), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Reading needs the lost tab, so it fails; opening a page starts over with a new browser.
  auto lost = op("chat-1", "read_url");
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.text, browser::TAB_GONE_TEXT);
  auto reopened = open("chat-1", "/second");
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_EQ(op("chat-1", "read_url").title, "Second");
}

TEST_F(OpsIntegration, AHungBrowserFailsWithinItsLimitsAndIsReplaced) {
  ASSERT_TRUE(open("chat-1", "/form").ok);
  // This is a reference to limits shared by the process, so the short values stay in force until
  // they are assigned back below, before the page is reopened.
  auto& limits = browser::cdp::cdp_limits();
  limits.http = std::chrono::milliseconds(800);
  limits.read_quiet = std::chrono::milliseconds(800);
  const pid_t pid = browser::launch::launched_browser_pid().value();
  // A stopped process keeps its sockets open but answers nothing, so only the time limits can end
  // the next call.
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  auto hung = op("chat-1", "read_url");
  ::kill(-pid, SIGCONT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_FALSE(hung.ok);
  EXPECT_EQ(hung.text, browser::TAB_GONE_TEXT);
  // Holds for a new pid and also when no browser is recorded at the moment.
  EXPECT_NE(browser::launch::launched_browser_pid(), pid);
  limits = browser_test::unhurried_limits();
  auto reopened = open("chat-1", "/second");
  ASSERT_TRUE(reopened.ok) << reopened.text;
}

TEST_F(OpsIntegration, BackgroundReadsTakeOnlyWebPagesAndCloseTheirTab) {
  auto read = browser::read_page_text_op(site_.url("/second"), 0, 50);
  ASSERT_TRUE(read.ok) << read.text;
  // "The second page" is 3 + 1 + 6 + 1 + 4 = 15 characters.
  EXPECT_EQ(read.text, "Read " + site_.url("/second") + "\nTitle: Second\nChars: 15");
  EXPECT_EQ(read.page_text, "The second page");
  const auto deepened = browser::deepen_page_result(read);
  EXPECT_TRUE(deepened.ok);
  EXPECT_EQ(deepened.title, "Second");
  // Lists the browser's open pages to show that the background read left no tab on that address.
  const auto pages = browser::cdp::list_page_targets(browser::launch::ACTIVE_PORT.load()).value();
  for (const auto& page : pages) {
    EXPECT_NE(page.url, site_.url("/second"));
  }
  EXPECT_FALSE(browser::read_page_text_op("file:///etc/passwd", 0, 1000).ok);
  // An address of blanks alone counts as empty.
  EXPECT_EQ(browser::read_page_text_op("  ", 0, 1000).error, "URL is empty.");
}

// A page's length is told in characters, read in the working tab or in the
// background.
TEST_F(OpsIntegration, PageTextCountsCharactersNotBytes) {
  // One expected sentence serves both ways of reading, so they cannot drift apart.
  const std::string said = "Read " + site_.url("/accents") + "\nTitle: Greetings\nChars: 14";
  auto background = browser::read_page_text_op(site_.url("/accents"), 0, 1000);
  ASSERT_TRUE(background.ok) << background.text;
  EXPECT_EQ(background.text, said);
  EXPECT_EQ(background.page_text, "Grüße aus Köln");

  ASSERT_TRUE(open("chat-1", "/accents").ok);
  auto working = op("chat-1", "page_text");
  ASSERT_TRUE(working.ok) << working.text;
  EXPECT_EQ(working.text, said);
  EXPECT_EQ(working.page_text, "Grüße aus Köln");
}

TEST_F(OpsIntegration, ExpiredCapturesAreRemoved) {
  const auto dir = browser::launch::agent_capture_dir().value();
  std::ofstream(dir / "old.png") << "x";
  std::ofstream(dir / "new.png") << "x";
  std::ofstream(dir / "notes.txt") << "x";
  // Age is judged by last write time, so the file is backdated to one minute past the lifetime.
  // The other two stay fresh, hence exactly one removal.
  std::filesystem::last_write_time(dir / "old.png", std::filesystem::file_time_type::clock::now() -
                                                        browser::CAPTURE_TTL - std::chrono::minutes(1));
  EXPECT_EQ(browser::remove_expired_captures(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "old.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "new.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

}  // namespace
