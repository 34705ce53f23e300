/*
 * Checks the layout audit from the script that runs in the page to the text given to an agent.
 * Each test loads a small page built to trigger one or a few rules, then looks at the raw snapshot
 * through snapshot_of, at the finished report through audit_text, or at both. The last test goes
 * through the browser action instead, where a lane ties the audit to a tab opened earlier.
 * Expected numbers follow from the sizes and colours written in the pages, so the two must be
 * changed together.
 */
#include <algorithm>

#include "browser/session/browser_ops.hpp"
#include "browser/session/layout_audit_op.hpp"
#include "browser/session/session.hpp"
#include "browser_fixture.hpp"

namespace {

using browser::cdp::CdpPage;
using platform::Json;

// Lays out n buttons, 20 to a row, labelled b0 to b(n-1) in document order, so a label tells a
// button's position. With 400 buttons there are 20 rows in a block 600 px wide.
std::string buttons_grid(int n) {
  std::string page = "<html><body style='margin:0'><div style='display:grid;grid-template-columns:repeat(20,30px)'>";
  for (int i = 0; i < n; ++i) page += "<button style='width:28px;height:20px;padding:0'>b" + std::to_string(i) + "</button>";
  return page + "</div></body></html>";
}

// The two images differ just in the alt text, so that alone decides which one is kept.
const char* IMAGES = R"(<html><body>
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="Company logo" width="60" height="40">
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="60" height="40">
</body></html>)";

// The first three boxes fill the viewport: a plain section, a main, and a div with a role. The
// article is small, so its size does not count against it.
const char* BIG_BOXES = R"(<html><body style="margin:0">
<section style="position:absolute;inset:0">Plain section</section>
<main style="position:absolute;inset:0">Main area</main>
<div role="banner" style="position:absolute;inset:0">Banner</div>
<article style="position:absolute;top:0;left:0;width:100px;height:100px">Small article</article>
</body></html>)";

// The section's boxes are 100, 100 and 110 px wide and form a group; the nav's are 100, 100 and
// 130 px and do not. The span between two boxes must not break the group or be counted in it.
const char* SIBLINGS = R"(<html><body style="margin:0">
<section id="near" style="display:flex;gap:10px">
  <div style="width:100px;height:50px;border:0"><h3>A</h3><svg width="10" height="10"></svg></div>
  <div style="width:100px;height:50px">B</div><span>between</span>
  <div style="width:110px;height:50px">C</div>
</section>
<nav style="display:flex;gap:10px">
  <div style="width:100px;height:50px">D</div><div style="width:100px;height:50px">E</div>
  <div style="width:130px;height:50px">F</div>
</nav></body></html>)";

// The script focuses the input at load, so the probe, which moves the focus about, has something
// definite to give back.
const char* FOCUS = R"(<html><head><style>
button { width: 120px; height: 40px; }
.ring:focus { outline: 3px solid rgb(0, 90, 255); }
.bare, .bare:focus { outline: none; box-shadow: none; }
</style></head><body>
<button class="ring">With ring</button>
<button class="bare">Without ring</button>
<button class="bare">Also without</button>
<input id="keep" aria-label="Keep focus">
<script>document.getElementById('keep').focus();</script>
</body></html>)";

// #999 on white comes to about 2.8:1, under the 4.5:1 floor, while #222 on white is far above it.
const char* CONTRAST = R"(<html><body style="background:#fff;color:#000">
<p style="color:#999;background:#fff;font-size:16px">Faint words on white</p>
<p style="color:#222;font-size:16px">Dark words on white</p>
</body></html>)";

// Infinite animations are still running whenever the snapshot is taken. Four cards share one name
// and no reduced-motion rule exists, which triggers two findings.
const char* ANIMATED = R"(<html><head><style>
@keyframes fade-up { from { opacity: 0.2; } to { opacity: 1; } }
.card { animation: fade-up 5s infinite alternate; width: 100px; height: 50px; }
</style></head><body>
<div class="card">1</div><div class="card">2</div><div class="card">3</div><div class="card">4</div>
</body></html>)";

// The counterpart of the page above: its reduced-motion query stands at the top level of the style
// sheet, where the script finds it.
const char* ANIMATED_REDUCED = R"(<html><head><style>
@keyframes spin { to { transform: rotate(1turn); } }
.s { animation: spin 3s infinite linear; width: 50px; height: 50px; }
@media (prefers-reduced-motion: reduce) { .s { animation: none; } }
</style></head><body><div class="s">x</div></body></html>)";

