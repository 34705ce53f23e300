// The window as a person sees it at ordinary screen sizes and in both looks,
// driven by WebKitWebDriver under Xvfb with the fake model server as the
// endpoint: every control stays inside its column and on the screen with a
// panel open, every text reads against what it is drawn on (by its computed
// colours, and by the pixels drawn where styles cannot tell: placeholders,
// highlighted code, the terminal's colours, the window's own menu bar),
// Markdown and code render as a reader expects, and the keyboard goes where
// the person types next. Screenshots go to test-artefacts/ in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "screen_pixels.hpp"
#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace window_fit_gui {

using app_tests::WebDriverSession;
using platform::Json;

// Each control of the composers, the column heads and the dock, with the box
// it must stay in (its column, or the chat beside the dock, or the dock) and
// the screen; and no control of the chat may reach over the open dock. A
// list of what breaks, empty when nothing does.
constexpr const char* CONTROLS_OUT_OF_PLACE = R"JS(
const problems = [];
const box = (e) => e.getBoundingClientRect();
const inside = (a, b) => a.left >= b.left - 1 && a.right <= b.right + 1 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
const overlaps = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
const screenBox = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
const dock = document.querySelector('#dock .dock-body');
const name = (e) => e.id || e.className || e.tagName;
const controls = [...document.querySelectorAll(
  '.composer button, .composer select, .composer textarea, .composer input, .column-head button, #dock button, #dock input')];
// Columns too many for the room scroll sideways: a column scrolled out of
// view is not off the screen, but none may be squeezed below a readable width.
const columns = document.querySelector('.columns');
const inView = (e) => !e.closest('.column') || !columns || inside(box(e), box(columns));
for (const column of document.querySelectorAll('.columns .column')) {
  if (box(column).width < 279) problems.push('column ' + Math.round(box(column).width) + 'px wide');
}
if (columns && dock && overlaps(box(columns), box(dock))) problems.push('the columns over the panel');
for (const control of controls) {
  const r = box(control);
  if (r.width === 0 || r.height === 0) continue;
  const container = control.closest('.column') ?? control.closest('#dock') ?? control.closest('main');
  if (!inside(r, box(container))) problems.push(name(control) + ' outside ' + name(container));
  if (!inView(control)) continue;
  if (!inside(r, screenBox)) problems.push(name(control) + ' off the screen');
  if (dock && !control.closest('#dock') && overlaps(r, box(dock))) problems.push(name(control) + ' over the panel');
}
// Every button shows its whole label on one line, and the sidebar's and the
// panel's rows keep theirs inside their own box.
const sideways = (a, b) => a.left >= b.left - 1 && a.right <= b.right + 1;
// A chat's row in the sidebar is a two-line button by design: its title over
// its last activity.
for (const button of document.querySelectorAll('button:not(.thread-row .item)')) {
  const r = box(button);
  if (r.width === 0 || r.height === 0 || !inView(button)) continue;
  const style = getComputedStyle(button);
  const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5;
  const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + 2;
  // A label that ends in an ellipsis says it was shortened; one cut off
  // without it reads as another word ("Dele").
  if (button.scrollWidth > button.clientWidth + 1 && style.textOverflow !== 'ellipsis') problems.push(name(button) + ' label cut');
  if (r.height - padding > line * 1.5) problems.push(name(button) + ' label wraps');
  const holder = button.closest('.sidebar') ?? button.closest('#dock .dock-body') ?? button.closest('.tool-card');
  if (holder && !sideways(r, box(holder))) problems.push(name(button) + ' cut by ' + name(holder));
}
// The open file's name and a diff in the panel stay inside the panel.
for (const wide of document.querySelectorAll('#dock .review-diff, #dock .file-viewer-path')) {
  if (dock && !sideways(box(wide), box(dock))) problems.push(name(wide) + ' past the panel');
}
const path = document.querySelector('#dock .file-viewer-path');
if (path && path.getClientRects().length > 0 && box(path).height > parseFloat(getComputedStyle(path).lineHeight) * 1.5 &&
    box(path).width > 200) problems.push('the open file name breaks across lines');
if (!document.querySelector('.composer #send, .composer #stop-turn')) problems.push('no Send button');
if (outerHeight > screen.height || outerWidth > screen.width) problems.push('window ' + outerWidth + 'x' + outerHeight);
return problems;
)JS";

struct Size {
  const char* name;
  const char* screen;
  const char* scale;  // GDK_SCALE, or empty
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.name; }

class WindowFitGui : public app_tests::GreetingWindowTest, public ::testing::WithParamInterface<Size> {
 protected:
  WindowFitGui() : GreetingWindowTest("vv-window-fit", std::string("window-fit-") + GetParam().name) {}
};

