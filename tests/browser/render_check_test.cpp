// The render check: its limits and texts, the addresses it agrees to open,
// and real checks of fixture pages in a headless browser of its own.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "browser/render_check/render_check.hpp"
#include "browser_fixture.hpp"

namespace {

using browser::RenderCheckResult;
using browser::cdp::UncaughtException;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(RenderCheck, TimeoutIsHeldInItsRangeAndLeavesTheSettleCapOutOfTheLoadBudget) {
  struct Case {
    std::optional<std::uint64_t> given;
    std::uint64_t effective;
    std::int64_t load_ms;
  };
  // A missing value becomes 20,000 ms and a given one is held between 2,000 and 120,000. The load
  // budget is what remains after 1,500 ms for settling, but at least 1,000: 2,400 leaves 900,
  // which is raised to 1,000, and 500,000 is first cut to 120,000 and so leaves 118,500.
  for (const Case& c : {Case{std::nullopt, 20'000, 18'500}, Case{1'000, 2'000, 1'000}, Case{2'400, 2'400, 1'000},
                        Case{25'000, 25'000, 23'500}, Case{500'000, 120'000, 118'500}}) {
    const std::uint64_t t = browser::effective_render_timeout(c.given);
    EXPECT_EQ(t, c.effective);
    EXPECT_EQ(browser::render_load_budget(t).count(), c.load_ms) << t;
  }
}

TEST(RenderCheck, ExceptionLinesNameSourceTextAndWhatIsKnownOfThePlace) {
  struct Case {
    UncaughtException exception;
    std::string line;
  };
  // The place is shown only when the URL is known: with a line the URL is followed by :12, without
  // one it stands alone, and a line without a URL is dropped. The column does not appear in the
  // text.
  const std::vector<Case> cases = {
      {{"runtime.exceptionThrown", "Error: boom", "http://127.0.0.1:5/a.js", 12, 4},
       "[runtime.exceptionThrown] Error: boom (http://127.0.0.1:5/a.js:12)"},
      {{"runtime.consoleAPICalled.error", "bad 42", "http://127.0.0.1:5/", std::nullopt, std::nullopt},
       "[runtime.consoleAPICalled.error] bad 42 (http://127.0.0.1:5/)"},
      {{"runtime.exceptionThrown", "Uncaught exception", std::nullopt, 3, 1},
       "[runtime.exceptionThrown] Uncaught exception"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::exception_line(c.exception), c.line);
}

TEST(RenderCheck, OnlyWebAddressesOnThisMachineCount) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (const Case& c : {Case{"http://127.0.0.1:4173/", true}, Case{"http://localhost:5173", true},
                        Case{"HTTPS://LOCALHOST:8443/app?x=1", true}, Case{"http://[::1]:3000/", true},
                        Case{"http://127.0.0.1", true}, Case{"http://127.0.0.1.example.com/", false},
                        Case{"http://127.0.0.1@example.com/", false}, Case{"http://localhost:80x/", false},
                        Case{"https://example.com/", false}, Case{"http://10.0.0.2:4173/", false},
                        Case{"file:///etc/passwd", false}, Case{"ws://127.0.0.1:24678/", false},
                        Case{"127.0.0.1:4173", false}, Case{"http://127.0.0.1:1/", true},
                        Case{"http://localhost:65535/", true}, Case{"http://127.0.0.1:0/", false},
                        Case{"http://localhost:65536/", false}, Case{"http://[::1]:99999/", false},
                        Case{"http://127.0.0.1:4294967377/", false}}) {
    EXPECT_EQ(browser::is_loopback_web_url(c.url), c.loopback) << c.url;
  }
}

TEST(RenderCheck, AnAddressItMayNotOpenFailsBeforeAnyBrowserStarts) {
  struct Case {
    const char* url;
    const char* reported_url;
    std::string_view detail;
  };
  // The address is normalised before it is judged, so the result reports the completed form:
  // example.com/page is trimmed and given https, a bare path becomes a file URL, and blanks leave
  // nothing to report.
  for (const Case& c : {Case{"   ", "", browser::RENDER_INVALID_URL_TEXT},
                        Case{" example.com/page ", "https://example.com/page", browser::RENDER_NOT_LOOPBACK_TEXT},
                        Case{"/etc/passwd", "file:///etc/passwd", browser::RENDER_NOT_LOOPBACK_TEXT}}) {
    const RenderCheckResult result = browser::run_render_check(c.url, 25'000);
    EXPECT_EQ(result.status, "failed") << c.url;
    EXPECT_EQ(result.load_phase, "invalid_url") << c.url;
    EXPECT_EQ(result.url, c.reported_url);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(result.summary, browser::RENDER_FAILED_TEXT);
    EXPECT_FALSE(result.provider.has_value());
    EXPECT_TRUE(result.uncaught_exceptions.empty());
  }
}

const char* CLEAN_PAGE = "<html><head><title>Clean Page</title></head><body><p>all good</p></body></html>";
const char* THROWS_PAGE = R"(<html><head><title>Throws</title></head><body>
<script src="/boom.js"></script></body></html>)";
const char* BOOM_JS = "\n\nthrow new Error('render boom');\n";
// The error is logged 100 ms after the load event, so a check that stopped at load would miss it.
const char* LATE_CONSOLE = R"(<html><head><title>Late</title></head><body>
<script>addEventListener('load', () => setTimeout(() => console.error('late', 7), 100));</script></body></html>)";
// Each throw gets a timer of its own, because an error thrown straight from the loop would end it
// after the first.
const char* TEN_PAGE = R"(<html><head><title>Ten</title></head><body>
<script>for (let i = 0; i < 10; i++) setTimeout(() => { throw new Error('e' + i); }, 0);</script></body></html>)";
const char* TICKING = R"(<html><head><title>Ticking</title></head><body>
<script>setInterval(() => { throw new Error('tick'); }, 100);</script></body></html>)";
const char* REDIRECTS = R"(<html><head><title>Moving</title></head><body>
<script>location.replace('/clean');</script></body></html>)";
// Loops while the page is still being parsed, so the load event never fires. The page after this
// one loops from a timer set at load, so there the load event comes first and the page stops
// answering afterwards.
const char* LOOPS = R"(<html><head><title>Loops</title></head><body>
<script>for (;;) {}</script></body></html>)";
const char* LOOPS_AFTER_LOAD = R"(<html><head><title>Loops Later</title></head><body>
<script>addEventListener('load', () => setTimeout(() => { for (;;) {} }, 0));</script></body></html>)";
const char* ALERTS = R"(<html><head><title>Alerts</title></head><body>
<script>alert('stop here');</script></body></html>)";
// Throws 200 errors of more than 50,000 characters each, about 10 million characters in all. The
// number comes first, so the start of a shortened text still tells which error it was.
const char* FLOOD = R"(<html><head><title>Flood</title></head><body>
<script>const big = 'x'.repeat(50000);
for (let i = 0; i < 200; i++) setTimeout(() => { throw new Error(i + big); }, 0);</script></body></html>)";