// Gathers several edge cases in one page. The literal needs the H delimiter because the styles
// contain a closing bracket followed by a quote, which would end a plain raw string early.
const char* DETAILS = R"H(<html><head><style>
@supports (display: grid) { @media (prefers-reduced-motion: reduce) { p { color: red; } } }
</style></head><body style="margin:0;background:rgb(240, 240, 240)">
<div id="hidden" style="visibility:hidden;overflow:auto;width:50px;height:50px"><p>hidden text</p></div>
<div class="card" style="background:rgb(255, 255, 255);padding:4px">
  <div style="background:rgba(0, 0, 0, 0.04)"><p style="margin:0 0 0 10.25px;width:200px">In a card</p></div>
</div>
<button aria-label="   " style="width:40px;height:30px">X</button>
</body></html>)H";

// Pages that break what the script relies on.
const char* NAN_WIDTH = R"(<html><body><p>Hi</p>
<script>Object.defineProperty(window, 'innerWidth', { get() { return NaN; } });</script></body></html>)";
// Every style lookup throws, so the script fails midway and has to be reported as a script error.
const char* THROWING = R"(<html><body><p>Hi</p>
<script>window.getComputedStyle = () => { throw new Error('no styles here'); };</script></body></html>)";
// One push adds its items 400 times, taking the node list past 360 in a single step. The original
// push is saved first, as the replacement would otherwise call itself without end.
const char* FLOODING = R"(<html><body><p>Hi</p><button>b</button>
<script>const push = Array.prototype.push;
Array.prototype.push = function (...items) { for (let i = 0; i < 400; ++i) push.apply(this, items); return this.length; };
</script></body></html>)";

class LayoutAuditIntegration : public browser_test::BrowserTestBase {
 protected:
  // /cap has 400 buttons, 40 more than the 360 nodes the script keeps.
  browser_test::FixtureSite site_{std::map<std::string, std::string>{
      {"/cap", buttons_grid(400)}, {"/images", IMAGES}, {"/big", BIG_BOXES}, {"/siblings", SIBLINGS},
      {"/focus", FOCUS}, {"/contrast", CONTRAST}, {"/animated", ANIMATED}, {"/reduced", ANIMATED_REDUCED},
      {"/details", DETAILS}, {"/nan", NAN_WIDTH}, {"/throwing", THROWING}, {"/flooding", FLOODING}}};

  // The session is reached through SESSION() and not held by the fixture, so lanes are emptied
  // here to keep one test's tabs out of the next. The inner scope releases the lock before the
  // base stops the browser.
  void TearDown() override {
    {
      auto session = browser::SESSION().lock();
      if (session) (*session)->lanes.clear();
    }
    BrowserTestBase::TearDown();
  }

  // Returns after wait_ready, so the script meets a page that has loaded or has used up its ready
  // deadline.
  CdpPage open(const std::string& path) {
    const auto port = browser::launch::ensure_browser_mode().value();
    auto page = CdpPage::create_target(port, site_.url(path));
    EXPECT_TRUE(page) << (page ? "" : page.error());
    page->wait_ready();
    return std::move(*page);
  }

  // The snapshot object the page script returns on `path`.
  Json snapshot_of(const std::string& path) {
    CdpPage page = open(path);
    // returnByValue brings the snapshot back as JSON data; without it the browser would answer
    // with a reference to an object in the page.
    auto reply = page.call("Runtime.evaluate", {{"expression", std::string(layout_audit::collect::PAGE_SCRIPT)},
                                                {"returnByValue", true}});
    EXPECT_TRUE(reply);
    // A script that throws still counts as an answered call, with exceptionDetails in the answer,
    // so it needs a check of its own.
    EXPECT_FALSE(reply->at("result").contains("exceptionDetails")) << reply->dump();
    // The outer result belongs to the protocol message, the inner one describes the value the
    // script returned. A missing value becomes null.
    return reply->at("result").at("result").value("value", Json());
  }

  // Folds a failure into the returned string behind "<error> ", so tests can compare reports and
  // errors in the same way.
  std::string audit_text(const std::string& path) {
    CdpPage page = open(path);
    auto package = browser::layout_audit_on(page);
    return package ? package->to_agent_text() : "<error> " + package.error();
  }
};

// Keeps the snapshot's order, which lets callers check document order as well as content.
std::vector<std::string> texts_of_tag(const Json& snapshot, const std::string& tag) {
  std::vector<std::string> out;
  for (const auto& n : snapshot.at("nodes")) {
    if (n.at("tag") == tag) out.push_back(n.at("text").get<std::string>());
  }
  return out;
}

TEST_F(LayoutAuditIntegration, KeepsTheFirst360NodesInDocumentOrder) {
  const Json s = snapshot_of("/cap");
  const auto buttons = texts_of_tag(s, "button");
  ASSERT_EQ(s.at("nodes").size(), 360u);
  // As many buttons as nodes: neither the body nor the grid div took one of the 360 places.
  ASSERT_EQ(buttons.size(), 360u);
  EXPECT_EQ(buttons.front(), "b0");
  // Labels start at 0, so the 360th button is b359, and b360 to b399 were cut off.
  EXPECT_EQ(buttons.back(), "b359");
  // The page's own record reads and audits.
  auto package = layout_audit::audit_json(s);
  ASSERT_TRUE(package) << package.error();
  // One legend entry per node, so the audit drops none of them, even at the cap.
  EXPECT_EQ(package->legend.size(), 360u);
}

