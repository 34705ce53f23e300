// The bar above the chat (split view, side chats, the chat's folders) with a
// side chat and a panel open, in the real window under Xvfb at ordinary
// screen sizes, light and dark: every control of the bar lies on the screen,
// clear of the panel, and is what a click at its centre reaches. Screenshots
// go to test-artefacts/column-bar-<size>/ in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace column_bar_gui {

using app_tests::WebDriverSession;
using platform::Json;

// The bar's controls that a person cannot reach: off the screen, under the
// panel, or covered where a click lands. Also names how many it looked at.
constexpr const char* UNREACHABLE_BAR_CONTROLS = R"JS(
const problems = [];
const dock = document.querySelector('#dock .dock-body');
const d = dock && dock.getBoundingClientRect();
// What a closed <details> holds is not shown, so not asked after.
const shown = (e) => !e.closest('details:not([open])') || e.closest('summary');
const controls = [...document.querySelectorAll('.column-bar button, .column-bar summary, .column-bar input')].filter(shown);
const name = (e) => (e.id || e.className || e.tagName) + ' "' + (e.textContent || e.getAttribute('aria-label') || '').trim() + '"';
for (const c of controls) {
  const r = c.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) { problems.push(name(c) + ' not drawn'); continue; }
  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) problems.push(name(c) + ' off the screen');
  if (d && r.left < d.right - 0.5 && d.left < r.right - 0.5 && r.top < d.bottom - 0.5 && d.top < r.bottom - 0.5) problems.push(name(c) + ' under the panel');
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  // A box's own label takes its clicks too.
  const reached = hit && (hit === c || c.contains(hit) || (hit.tagName === 'LABEL' && hit.contains(c)));
  const place = (b) => Math.round(b.left) + ',' + Math.round(b.top) + '-' + Math.round(b.right) + ',' + Math.round(b.bottom);
  if (!reached) problems.push(name(c) + ' at ' + place(r) + ' covered by ' + (hit ? (hit.id || hit.className || hit.tagName) + ' at ' + place(hit.getBoundingClientRect()) : 'nothing'));
}
return {problems, controls: controls.map((c) => (c.textContent || c.id).trim())};
)JS";

struct Size {
  const char* name;
  const char* screen;
  const char* scale;  // GDK_SCALE, or empty
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.name; }

class ColumnBarGui : public app_tests::GreetingWindowTest, public ::testing::WithParamInterface<Size> {
 protected:
  ColumnBarGui() : GreetingWindowTest("vv-column-bar", std::string("column-bar-") + GetParam().name) {}

  void expect_reachable(WebDriverSession& window, const std::string& what) {
    auto bar = window.script(UNREACHABLE_BAR_CONTROLS);
    ASSERT_TRUE(bar) << bar.error();
    EXPECT_EQ((*bar)["problems"], Json::array()) << what << ": " << (*bar)["controls"].dump();
    const auto& names = (*bar)["controls"];
    const bool folders = std::any_of(names.begin(), names.end(),
                                     [](const Json& n) { return n.get<std::string>().starts_with("Folders ("); });
    EXPECT_TRUE(folders) << what << ": no Folders control in " << names.dump();
  }
};

TEST_P(ColumnBarGui, EveryControlOfTheBarIsReachableWithASideChatAndAPanelOpen) {
  app_tests::WindowEnv env = environment();
  if (*GetParam().scale != '\0') env.emplace_back("GDK_SCALE", GetParam().scale);
  auto opened = app_tests::open_ready_window(env, GetParam().screen);
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-bar"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.click("#side-chat"));
  STEP(window.wait_for("the side chat shown, its folders read",
                       "const active = document.querySelector('.side-chats .chip.active');"
                       "return active && active.textContent !== 'Main' && !!document.getElementById('chat-folders');"));
  // The file panel (Alt+1).
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the file panel", "return !!document.querySelector('#dock .dock-body');"));
  expect_reachable(window, "the bar");
  shot(window, "01-light");

  // The chat's folders opened from the bar: what it holds is reachable too.
  STEP(window.click("#chat-folders summary"));
  // The page lays the opened folders out a frame after the click.
  STEP(window.wait_for("the folders open and laid out",
                       "const f = document.querySelector('#chat-folders form');"
                       "const d = document.getElementById('chat-folders');"
                       "if (!d.open || !f || f.getBoundingClientRect().height === 0) return null;"
                       "const bottom = f.getBoundingClientRect().bottom;"
                       "return d.getBoundingClientRect().bottom >= bottom &&"
                       " document.querySelector('.column-bar').getBoundingClientRect().bottom >= bottom ? true : null;"));
  expect_reachable(window, "the folders open");
  // The keyboard's ring on a control of the bar is drawn whole.
  STEP(window.script("document.getElementById('side-chat').focus(); return true;"));
  shot(window, "02-folders-open-light");

  STEP(window.script("document.documentElement.dataset.look = 'dark'; return true;"));
  expect_reachable(window, "dark");
  shot(window, "03-folders-open-dark");
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, ColumnBarGui,
                         ::testing::Values(Size{"1024x640", "1024x640", ""}, Size{"1280x720", "1280x720", ""},
                                           Size{"1440x900", "1440x900", ""},
                                           Size{"1024x640-scale-2", "2048x1280", "2"}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace column_bar_gui