// Finds a port that refuses connections. Binding with the port left at zero makes the system
// choose a free one, getsockname reads back which, and closing the socket frees it with nothing
// listening there. This holds as long as no other process takes the port before the check
// connects.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class RenderCheckIntegration : public browser_test::BrowserTestBase {
 protected:
  browser_test::FixtureSite site_{std::map<std::string, std::string>{{"/clean", CLEAN_PAGE},
                                                                     {"/throws", THROWS_PAGE},
                                                                     {"/boom.js", BOOM_JS},
                                                                     {"/late", LATE_CONSOLE},
                                                                     {"/ten", TEN_PAGE},
                                                                     {"/ticking", TICKING},
                                                                     {"/redirects", REDIRECTS},
                                                                     {"/loops", LOOPS},
                                                                     {"/loops-later", LOOPS_AFTER_LOAD},
                                                                     {"/alerts", ALERTS},
                                                                     {"/flood", FLOOD}}};

  // Lists what is left of the checks' browser profiles, told apart from other entries by the
  // render- prefix. The error code keeps a folder that does not exist from throwing; it gives an
  // empty list.
  std::vector<std::filesystem::path> render_profiles() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() / "agent-browser", ec)) {
      if (entry.path().filename().string().starts_with("render-")) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(RenderCheckIntegration, CleanThrowingAndLoggingPagesAreJudgedByWhatTheyRaise) {
  struct Case {
    std::string path;
    std::string status;
    std::string load_phase;
    std::string title;
    std::string detail;
    std::size_t exceptions;
  };
  const std::string boom_js = site_.url("/boom.js");
  // The detail column is only the start of the expected text, since the place that follows it
  // holds the site's port. An empty one matches any detail, so /clean rests on its status, phase
  // and zero exceptions.
  const std::vector<Case> cases = {
      {"/clean", "passed", "ready", "Clean Page", "", 0},
      {"/throws", "failed", "exception", "Throws", "[runtime.exceptionThrown] Error: render boom", 1},
      {"/late", "failed", "exception", "Late", "[runtime.consoleAPICalled.error] late 7", 1},
  };
  for (const Case& c : cases) {
    const RenderCheckResult result = browser::run_render_check(site_.url(c.path), 25'000);
    EXPECT_EQ(result.status, c.status) << c.path << ": " << result.detail;
    EXPECT_EQ(result.load_phase, c.load_phase) << c.path;
    EXPECT_EQ(result.title, c.title) << c.path;
    EXPECT_EQ(result.url, site_.url(c.path));
    EXPECT_EQ(result.summary, c.status == "passed" ? browser::RENDER_PASSED_TEXT : browser::RENDER_FAILED_TEXT);
    EXPECT_TRUE(result.detail.starts_with(c.detail)) << c.path << ": " << result.detail;
    ASSERT_EQ(result.uncaught_exceptions.size(), c.exceptions) << c.path;
    EXPECT_EQ(result.provider, "chromium");
    EXPECT_GT(result.duration_ms, 0u);
  }
  // The thrown error carries its script and line; the line shows it.
  const RenderCheckResult thrown = browser::run_render_check(site_.url("/throws"), 25'000);
  ASSERT_EQ(thrown.uncaught_exceptions.size(), 1u);
  EXPECT_EQ(thrown.uncaught_exceptions[0].url, boom_js);
  EXPECT_EQ(thrown.uncaught_exceptions[0].line_number, 2u);
  // With a single exception the detail is exactly its formatted line.
  EXPECT_EQ(thrown.detail, browser::exception_line(thrown.uncaught_exceptions[0]));
  EXPECT_TRUE(thrown.detail.ends_with("(" + boom_js + ":2)")) << thrown.detail;
}

TEST_F(RenderCheckIntegration, TenExceptionsAreAllKeptAndTheDetailListsEight) {
  const RenderCheckResult result = browser::run_render_check(site_.url("/ten"), 25'000);
  EXPECT_EQ(result.load_phase, "exception");
  EXPECT_EQ(result.uncaught_exceptions.size(), 10u);
  std::size_t lines = 0;
  for (std::size_t at = result.detail.find("[runtime."); at != std::string::npos;
       at = result.detail.find("[runtime.", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 8u) << result.detail;
  // The errors come in timer order, e0 to e9, so the eight listed are e0 to e7 and e8 is the first
  // left out.
  EXPECT_NE(result.detail.find("e7"), std::string::npos);
  EXPECT_EQ(result.detail.find("e8"), std::string::npos);
}

TEST_F(RenderCheckIntegration, SettlingWaitsForQuietButNeverPastItsCap) {
  // This test drives the load directly in the agent's headless browser, because run_render_check
  // starts a browser of its own and its duration would not show the settling alone.
  const auto port = browser::launch::ensure_browser_mode(browser::launch::BrowserMode::Headless);
  ASSERT_TRUE(port) << port.error();
  struct Case {
    std::string path;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  // A quiet page settles after the quiet time; one that throws every 100 ms
  // keeps resetting it and is cut off by the cap.
  for (const Case& c : {Case{"/clean", 250ms, 1400ms}, Case{"/ticking", 1500ms, 3500ms}}) {
    auto page = browser::cdp::CdpPage::create_target(*port, "about:blank");
    ASSERT_TRUE(page) << page.error();
    // Set before the load starts, so that errors raised while the page loads are collected too.
    page->collect_exceptions = true;
    const auto started = Clock::now();
    auto settled = browser::cdp::load_and_settle_for_red(*page, site_.url(c.path), 10s, browser::RENDER_QUIET,
                                                         browser::RENDER_SETTLE_CAP);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(page->load_fired) << c.path;
    const auto took = Clock::now() - started;
    EXPECT_GE(took, c.at_least) << c.path;
    EXPECT_LE(took, c.at_most + 2s) << c.path;  // the navigation and load come on top
    // A tick every 100 ms over at least 1,500 ms makes about 15 errors; asking for five leaves
    // room for a slow machine.
    if (c.path == "/ticking") EXPECT_GE(page->exceptions.size(), 5u);
    browser::cdp::CdpPage::close(std::move(*page));
  }
}

TEST_F(RenderCheckIntegration, ARedirectReportsTheAddressThePageEndedOn) {
  const RenderCheckResult result = browser::run_render_check(site_.url("/redirects"), 25'000);
  EXPECT_EQ(result.status, "passed") << result.detail;
  // The URL and title are those of the page reached, so they have to be read after the redirect
  // has landed and not taken from the request.
  EXPECT_EQ(result.url, site_.url("/clean"));
  EXPECT_EQ(result.title, "Clean Page");
}

TEST_F(RenderCheckIntegration, BrokenPagesFailWithTheirReasonWithinTheirBudget) {
  struct Case {
    std::string path;
    std::string load_phase;
    std::string detail_start;
    std::string title;
  };
  // Of the 4,000 ms, 1,500 are kept for settling, which leaves the 2,500 ms named in the
  // load-timeout text.
  constexpr std::uint64_t TIMEOUT_MS = 4'000;
  // A page stuck in a loop cannot be asked for its title, so those rows expect an empty one. The
  // slow page and the one showing a dialog still have theirs reported.
  const std::vector<Case> cases = {
      {"/hang", "load_timeout", "The page did not finish loading within 2500 ms.", "Slow"},
      {"/loops", "unresponsive", "The page stopped answering", ""},
      {"/loops-later", "unresponsive", "The page stopped answering", ""},
      {"/alerts", "dialog", "The page opened a dialog, which stops it until someone answers (alert: stop here).",
       "Alerts"},
  };
  for (const Case& c : cases) {
    const auto started = Clock::now();
    const RenderCheckResult result = browser::run_render_check(site_.url(c.path), TIMEOUT_MS);
    // The browser's start comes on top of the budget; a page that held the
    // check took 20 s and more.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(TIMEOUT_MS) + browser::RENDER_ANSWER_LIMIT + 8s)
        << c.path;
    EXPECT_EQ(result.status, "failed") << c.path;
    EXPECT_EQ(result.summary, browser::RENDER_FAILED_TEXT) << c.path;
    EXPECT_EQ(result.load_phase, c.load_phase) << c.path << ": " << result.detail;
    EXPECT_TRUE(result.detail.starts_with(c.detail_start)) << c.path << ": " << result.detail;
    EXPECT_EQ(result.title, c.title) << c.path;
  }
}

TEST_F(RenderCheckIntegration, AFloodOfLongErrorsGivesABoundedResult) {
  // This check is about what is kept of the flood: the page, busy sending its
  // errors, gets all the time it needs to answer (a loaded or sanitizer build
  // reads those events slowly).
  const auto saved_limit = browser::RENDER_ANSWER_LIMIT;
  browser::RENDER_ANSWER_LIMIT = std::chrono::seconds(20);
  const RenderCheckResult result = browser::run_render_check(site_.url("/flood"), 25'000);
  // The limit is a global that other checks in this process read too. It is put back right after
  // the call and before the first assertion, because a failed ASSERT returns from the test at
  // once.
  browser::RENDER_ANSWER_LIMIT = saved_limit;
  EXPECT_EQ(result.status, "failed");
  EXPECT_EQ(result.load_phase, "exception");
  EXPECT_LE(result.detail.size(), browser::RENDER_DETAIL_MAX_BYTES);
  // Error 0 is the first thrown, and its text is the number followed by the x's; the detail must
  // keep the beginning and cut the end.
  EXPECT_TRUE(result.detail.starts_with("[runtime.exceptionThrown] Error: 0xxx")) << result.detail.substr(0, 200);
  ASSERT_FALSE(result.uncaught_exceptions.empty());
  EXPECT_LE(result.uncaught_exceptions.size(), browser::RENDER_KEPT_EXCEPTIONS);
  std::size_t total = 0;
  for (const auto& exception : result.uncaught_exceptions) total += exception.text.size();
  // The cap on each text is in characters, with three bytes allowed on top. The errors here are
  // plain ASCII, so a character is one byte and the sum of sizes can be compared with it.
  EXPECT_LE(total, browser::RENDER_KEPT_EXCEPTIONS * (browser::RENDER_EXCEPTION_TEXT_CHARS + 3));
}

TEST_F(RenderCheckIntegration, ARefusedAddressFailsAsANavigationError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const RenderCheckResult result = browser::run_render_check(url, 25'000);
  EXPECT_EQ(result.status, "failed");
  // Unlike an address that is turned down beforehand, this one reaches the browser, so the phase
  // is cdp_error and the provider is filled in. The URL stays the one asked for, as no page
  // replaced it.
  EXPECT_EQ(result.load_phase, "cdp_error");
  EXPECT_NE(result.detail.find("ERR_CONNECTION_REFUSED"), std::string::npos) << result.detail;
  EXPECT_EQ(result.url, url);
  EXPECT_EQ(result.title, "");
  EXPECT_EQ(result.provider, "chromium");
}

TEST_F(RenderCheckIntegration, TheCheckRunsInABrowserOfItsOwnAndLeavesTheAgentsTabsAlone) {
  // A chat's working tab in the agent browser, before and after.
  const auto port = browser::launch::ensure_browser_mode(browser::launch::BrowserMode::Headless);
  ASSERT_TRUE(port) << port.error();
  const auto agent_pid = browser::launch::launched_browser_pid();
  auto tab = browser::cdp::CdpPage::create_target(*port, site_.url("/clean"));
  ASSERT_TRUE(tab) << tab.error();

  const RenderCheckResult result = browser::run_render_check(site_.url("/throws"), 25'000);
  EXPECT_EQ(result.load_phase, "exception");

  // The check must not leave its own browser's port here, or later agent calls would go to a
  // browser that is gone.
  EXPECT_EQ(browser::launch::ACTIVE_PORT.load(), *port);
  EXPECT_EQ(browser::launch::launched_browser_pid(), agent_pid);
  const auto targets = browser::cdp::list_page_targets(*port);
  ASSERT_TRUE(targets) << targets.error();
  bool tab_alive = false;
  // Two things are looked for at once: the chat's tab is still listed, and the checked page is not
  // among the tabs of this browser.
  for (const auto& target : *targets) {
    tab_alive = tab_alive || target.id == tab->target_id();
    EXPECT_NE(target.url, site_.url("/throws"));
  }
  EXPECT_TRUE(tab_alive);
  // Being listed is not enough: the tab's own connection must still answer a command.
  EXPECT_TRUE(tab->call("Runtime.evaluate", {{"expression", "1"}}).has_value());
  // The check's browser and its profile are gone with it.
  EXPECT_TRUE(render_profiles().empty());
}

}  // namespace