TEST_P(WindowFitGui, EveryControlStaysInsideItsColumnWithAPanelOpen) {
  app_tests::WindowEnv env = environment();
  if (*GetParam().scale != '\0') env.emplace_back("GDK_SCALE", GetParam().scale);
  auto opened = app_tests::open_ready_window(env, GetParam().screen);
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-fit"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  // One chat with the file panel open (Alt+1).
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the file panel", "return !!document.querySelector('#dock .dock-body');"));
  auto single = window.script(CONTROLS_OUT_OF_PLACE);
  ASSERT_TRUE(single) << single.error();
  shot(window, "01-one-chat-with-a-panel");
  EXPECT_EQ(*single, Json::array()) << "one chat";

  // Two columns beside the same panel.
  STEP(window.click("#toggle-split"));
  STEP(window.wait_for("two columns", "return document.querySelectorAll('.columns .column').length === 2 &&"
                                      " !!document.querySelector('.column .composer');"));
  auto split = window.script(CONTROLS_OUT_OF_PLACE);
  ASSERT_TRUE(split) << split.error();
  shot(window, "02-split-view-with-a-panel");
  EXPECT_EQ(*split, Json::array()) << "split view";

  // Three columns beside the panel: too many for the narrower screens, so
  // the row of columns scrolls rather than squeezing each one.
  STEP(window.click("#add-column"));
  STEP(window.wait_for("three columns", "return document.querySelectorAll('.columns .column').length === 3;"));
  auto three = window.script(CONTROLS_OUT_OF_PLACE);
  ASSERT_TRUE(three) << three.error();
  shot(window, "03-three-columns-with-a-panel");
  EXPECT_EQ(*three, Json::array()) << "three columns";
  STEP(window.click("#toggle-split"));
  STEP(window.wait_for("one chat again", "return document.querySelectorAll('.columns .column').length === 0;"));

  // The sidebar's rows, a snippet's row, and an edit with a long line in the
  // Review panel.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '4', code: 'Digit4', altKey: true})); return true;"));
  STEP(window.wait_for("the snippets panel", "return !!document.getElementById('snippet-content');"));
  STEP(window.type("#snippet-content", "git log --oneline --graph --decorate --all"));
  STEP(window.type("#snippet-note", "The whole history at a glance"));
  STEP(window.click("#snippet-save"));
  STEP(window.wait_for("the snippet", "return document.querySelectorAll('#snippets .snippet').length === 1;"));
  auto snippets = window.script(CONTROLS_OUT_OF_PLACE);
  ASSERT_TRUE(snippets) << snippets.error();
  shot(window, "04-snippets-and-the-sidebar");
  EXPECT_EQ(*snippets, Json::array()) << "snippets and the sidebar";

  const std::string long_line = "const greeting = \"" + std::string(300, 'h') + "\";\n";
  model_.push(app_tests::tool_call("call_long", "files_create_new",
                                   Json{{"path", "src/long_line_of_the_greeting_module.js"}, {"content", long_line}}));
  model_.push(app_tests::speech("Wrote it."));
  // A new file needs no approval.
  STEP(window.type("#composer", std::string("Write the long greeting") + "\xEE\x80\x87"));
  STEP(window.wait_for("the edit's card open",
                       "return document.querySelector('.tool-card[data-tool-name=\"files_create_new\"]')?.open === true;"));
  // Pressed from the page: the card may still be settling its layout, and a
  // click by position could land beside the button.
  STEP(window.script("document.querySelector('.tool-card[data-tool-name=\"files_create_new\"] .edit-diff').click();"
                     " return true;"));
  STEP(window.wait_for("the review's diff", "return !!document.querySelector('#dock .review-diff');"));
  auto review = window.script(CONTROLS_OUT_OF_PLACE);
  ASSERT_TRUE(review) << review.error();
  shot(window, "05-review-with-a-long-line");
  EXPECT_EQ(*review, Json::array()) << "review";
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, WindowFitGui,
                         ::testing::Values(Size{"1024x640", "1024x640", ""}, Size{"1280x720", "1280x720", ""},
                                           Size{"1440x900", "1440x900", ""},
                                           Size{"1280x720-scale-2", "2560x1440", "2"}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace window_fit_gui

namespace window_look_gui {

using app_tests::WebDriverSession;
using platform::Json;

// Every text on the screen whose contrast with what it is drawn on is below
// 4.5:1 (3:1 for large text), as "selector: ratio (text)". The colour behind
// a text is its own and its ancestors' backgrounds laid over each other; a
// faded element (opacity) fades its text into that. Disabled controls and
// the terminal's own screen are left out.
constexpr const char* LOW_CONTRAST_TEXTS = R"JS(
const parse = (c) => { const m = c.match(/rgba?\(([^)]+)\)/); if (!m) return [0, 0, 0, 0];
  const p = m[1].split(/[ ,\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
const over = (top, under) => { const a = top[3]; return [0, 1, 2].map(i => top[i] * a + under[i] * (1 - a)).concat([1]); };
const luminance = (c) => { const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
const ratio = (a, b) => { const x = luminance(a), y = luminance(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const behind = (e) => { const layers = []; for (let n = e; n; n = n.parentElement) {
    const c = parse(getComputedStyle(n).backgroundColor); if (c[3] > 0) layers.push(c); if (c[3] >= 1) break; }
  let colour = [255, 255, 255, 1]; for (const layer of layers.reverse()) colour = over(layer, colour); return colour; };
const faded = (e) => { let o = 1; for (let n = e; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.classList.length ? '.' + [...e.classList].join('.') : '');
const low = [];
for (const e of document.querySelectorAll('body *')) {
  if (e.closest('.xterm, :disabled, [aria-disabled="true"], svg')) continue;
  const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim()) ||
    (['INPUT', 'TEXTAREA', 'SELECT'].includes(e.tagName) && e.value && e.type !== 'checkbox' && e.type !== 'radio');
  if (!own) continue;
  const style = getComputedStyle(e);
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || style.visibility === 'hidden') continue;
  const ground = behind(e);
  const text = parse(style.color);
  const shown = over([text[0], text[1], text[2], text[3] * faded(e)], ground);
  const size = parseFloat(style.fontSize);
  const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  const got = ratio(shown, ground);
  if (got < (large ? 3 : 4.5)) low.push(name(e) + ': ' + got.toFixed(2) + ' (' + (e.value || e.textContent).trim().slice(0, 30) + ')');
}
return [...new Set(low)];
)JS";

// The texts the pixel check reads, each with its box in the page's pixels:
// every placeholder shown in a field that takes input, every token of
// highlighted code, and every coloured run on a terminal's screen. A field's
// box is its first line inside its border and padding; a run's is its own
// text, a pixel in from each side so that a neighbour's glyph cannot reach in.
constexpr const char* PIXEL_TEXTS = R"JS(
const texts = [];
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.classList.length ? '.' + [...e.classList].join('.') : '');
const large = (s) => { const size = parseFloat(s.fontSize); return size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700); };
const add = (label, box, style) => {
  if (box.width < 2 || box.height < 2) return;
  const shown = box.left >= 0 && box.top >= 0 && box.left + box.width <= innerWidth && box.top + box.height <= innerHeight;
  texts.push({name: label, left: box.left, top: box.top, width: box.width, height: box.height, large: large(style), shown});
};
for (const f of document.querySelectorAll('input:placeholder-shown, textarea:placeholder-shown')) {
  // A field folded away in a closed section is laid out but not drawn.
  if (f.disabled || f.getClientRects().length === 0 || f.closest('details:not([open]) > :not(summary)')) continue;
  const r = f.getBoundingClientRect();
  const s = getComputedStyle(f);
  const px = (p) => parseFloat(s[p]) || 0;
  const inner = f.clientHeight - px('paddingTop') - px('paddingBottom');
  const line = parseFloat(s.lineHeight) || px('fontSize') * 1.3;
  add(name(f) + '::placeholder', {left: r.left + px('borderLeftWidth') + px('paddingLeft'), top: r.top + px('borderTopWidth') + px('paddingTop'),
    width: f.clientWidth - px('paddingLeft') - px('paddingRight'), height: f.tagName === 'TEXTAREA' ? Math.min(line, inner) : inner}, s);
}
const runs = [...document.querySelectorAll('pre code [class*="hljs-"], .xterm-rows span[class*="xterm-fg-"]')];
runs[0]?.closest('pre')?.scrollIntoView({block: 'nearest'});
for (const e of runs) {
  const own = [...e.childNodes].find(n => n.nodeType === 3 && n.textContent.trim());
  if (!own) continue;
  const range = document.createRange();
  range.selectNodeContents(own);
  const r = range.getClientRects()[0];
  if (!r) continue;
  add(name(e) + ' "' + own.textContent.trim().slice(0, 12) + '"', {left: r.left + 1, top: r.top, width: r.width - 2, height: r.height}, getComputedStyle(e));
}
return {pageWidth: innerWidth, texts};
)JS";

// Puts the colours this window drew before back over its own, so that a test
// can show the pixel check tells them apart: the browser's grey placeholder,
// the code theme's orange, and the terminal's stock red and blue. `undo`
// takes them away again.
std::string old_colours(bool undo) {
  if (undo) return "document.adoptedStyleSheets = document.adoptedStyleSheets.filter(s => s !== window.oldColours); return true;";
  return "window.oldColours = new CSSStyleSheet(); window.oldColours.replaceSync("
         "'::placeholder { color: darkgray !important; } .hljs-built_in { color: #e36209 !important; }"
         " .xterm-rows .xterm-fg-1 { color: #cc0000 !important; } .xterm-rows .xterm-fg-4 { color: #3465a4 !important; }');"
         " document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.oldColours]; return true;";
}

// A text as it was drawn, read from a screenshot's pixels.
struct DrawnText {
  std::string name;
  bool large = false;
  app_tests::DrawnContrast drawn;
};

bool reads(const DrawnText& text) { return text.drawn.ratio >= (text.large ? 3.0 : 4.5); }

// A ratio as it is quoted, to two places ("4.50").
std::string ratio_text(double ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// The drawn texts whose names hold `part`.
std::vector<DrawnText> named(const std::vector<DrawnText>& texts, const std::string& part) {
  std::vector<DrawnText> found;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(found),
               [&](const DrawnText& text) { return text.name.find(part) != std::string::npos; });
  return found;
}

// Each drawn text below its threshold, as "name: ratio (text on ground)".
std::vector<std::string> unreadable(const std::vector<DrawnText>& texts) {
  std::vector<std::string> low;
  for (const DrawnText& text : texts) {
    if (reads(text)) continue;
    low.push_back(text.name + ": " + ratio_text(text.drawn.ratio) + " (" + app_tests::hex_of(text.drawn.text) + " on " +
                  app_tests::hex_of(text.drawn.ground) + ")");
  }
  return low;
}

// How far (in pixels) the first line number sits from the first line of the
// code beside it, in `scope`; -1 when there is no numbered code.
std::string number_offset(const std::string& scope) {
  return "(() => { const g = " + scope + "?.querySelector('.line-numbers'); const c = g?.parentElement.querySelector('code');"
         " if (!g || !c) return -1;"
         " const top = (e) => e.getBoundingClientRect().top + parseFloat(getComputedStyle(e).paddingTop);"
         " return Math.abs(top(g) - top(c)); })()";
}

// Markdown as a reader expects it: a framed table, a heading larger than the
// text, a quote with a rule, and a file's lines numbered as the file numbers
// them.
constexpr const char* MARKDOWN_REPLY =
    "## Findings\n\nThe greeting says hello.\n\n| File | Lines |\n| --- | --- |\n| src/greeting.txt | 1 |\n\n"
    "> Keep it short.\n\n```txt src/greeting.txt:40-41\nhello\nthere\n```\n";

constexpr const char* ACTIVE =
    "const a = document.activeElement; return !a || a === document.body ? 'body' :"
    " (a.id || a.tagName + (a.className ? '.' + a.className : '') + ' ' + a.textContent.trim().slice(0, 30));";

class WindowLookGui : public app_tests::GreetingWindowTest,
                      public ::testing::WithParamInterface<window_fit_gui::Size> {
 protected:
  // Each test keeps its screenshots in a folder of its own.
  WindowLookGui() : GreetingWindowTest("vv-window-look", "window-look-" + own_folder()) {}

  static std::string own_folder() {
    std::string folder = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(folder.begin(), folder.end(), '/', '-');
    return folder;
  }

  std::optional<WebDriverSession> open_sized_window() {
    app_tests::WindowEnv env = environment();
    if (*GetParam().scale != '\0') env.emplace_back("GDK_SCALE", GetParam().scale);
    return app_tests::open_ready_window(env, GetParam().screen);
  }

  // Waits for the element `id` to have the keyboard; the error names where
  // the keyboard is instead.
  static platform::Result<void> keys_in(WebDriverSession& window, const std::string& id) {
    return keys_at(window, "#" + id);
  }

  // Waits for the element that matches `css` to have the keyboard.
  static platform::Result<void> keys_at(WebDriverSession& window, const std::string& css) {
    auto placed = window.wait_for("the keyboard in " + css, "return !!document.activeElement?.matches(" + app_tests::js(css) + ");",
                                  std::chrono::seconds(10));
    if (placed) return {};
    auto where = window.script(ACTIVE);
    return platform::fail(placed.error() + "; it is in " + (where ? where->dump() : where.error()));
  }

  // Presses a key with Ctrl or Alt as the page hears it.
  static std::string press(const std::string& key, const std::string& code, const char* modifier) {
    return "dispatchEvent(new KeyboardEvent('keydown', {key: '" + key + "', code: '" + code + "', " + modifier +
           ": true})); return true;";
  }

  // Every text the pixel check reads on the screen as shown, measured in a
  // screenshot saved as `shot_name`; the caret is hidden while it is taken,
  // as a caret in an empty field would stand in for its placeholder. Each
  // ratio is written to drawn-contrast.txt beside the screenshots.
  platform::Result<std::vector<DrawnText>> drawn_texts(WebDriverSession& window, const std::string& shot_name) {
    (void)VV_TRY(window.script("window.noCaret = new CSSStyleSheet(); window.noCaret.replaceSync("
                               "'* { caret-color: transparent !important; }');"
                               " document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.noCaret]; return true;"));
    const Json found = VV_TRY(window.script(PIXEL_TEXTS));
    const std::filesystem::path file = artefacts_ / (shot_name + ".png");
    VV_TRY(window.screenshot(file));
    (void)VV_TRY(window.script("document.adoptedStyleSheets = document.adoptedStyleSheets.filter(s => s !== window.noCaret);"
                               " return true;"));
    const std::string bytes = VV_TRY(platform::fs::read_file(file));
    const app_tests::Pixels picture = VV_TRY(app_tests::decode_png(bytes));
    const double scale = picture.width / found["pageWidth"].get<double>();
    std::vector<DrawnText> texts;
    std::ofstream log(artefacts_ / "drawn-contrast.txt", std::ios::app);
    log << shot_name << "\n";
    for (const Json& text : found["texts"]) {
      if (!text["shown"].get<bool>()) continue;
      const auto edge = [&](const char* key) { return static_cast<int>(text[key].get<double>() * scale + 0.5); };
      app_tests::PixelBox box{edge("left"), edge("top"), 0, 0};
      box.width = std::min(edge("width"), picture.width - box.left);
      box.height = std::min(edge("height"), picture.height - box.top);
      auto drawn = app_tests::drawn_contrast(picture, box);
      if (!drawn) return platform::fail(text["name"].get<std::string>() + ": " + drawn.error());
      texts.push_back({text["name"].get<std::string>(), text["large"].get<bool>(), *drawn});
      log << "  " << ratio_text(drawn->ratio) << "  " << app_tests::hex_of(drawn->text) << " on " << app_tests::hex_of(drawn->ground) << "  "
          << texts.back().name << "\n";
    }
    return texts;
  }

  // The window's menu bar as drawn on the X screen, once its ground is
  // `ground` ("#rrggbb") or after 10 s: the page names its ground to the
  // window as its look changes, and the window repaints a moment later.
  platform::Result<app_tests::DrawnContrast> menu_bar(WebDriverSession& window, const std::string& ground) {
    std::string display;
    std::string xauthority;
    for (const auto& process : app_tests::processes_of(home_.path())) {
      if (process.name != "vudovoveviz_probe") continue;
      const std::string environ =
          platform::fs::read_file("/proc/" + std::to_string(process.pid) + "/environ").value_or("");
      for (std::size_t at = 0; at < environ.size();) {
        const std::size_t end = std::min(environ.find('\0', at), environ.size());
        const std::string entry = environ.substr(at, end - at);
        if (entry.starts_with("DISPLAY=")) display = entry.substr(8);
        if (entry.starts_with("XAUTHORITY=")) xauthority = entry.substr(11);
        at = end + 1;
      }
    }
    if (display.empty()) return platform::fail("no display for the program");
    // Without a window manager the window has no frame: what lies between
    // its top and the page's is the menu bar.
    const Json place = VV_TRY(window.script("return {left: screenX, top: screenY, width: outerWidth,"
                                            " bar: outerHeight - innerHeight, scale: devicePixelRatio};"));
    const double scale = place["scale"].get<double>();
    const app_tests::PixelBox box{static_cast<int>(place["left"].get<double>() * scale),
                                  static_cast<int>(place["top"].get<double>() * scale),
                                  static_cast<int>(std::min(place["width"].get<double>(), 240.0) * scale),
                                  static_cast<int>(place["bar"].get<double>() * scale)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const app_tests::Pixels screen = VV_TRY(app_tests::capture_x_screen(display, xauthority));
      const app_tests::DrawnContrast drawn = VV_TRY(app_tests::drawn_contrast(screen, box));
      if (app_tests::hex_of(drawn.ground) == ground || std::chrono::steady_clock::now() >= deadline) return drawn;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

// The name in a chat's rename field, selected so that what is typed next
// replaces it. (Ctrl+A typed by the driver would hold Ctrl down for the
// rest of its keys.)
constexpr const char* SELECT_THE_NAME = "document.querySelector('.thread-title-input').select(); return true;";

// The keyboard goes where the person types next whenever the element that
// had it goes away; and the turn's Markdown renders as a reader expects.
TEST_P(WindowLookGui, TheKeyboardGoesWhereThePersonTypesNext) {
  auto opened = open_sized_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-look"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                                        " !document.getElementById('composer').disabled;"));
  STEP(window.click("#composer"));

  // Ctrl+, takes the composer away: the settings' first field has the keys.
  STEP(window.script(press(",", "Comma", "ctrlKey")));
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  STEP(keys_in(window, "provider-openrouter"));
  // Save goes back to the chat, and to its composer.
  STEP(window.click("#save-settings"));
  STEP(window.wait_for("the chat screen", "return !!document.getElementById('composer');"));
  STEP(keys_in(window, "composer"));

  // A panel takes the keys (Alt+1); Alt+0 closes it and gives them back.
  STEP(window.script(press("1", "Digit1", "altKey")));
  STEP(window.wait_for("the file panel's focus", "return !!document.activeElement?.closest('#dock');"));
  STEP(window.script(press("0", "Digit0", "altKey")));
  STEP(window.wait_for("the dock closed", "return !document.querySelector('#dock .dock-body');"));
  STEP(keys_in(window, "composer"));

  // Send is clicked and gives way to Stop; when the turn ends the composer
  // has the keys for the next message.
  model_.push(app_tests::speech(MARKDOWN_REPLY));
  STEP(window.type("#composer", "What does the greeting say?"));
  STEP(window.click("#send"));
  STEP(window.wait_for("the turn", app_tests::last_turn_ended()));
  STEP(keys_in(window, "composer"));
  shot(window, "01-markdown-turn");

  // Stop, clicked, has the keyboard and goes with the turn it stopped: the
  // composer takes the keyboard back.
  model_.push(support::FakeModelServer::Reply::sse({app_tests::text_chunk("Working")}, false)
                  .then_delay(std::chrono::seconds(3))
                  .then_bytes("data: " + support::chunk_event(Json::object(), "stop").dump() + "\n\ndata: [DONE]\n\n"));
  STEP(window.type("#composer", "Take your time"));
  STEP(window.click("#send"));
  STEP(window.wait_for("the Stop button", "return !!document.getElementById('stop-turn');"));
  STEP(window.click("#stop-turn"));
  STEP(window.wait_for("the stopped turn", app_tests::last_turn_ended()));
  STEP(keys_in(window, "composer"));

  auto rendered = window.script(
      "const m = document.querySelector('.turn .markdown');"
      "const px = (e, p) => e ? parseFloat(getComputedStyle(e)[p]) : -1;"
      "return {h2: px(m.querySelector('h2'), 'fontSize'), body: px(m.querySelector('p'), 'fontSize'),"
      " cell: px(m.querySelector('td'), 'borderTopWidth'), quote: px(m.querySelector('blockquote'), 'borderLeftWidth'),"
      " numbers: m.querySelector('.line-numbers')?.textContent ?? null,"
      " code: m.querySelector('pre code')?.textContent ?? null, offset: " + number_offset("m") + "};");
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_GT((*rendered)["h2"].get<double>(), (*rendered)["body"].get<double>() * 1.15) << rendered->dump();
  EXPECT_GE((*rendered)["cell"].get<double>(), 1) << rendered->dump();
  EXPECT_GE((*rendered)["quote"].get<double>(), 2) << rendered->dump();
  EXPECT_EQ((*rendered)["numbers"], "40\n41") << rendered->dump();
  EXPECT_EQ((*rendered)["code"], "hello\nthere") << rendered->dump();
  // Each number stands level with its line.
  EXPECT_LT((*rendered)["offset"].get<double>(), 2) << rendered->dump();

  // The file viewer numbers the file's lines.
  STEP(window.script(press("1", "Digit1", "altKey")));
  STEP(window.wait_for("the tree", "return !!document.querySelector('#file-tree [data-path=\"/src\"]');"));
  STEP(window.click("#file-tree [data-path=\"/src\"]"));
  STEP(window.wait_for("the file", "return !!document.querySelector('#file-tree [data-path=\"/src/greeting.txt\"]');"));
  STEP(window.click("#file-tree [data-path=\"/src/greeting.txt\"]"));
  auto numbered = window.wait_for("the numbered file", "return document.querySelector('#file-viewer .line-numbers')?.textContent;");
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(*numbered, "1");
  auto level = window.script("return " + number_offset("document.getElementById('file-viewer')") + ";");
  ASSERT_TRUE(level) << level.error();
  EXPECT_LT(level->get<double>(), 2);
  shot(window, "02-file-viewer");

  // One key reaches the composer from anywhere, and the help lists it.
  STEP(window.script(press("/", "Slash", "ctrlKey")));
  auto listed = window.wait_for("the help screen", "return [...document.querySelectorAll('#help dt')]"
                                                   ".find(dt => dt.textContent === 'Ctrl+L')?.nextElementSibling?.textContent;");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, "go to the message field");
  struct Place {
    const char* name;
    std::string show;  // a script that brings the place up, or empty
    std::string css;   // where the keys are pressed
  };
  const std::vector<Place> places = {
      {"help", "", "#open-help"},
      {"a panel", "const t = document.getElementById('dock-files'); if (!t.classList.contains('active')) t.click(); return true;",
       "#file-tree [data-path=\"/src\"]"},
      {"the sidebar", "", "#threads .item.active"},
      {"settings", press(",", "Comma", "ctrlKey"), "#provider-openrouter"},
  };
  for (const Place& place : places) {
    if (!place.show.empty()) STEP(window.script(place.show));
    STEP(window.wait_for(place.name, "return !!document.querySelector(" + app_tests::js(place.css) + ");"));
    STEP(window.type(place.css, "\xEE\x80\x89l\xEE\x80\x80"));  // Ctrl+L
    STEP(keys_in(window, "composer"));
  }
  // The last place's key switched the screen back to the chat; the window
  // settles (the web view takes the keyboard back for the chat's screen)
  // before the person goes on to the sidebar.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  STEP(keys_in(window, "composer"));

  // A control that goes away with the keyboard on it hands the keyboard on
  // to where the person works next. Renaming the chat in use: its row.
  STEP(window.click("#threads .thread-rename"));
  STEP(keys_at(window, ".thread-title-input"));
  STEP(window.script(SELECT_THE_NAME));
  STEP(window.type(".thread-title-input", "Greeting notes"));
  STEP(window.click(".thread-rename-save"));
  STEP(window.wait_for("the new name", "return !!document.querySelector('#threads .item.active')?.textContent.includes('Greeting notes');"));
  STEP(keys_at(window, "#threads .item.active"));
  shot(window, "03-after-rename");

  // Renaming another chat, saved with Enter: the keyboard stays on that
  // chat's row, not on the chat in use.
  STEP(window.click("#new-chat"));
  STEP(window.wait_for("two chats", "return document.querySelectorAll('#threads [data-thread-id]').length === 2 &&"
                                    " !document.querySelector('#threads .item.active')?.textContent.includes('Greeting notes');"));
  STEP(keys_in(window, "composer"));
  const std::string renamed = "#threads [data-thread-id]:not(.active)";
  STEP(window.script("document.querySelector(" + app_tests::js(renamed) + ").focus(); return true;"));
  STEP(window.click("#threads .thread-row:has(.item:not(.active)) .thread-rename"));
  STEP(window.script(SELECT_THE_NAME));
  STEP(window.type(".thread-title-input", "Greeting review\xEE\x80\x87"));
  STEP(window.wait_for("the other name", "return !!document.querySelector(" + app_tests::js(renamed) +
                                             ")?.textContent.includes('Greeting review');"));
  STEP(keys_at(window, renamed));

  // Deleting the chat in use, once confirmed: the chat that comes up in its
  // place, whose composer takes the keyboard as any chat that comes up does.
  STEP(window.click("#threads .thread-row:has(.item.active) .thread-delete"));
  STEP(window.click(".thread-delete-confirm"));
  STEP(window.wait_for("one chat", "return document.querySelectorAll('#threads [data-thread-id]').length === 1;"));
  STEP(keys_in(window, "composer"));
  shot(window, "04-after-deleting-the-chat-in-use");

  // Deleting another chat: the keyboard stays in the list, on the chat in use.
  STEP(window.click("#new-chat"));
  STEP(window.wait_for("two chats again", "return document.querySelectorAll('#threads [data-thread-id]').length === 2;"));
  STEP(keys_in(window, "composer"));
  STEP(window.script("document.querySelector(" + app_tests::js(renamed) + ").focus(); return true;"));
  STEP(window.click("#threads .thread-row:has(.item:not(.active)) .thread-delete"));
  STEP(window.click(".thread-delete-confirm"));
  STEP(window.wait_for("one chat again", "return document.querySelectorAll('#threads [data-thread-id]').length === 1;"));
  STEP(keys_at(window, "#threads [data-thread-id].active"));
  shot(window, "05-after-deleting-another-chat");

  // A snippet saved: the new snippet's field again, for the next one; a
  // snippet deleted: the panel's first field.
  STEP(window.script(press("4", "Digit4", "altKey")));
  STEP(window.wait_for("the snippets panel", "return !!document.getElementById('snippet-content');"));
  STEP(window.type("#snippet-content", "git status --short"));
  STEP(window.click("#snippet-save"));
  STEP(window.wait_for("the snippet", "return document.querySelectorAll('#snippets .snippet').length === 1;"));
  STEP(keys_in(window, "snippet-content"));
  shot(window, "06-after-snippet-save");
  // Delete asks first; the keyboard follows the person through the question.
  STEP(window.click("#snippets .snippet-delete"));
  STEP(window.wait_for("the delete question", "return !!document.querySelector('#snippets .snippet-delete-confirm');"));
  STEP(window.click("#snippets .snippet-delete-confirm"));
  STEP(window.wait_for("no snippet", "return document.querySelectorAll('#snippets .snippet').length === 0;"));
  STEP(keys_in(window, "snippet-search"));
  shot(window, "07-after-snippet-delete");

  // View > Go to Message sends the window's event, as the shell does for a
  // menu item: the keyboard goes from the panel to the composer.
  STEP(window.script("window.__VUDOVOVEVIZ_EMIT__('virelo://focus-composer', null); return true;"));
  STEP(keys_in(window, "composer"));
}

// An answer with highlighted code: a comment, keywords, a built-in, a
// function, a string, and a tag's name.
constexpr const char* CODE_REPLY =
    "```js\n// say it once\nconst count = parseInt(\"4\");\nconsole.log(count);\n```\n\n"
    "```html\n<p class=\"note\">hello</p>\n```\n";

// Each text that must be among those the pixel check read on a screen.
struct MustRead {
  const char* screen;  // "chat" or a panel's name
  std::vector<std::string> texts;
};

// Every screen (chat with a Markdown turn and highlighted code, settings,
// help, each panel, a running turn) in both looks: no text below its
// contrast threshold, reckoned from the computed styles and, for the texts
// those cannot speak for (placeholders, highlighted code, the terminal's
// colours), from the screenshot's pixels.
TEST_P(WindowLookGui, EveryScreenReadsInBothLooks) {
  auto opened = open_sized_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-look"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  model_.push(app_tests::speech(std::string(MARKDOWN_REPLY) + "\n" + CODE_REPLY));
  STEP(window.type("#composer", "What does the greeting say?"));
  STEP(window.click("#send"));
  STEP(window.wait_for("the turn", app_tests::last_turn_ended()));
  STEP(window.wait_for("the highlighted code", "return !!document.querySelector('.turn pre code .hljs-keyword');"));

  struct Screen {
    const char* name;
    std::string show;  // a script that brings it up
  };
  const std::vector<Screen> screens = {
      {"chat", "document.getElementById('open-chat').click(); return true;"},
      {"settings", "document.getElementById('open-settings').click(); return true;"},
      {"help", "document.getElementById('open-help').click(); return true;"},
  };
  const std::vector<std::string> panels = {"files", "review", "terminal", "snippets", "index", "running", "jobs"};
  // The texts the old colours left below 4.5:1, each of which the pixel
  // check must find on its screen.
  const std::vector<MustRead> must_read = {
      {"chat",
       {"textarea#composer::placeholder", "span.hljs-keyword", "span.hljs-built_in", "span.hljs-comment",
        "span.hljs-name"}},
      {"snippets", {"input#snippet-search::placeholder", "textarea#snippet-content::placeholder"}},
      {"terminal", {".xterm-fg-1 \"red\"", ".xterm-fg-4 \"blue\""}},
  };
  // Reads the screen's texts from its pixels: each must reach its
  // threshold, and those named for it must be among them. In the light look
  // the colours this window drew before are put back once, and the same
  // check must find them short.
  const auto read_pixels = [&](const std::string& look, const std::string& screen) {
    auto drawn = drawn_texts(window, look + "-" + screen + "-pixels");
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(unreadable(*drawn), std::vector<std::string>()) << look << " " << screen;
    const auto wanted = std::find_if(must_read.begin(), must_read.end(), [&](const MustRead& m) { return m.screen == screen; });
    if (wanted == must_read.end()) return;
    for (const std::string& text : wanted->texts) EXPECT_FALSE(named(*drawn, text).empty()) << text << " on " << screen;
    if (look != "light") return;
    STEP(window.script(old_colours(false)));
    auto old = drawn_texts(window, look + "-" + screen + "-old-colours");
    STEP(window.script(old_colours(true)));
    ASSERT_TRUE(old) << old.error();
    for (const std::string& text : wanted->texts) {
      if (text.find("::placeholder") == std::string::npos && text.find("built_in") == std::string::npos &&
          text.find("xterm") == std::string::npos) {
        continue;
      }
      for (const DrawnText& found : named(*old, text)) EXPECT_FALSE(reads(found)) << found.name << " in the old colours";
      EXPECT_FALSE(named(*old, text).empty()) << text << " in the old colours";
    }
  };

  // The window's menu bar, above the page, takes the page's ground in the
  // look the person chooses, and its labels read on it.
  STEP(window.script(screens[1].show));
  for (const char* look : {"light", "dark"}) {
    STEP(window.click(std::string("#look-") + look));
    auto ground = window.wait_for("the page's ground", std::string("return document.documentElement.dataset.look === '") +
                                                           look + "' && getComputedStyle(document.documentElement)"
                                                           ".getPropertyValue('--bg').trim();");
    ASSERT_TRUE(ground) << ground.error();
    auto bar = menu_bar(window, ground->get<std::string>());
    ASSERT_TRUE(bar) << bar.error();
    EXPECT_EQ(app_tests::hex_of(bar->ground), ground->get<std::string>()) << look << " menu bar";
    EXPECT_GE(bar->ratio, 4.5) << look << " menu bar: " << app_tests::hex_of(bar->text) << " on "
                               << app_tests::hex_of(bar->ground);
    std::ofstream(artefacts_ / "drawn-contrast.txt", std::ios::app)
        << look << "-menu-bar\n  " << ratio_text(bar->ratio) << "  " << app_tests::hex_of(bar->text) << " on "
        << app_tests::hex_of(bar->ground) << "  the window's menu bar\n";
  }
  STEP(window.click("#look-system"));

  for (const char* look : {"light", "dark"}) {
    STEP(window.script(std::string("document.documentElement.dataset.look = '") + look + "'; return true;"));
    for (const Screen& screen : screens) {
      STEP(window.script(screen.show));
      STEP(window.wait_for(screen.name, std::string("return !!document.querySelector('main #") + screen.name +
                                            (std::string(screen.name) == "chat" ? "-columns" : "") + "');"));
      auto low = window.script(LOW_CONTRAST_TEXTS);
      ASSERT_TRUE(low) << low.error();
      shot(window, std::string(look) + "-" + screen.name);
      EXPECT_EQ(*low, Json::array()) << look << " " << screen.name;
      read_pixels(look, screen.name);
    }
    STEP(window.script(screens[0].show));
    for (const std::string& panel : panels) {
      STEP(window.script("const t = document.getElementById('dock-" + panel + "');"
                         " if (!t.classList.contains('active')) t.click(); return true;"));
      STEP(window.wait_for(panel, "return document.getElementById('dock-" + panel +
                                      "').classList.contains('active') && !!document.querySelector('#dock .dock-body');"));
      if (panel == "terminal") {
        // The person's own shell prints a red word and a blue one.
        if (std::string(look) == "light") {
          STEP(window.click("#new-terminal"));
          STEP(window.wait_for("the prompt", "return (document.querySelector('.xterm-rows')?.textContent ?? '').trim() !== '';",
                               std::chrono::seconds(30)));
          STEP(window.type(".xterm-helper-textarea", std::string("printf '\\033[31mred\\033[34mblue\\033[0m\\n'") + "\xEE\x80\x87"));
        }
        STEP(window.wait_for("the red and blue words",
                             "const runs = [...document.querySelectorAll('.xterm-rows span')];"
                             "return runs.some(s => s.textContent === 'red' && s.classList.contains('xterm-fg-1')) &&"
                             " runs.some(s => s.textContent === 'blue' && s.classList.contains('xterm-fg-4'));"));
        // The keyboard leaves the screen, so that its cursor is drawn as a
        // box beside the prompt and not over a word.
        STEP(window.script("document.activeElement?.blur(); return true;"));
      }
      auto low = window.script(LOW_CONTRAST_TEXTS);
      ASSERT_TRUE(low) << low.error();
      shot(window, std::string(look) + "-panel-" + panel);
      EXPECT_EQ(*low, Json::array()) << look << " " << panel << " panel";
      read_pixels(look, panel);
    }
    // A turn that runs shows its Stop button.
    model_.push(support::FakeModelServer::Reply::sse({app_tests::text_chunk("Working")}, false)
                    .then_delay(std::chrono::seconds(3))
                    .then_bytes("data: " + support::chunk_event(Json::object(), "stop").dump() + "\n\ndata: [DONE]\n\n"));
    STEP(window.type("#composer", "Take your time"));
    STEP(window.click("#send"));
    STEP(window.wait_for("the Stop button", "return !!document.getElementById('stop-turn');"));
    auto low = window.script(LOW_CONTRAST_TEXTS);
    ASSERT_TRUE(low) << low.error();
    shot(window, std::string(look) + "-running-turn");
    EXPECT_EQ(*low, Json::array()) << look << " running turn";
    STEP(window.click("#stop-turn"));
    STEP(window.wait_for("the stopped turn", app_tests::last_turn_ended()));
  }
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, WindowLookGui,
                         ::testing::Values(window_fit_gui::Size{"1024x640", "1024x640", ""},
                                           window_fit_gui::Size{"1440x900", "1440x900", ""},
                                           window_fit_gui::Size{"1280x720-scale-2", "2560x1440", "2"}),
                         [](const ::testing::TestParamInfo<window_fit_gui::Size>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace window_look_gui