TEST_F(LayoutAuditIntegration, AnImageIsKeptOnlyWithItsAltText) {
  const Json s = snapshot_of("/images");
  EXPECT_EQ(texts_of_tag(s, "img"), (std::vector<std::string>{"Company logo"}));
}

TEST_F(LayoutAuditIntegration, BoxesOverHalfTheViewportNeedAKeptRoleOrTag) {
  const Json s = snapshot_of("/big");
  std::vector<std::string> tags;
  // Tag and role are joined by a colon, so "main:" means a main element with an empty role. The
  // plain section is missing from the expected list because it is large and has neither a kept tag
  // nor a role.
  for (const auto& n : s.at("nodes")) tags.push_back(n.at("tag").get<std::string>() + ":" + n.at("role").get<std::string>());
  EXPECT_EQ(tags, (std::vector<std::string>{"main:", "div:banner", "article:"}));
}

TEST_F(LayoutAuditIntegration, SiblingGroupsNeedNearEqualWidths) {
  const Json s = snapshot_of("/siblings");
  const Json& groups = s.at("siblingGroups");
  // The section's group alone; a second entry would mean that the nav's 130 px box was taken as
  // near enough to its 100 px neighbours.
  ASSERT_EQ(groups.size(), 1u) << groups.dump();
  EXPECT_EQ(groups[0].at("parent"), "section");
  EXPECT_EQ(groups[0].at("count"), 3);
  // (100 + 100 + 110) / 3 = 103.33, sent to one decimal.
  EXPECT_DOUBLE_EQ(groups[0].at("meanW").get<double>(), 103.3);
  // inner describes the boxes in order, and the first holds an h3 and an svg. The svg is counted
  // under imgs.
  EXPECT_EQ(groups[0].at("inner")[0].at("headings"), 1);
  EXPECT_EQ(groups[0].at("inner")[0].at("imgs"), 1);
}

TEST_F(LayoutAuditIntegration, TheFocusProbeMarksRingsAndGivesFocusBack) {
  // Opens the page directly and not through snapshot_of, because the same tab is needed afterwards
  // to ask where the focus went.
  CdpPage page = open("/focus");
  auto reply = page.call("Runtime.evaluate", {{"expression", std::string(layout_audit::collect::PAGE_SCRIPT)},
                                              {"returnByValue", true}});
  ASSERT_TRUE(reply);
  const Json s = reply->at("result").at("result").at("value");
  std::vector<std::string> rings;
  for (const auto& n : s.at("nodes")) {
    // Three outcomes are kept apart: a ring, no ring, and no focusRing key at all.
    rings.push_back(n.at("text").get<std::string>() + "=" +
                    (n.contains("focusRing") ? n.at("focusRing").dump() : std::string("absent")));
  }
  // Chromium draws its own focus ring on a text field.
  EXPECT_EQ(rings, (std::vector<std::string>{"With ring=true", "Without ring=false", "Also without=false",
                                             "Keep focus=true"}));
  // Asked after the script has run, so it shows the focus that the probe left behind.
  auto active = page.call("Runtime.evaluate", {{"expression", "document.activeElement.id"}, {"returnByValue", true}});
  EXPECT_EQ(active->at("result").at("result").at("value"), "keep");
  auto package = browser::layout_audit_on(page);
  ASSERT_TRUE(package) << package.error();
  const std::string text = package->to_agent_text();
  // Four elements were probed and the two with class bare showed no ring, hence 2/4.
  EXPECT_NE(text.find("  [smell] focus-killed         2/4 probed actionables show no focus ring"), std::string::npos)
      << text;
}

TEST_F(LayoutAuditIntegration, FindsLowContrastText) {
  const std::string text = audit_text("/contrast");
  EXPECT_NE(text.find(":1 for \"Faint words on white\" (floor 4.5:1)"), std::string::npos) << text;
  EXPECT_NE(text.find("[break] contrast-fail        2.8:1"), std::string::npos) << text;
  // The map lists the text once; a finding that quoted it would add a second occurrence, and the
  // two positions would differ.
  EXPECT_EQ(text.find("Dark words"), text.rfind("Dark words")) << text;  // only on the map
  EXPECT_NE(text.find("[meta] color-scheme         scheme=normal body-bg=rgb(255, 255, 255) body-fg=rgb(0, 0, 0)"),
            std::string::npos)
      << text;
}

