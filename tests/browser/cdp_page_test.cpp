/*
 * Runs a real browser against locally served pages to check how CdpPage opens, reads, watches and
 * closes a tab. Each test opens a page through the fixture, usually waits for it to be ready, then
 * inspects the page object or calls DevTools methods on it. The limits are shared by the whole
 * process; the base SetUp sets them again before each test, so a test may shorten one without
 * restoring it.
 */
#include <chrono>
#include <stdexcept>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser_fixture.hpp"

namespace {

using browser::cdp::CdpPage;
using Clock = std::chrono::steady_clock;

// The runs of blanks and the empty lines are the point: the text read back must have single spaces
// and one empty line between blocks.
const char* ARTICLE = R"(<html><head><title>Fixture Article</title></head><body>
<h1>Heading</h1><p>First   paragraph   </p>



<p>Second</p></body></html>)";

// The timer fires after 50 ms, which gives the test time to attach first. console.log is there to
// be left out.
const char* THROWS = R"(<html><head><title>Throws</title></head><body>ok
<script>
setTimeout(() => { console.error("bad", 42); console.log("fine"); throw new Error("boom"); }, 50);
</script></body></html>)";

class CdpIntegration : public browser_test::BrowserTestBase {
 protected:
  browser_test::FixtureSite site_{std::map<std::string, std::string>{{"/article", ARTICLE}, {"/throws", THROWS}}};

  // Starts the browser if none is running, so the first open in a test also pays for the launch.
  CdpPage open(const std::string& path) {
    const auto port = browser::launch::ensure_browser_mode().value();
    auto page = CdpPage::create_target(port, site_.url(path));
    // The test fails with the reason; reading on from a page that did not
    // open would touch no page at all.
    if (!page) throw std::runtime_error("the page did not open: " + page.error());
    return std::move(*page);
  }
};

TEST_F(CdpIntegration, OpensAPageAndReadsItsTitleAddressAndShapedText) {
  CdpPage page = open("/article");
  page.wait_ready();
  EXPECT_TRUE(page.load_fired);
  auto meta = page.read_meta(40000);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Fixture Article");
  EXPECT_EQ(meta->url, site_.url("/article"));
  EXPECT_EQ(meta->text, "Heading\n\nFirst paragraph\n\nSecond");
  // The argument limits the length of the text: "Heading" has exactly 7 characters.
  EXPECT_EQ(page.read_meta(7)->text, "Heading");

  const auto port = browser::launch::ACTIVE_PORT.load();
  // Copied now because close takes the page by move, and the id is needed afterwards to look for
  // the tab.
  const std::string id = page.target_id();
  auto has_target = [&] {
    const auto targets = browser::cdp::list_page_targets(port).value();
    for (const auto& t : targets) {
      if (t.id == id) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_target());
  // Closing must remove the tab from the browser itself, not merely drop the connection.
  CdpPage::close(std::move(page));
  EXPECT_FALSE(has_target());
}

TEST_F(CdpIntegration, CallErrorsNameTheMethodAndTheBrowsersAnswer) {
  CdpPage page = open("/article");
  auto unknown = page.call("Nope.nothing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("CDP Nope.nothing error: {")) << unknown.error();
  // The connection stays usable after an error answer.
  EXPECT_TRUE(page.call("Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}}).has_value());
}

TEST_F(CdpIntegration, CollectsUncaughtErrorsOnlyWhenAskedAndNotesTheLoadEither) {
  for (bool collect : {false, true}) {
    CdpPage page = open("/throws");
    // Set before waiting, so that events arriving during the load are already collected.
    page.collect_exceptions = collect;
    page.wait_ready();
    // 400 ms leaves ample room for the 50 ms timer to fire and its events to arrive.
    page.drain_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(page.load_fired);
    if (!collect) {
      EXPECT_TRUE(page.exceptions.empty());
      continue;
    }
    // Two entries: the console.error and the uncaught throw, in the order the script causes them.
    ASSERT_EQ(page.exceptions.size(), 2u);
    EXPECT_EQ(page.exceptions[0].source, "runtime.consoleAPICalled.error");
    EXPECT_EQ(page.exceptions[0].text, "bad 42");
    EXPECT_EQ(page.exceptions[0].url, site_.url("/throws"));
    EXPECT_EQ(page.exceptions[1].source, "runtime.exceptionThrown");
    EXPECT_TRUE(page.exceptions[1].text.starts_with("Error: boom")) << page.exceptions[1].text;
    const auto json = page.exceptions[1].to_json();
    EXPECT_TRUE(json.contains("lineNumber"));
    EXPECT_EQ(json["source"], "runtime.exceptionThrown");
  }
}

TEST_F(CdpIntegration, APageThatNeverFinishesLoadingIsTakenAsReadyAtTheDeadline) {
  // The server never finishes this page, so the deadline is what ends the wait; 1.5 s keeps the
  // test short.
  browser::cdp::cdp_limits().ready_deadline = std::chrono::milliseconds(1500);
  const auto started = Clock::now();
  CdpPage page = open("/hang");
  page.wait_ready();
  const auto took = Clock::now() - started;
  // Far above 1.5 s because the time measured includes starting the browser.
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_FALSE(page.load_fired);
  auto meta = page.read_meta(1000);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Slow");
}

TEST_F(CdpIntegration, ACallThatGetsNoAnswerFailsAtItsLimit) {
  CdpPage page = open("/article");
  // Lowered after open, so that launching and loading keep the generous limits. The endless loop
  // never answers, and 800 ms of silence ends the call well within the 3 s bound.
  browser::cdp::cdp_limits().read_quiet = std::chrono::milliseconds(800);
  const auto started = Clock::now();
  auto hung = page.call("Runtime.evaluate", {{"expression", "while (true) {}"}});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(), "CDP timeout waiting for Runtime.evaluate");
}

}  // namespace