TEST_F(LayoutAuditIntegration, RunningAnimationsAndTheReducedMotionRule) {
  const Json s = snapshot_of("/animated");
  // One name per running animation, repeats included: the count of 4 in the cloned-entrance
  // finding needs them.
  EXPECT_EQ(s.at("animNames"), Json::array({"fade-up", "fade-up", "fade-up", "fade-up"}));
  EXPECT_EQ(s.at("viewport").at("reducedMotionRule"), false);
  const std::string text = audit_text("/animated");
  EXPECT_NE(text.find("[recipe] cloned-entrance      4 elements share animation `fade-up`"), std::string::npos) << text;
  EXPECT_NE(text.find("[smell] motion-unreduced"), std::string::npos) << text;

  const Json reduced = snapshot_of("/reduced");
  // The animation is still listed although a reduced-motion rule exists, so the rule is what
  // silences the finding and not a missing animation.
  EXPECT_EQ(reduced.at("animNames"), Json::array({"spin"}));
  EXPECT_EQ(reduced.at("viewport").at("reducedMotionRule"), true);
  EXPECT_EQ(audit_text("/reduced").find("motion-unreduced"), std::string::npos);
}

TEST_F(LayoutAuditIntegration, PageSideReadingRules) {
  const Json s = snapshot_of("/details");
  // A hidden element is never a node, but is a scroller.
  ASSERT_EQ(s.at("scrollers").size(), 1u) << s.at("scrollers").dump();
  // This is the hidden div with overflow:auto. Its paragraph is absent from the texts checked
  // next.
  EXPECT_EQ(s.at("scrollers")[0].at("tag"), "div");
  EXPECT_EQ(texts_of_tag(s, "p"), (std::vector<std::string>{"In a card"}));
  for (const auto& n : s.at("nodes")) {
    if (n.at("tag") == "p") {
      // The nearly clear wrapper is passed over for the card's white; the box
      // is sent to a tenth, a half going up.
      EXPECT_EQ(n.at("paintedBg"), "rgb(255, 255, 255)");
      // 4 px of card padding plus the 10.25 px margin is 14.25, which rounds up to 14.3.
      EXPECT_DOUBLE_EQ(n.at("x").get<double>(), 14.3);
    }
    // A label of blanks wins over the button's own text and leaves it empty.
    if (n.at("tag") == "button") EXPECT_EQ(n.at("text"), "");
  }
  // A reduced-motion query inside a supports rule is not seen.
  EXPECT_EQ(s.at("viewport").at("reducedMotionRule"), false);
  // The body's own grey, unaffected by the white card on top of it.
  EXPECT_EQ(s.at("viewport").at("bg"), "rgb(240, 240, 240)");
}

TEST_F(LayoutAuditIntegration, PagesThatBreakTheScriptGiveClearErrors) {
  // NaN has no JSON form and arrives as null, so the reader refuses it where it expects a number.
  EXPECT_EQ(audit_text("/nan"), "<error> layout snapshot object: invalid type: null, expected f64");
  // rfind with position 0 tests for a prefix, which leaves room for whatever the browser adds
  // after the message.
  EXPECT_EQ(audit_text("/throwing").rfind("<error> The layout audit script failed on this page: Error: no styles here", 0),
            0u);
  EXPECT_EQ(audit_text("/flooding"),
            "<error> layout snapshot: the page returned 400 nodes, more than the audit script keeps (360)");
}

// The lane is what links the calls: the audit works on the tab that inspect_page opened under the
// same name.
TEST_F(LayoutAuditIntegration, TheBrowserActionAuditsTheChatsTab) {
  browser::BrowserOpRequest request;
  request.lane = "chat-9";
  request.verb = "layout_audit";
  // No tab has been opened in this lane yet, so the request must fail with the fixed text and not
  // open one itself.
  auto none = browser::run_browser_op(request);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, std::string(browser::NO_LIVE_TAB_TEXT));

  browser::BrowserOpRequest inspect;
  inspect.lane = "chat-9";
  inspect.verb = "inspect_page";
  inspect.url = site_.url("/contrast");
  ASSERT_TRUE(browser::run_browser_op(inspect).ok);
  // The same request again, with capitals and a hyphen in place of the underscore: the verb must
  // be recognised in this spelling too.
  request.verb = "Layout-Audit";
  auto audited = browser::run_browser_op(request);
  ASSERT_TRUE(audited.ok) << audited.text;
  EXPECT_TRUE(audited.text.starts_with("━━━ LAYOUT AUDIT ━━━\n" + site_.url("/contrast") + "  ")) << audited.text;
  // The result carries the audit as data besides the text, so a caller need not parse the report.
  ASSERT_TRUE(audited.layout_audit.has_value());
  EXPECT_EQ(audited.url, site_.url("/contrast"));
  // A successful audit is also noted as the latest step in the lane's walk.
  EXPECT_EQ(browser::current_walk_for("chat-9").back(), "audited the layout");
}

}  // namespace
