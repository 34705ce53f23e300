// What opening a large folder costs the real window: the time from the
// person's Open to the tree's first level on screen, and the longest the
// window's thread went without answering while it loaded. A measurement, not
// a check of behaviour: it runs only when VV_TREE_OPEN_FOLDERS names the
// folders to open (separated by ":"), and prints one line per folder and
// the calls to the native side that came before its first level, and the
// longest the program held its own thread, as the program itself notes it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/fs/fs.hpp"
#include "window_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using app_tests::js;
using app_tests::WebDriverSession;
using platform::Json;

// How long one folder is watched after its Open: past the first level, so
// a stall that comes later still counts.
constexpr std::chrono::seconds TREE_WATCH_AFTER_FIRST_LEVEL{3};
constexpr std::chrono::seconds TREE_WATCH_LIMIT{90};

// The page notes when the Open is submitted and when the first row of a tree
// that is not the seed workspace's appears; it also notes its own longest
// gap between animation frames, and each call to the native side made in
// between, with its start and end, to show where the time to the first level
// goes. The bridge object is frozen, so the calls are seen on the message
// channel beneath it. Frames longer than two refreshes are kept with the
// calls answered during them, and the first level's element count, to tell
// which answer a long frame followed and how much of the page it drew.
constexpr const char* TREE_PAGE_PROBE =
    "const b = window.__treeBench = {opened: 0, first: 0, frameGap: 0, last: performance.now(), frames: [], answered: [],"
    "  treeElements: 0, pageElements: 0};"

    "document.querySelector('#open-path').closest('form').addEventListener('submit', () => {"
    "  b.opened = performance.now(); b.frameGap = 0; b.first = 0; b.calls = []; b.frames = []; }, {capture: true});"
    "const tick = (t) => { const gap = t - b.last;"
    "  if (b.opened) { b.frameGap = Math.max(b.frameGap, gap);"
    "    if (gap > 34 && b.frames.length < 40) b.frames.push([t - b.opened, gap, b.answered.join(',')]); }"
    "  b.answered = []; b.last = t;"
    "  requestAnimationFrame(tick); };"
    "requestAnimationFrame(tick);"
    "b.calls = []; const channel = window.webkit.messageHandlers.vudovoveviz; const post = channel.postMessage.bind(channel);"
    "channel.postMessage = (message) => { const at = performance.now(); const row = [message.cmd, at, 0];"
    "  if (b.opened && !b.first) b.calls.push(row);"
    "  const done = () => { row[2] = performance.now(); b.answered.push(message.cmd); };"
    "  const p = post(message); p.then(done, done); return p; };"
    "new MutationObserver(() => {"
    "  if (!b.opened || b.first) return;"
    "  const rows = document.querySelectorAll('#file-tree .tree-row');"
    "  if (!rows.length || document.querySelector('#file-tree [data-path=\"/seed.txt\"]')) return;"
    "  b.first = performance.now(); b.treeElements = document.querySelectorAll('#file-tree *').length;"
    "  b.pageElements = document.querySelectorAll('*').length;"
    "}).observe(document.body, {childList: true, subtree: true});"
    "return true;";

// The longest hold of the program's own thread noted in `gaps` after its
// first `from` bytes (lines "<epoch ms> <gap ms>"); 0 when none was noted.
long long longest_gap_since(const fs::path& gaps, std::uintmax_t from) {
  const std::string text = platform::fs::read_file(gaps).value_or("");
  std::istringstream lines(text.size() > from ? text.substr(from) : std::string());
  long long longest = 0;
  for (long long at = 0, gap = 0; lines >> at >> gap;) longest = std::max(longest, gap);
  return longest;
}

class TreeOpenStall : public app_tests::GreetingWindowTest {
 protected:
  TreeOpenStall() : GreetingWindowTest("vv-tree-open", "tree-open") {}
};

TEST_F(TreeOpenStall, FirstLevelAndLongestStallPerFolder) {
  const char* folders = std::getenv("VV_TREE_OPEN_FOLDERS");
  if (folders == nullptr || *folders == '\0') GTEST_SKIP() << "VV_TREE_OPEN_FOLDERS names no folder";
  // The program notes each time its own thread was held 20 ms or more.
  const fs::path gaps = home_.path() / "main-loop-gaps.txt";
  auto env = environment();
  env.emplace_back("VUDOVOVEVIZ_MAIN_LOOP_GAPS", gaps.string());
  auto opened = app_tests::open_ready_window(env);
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-tree"));

  const fs::path seed = home_.path() / "seed";
  fs::create_directories(seed);
  ASSERT_TRUE(platform::fs::write_file_atomic(seed / "seed.txt", "x\n"));
  STEP(window.type("#folder-path", seed.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the seed tree", "return !!document.querySelector('#file-tree [data-path=\"/seed.txt\"]');"));
  STEP(window.script(TREE_PAGE_PROBE));

  // The same polling with nothing opening: the gap the driver and the
  // machine's load give on their own, to read the figures against.
  {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    double idle_ms = 0;
    while (last - start < TREE_WATCH_AFTER_FIRST_LEVEL) {
      STEP(window.script("return window.__treeBench;"));
      const auto now = std::chrono::steady_clock::now();
      idle_ms = std::max(idle_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    std::printf("tree-open idle longest_window_thread_gap_ms=%.0f longest_main_loop_gap_ms=%lld\n", idle_ms,
                longest_gap_since(gaps, 0));
  }

  std::stringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    if (folder.empty()) continue;
    STEP(window.script("const i = document.querySelector('#folder-path');"
                       "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, " + js(folder) + ");"
                       "i.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
    const auto gaps_before = fs::exists(gaps) ? fs::file_size(gaps) : 0;
    STEP(window.click("#open-path"));
    // Each answer passes the window's thread: the longest wait between two
    // answers is the longest it was held.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    double longest_ms = 0;
    double longest_ended_ms = 0;
    std::optional<Clock::time_point> first_seen;
    Json probe;
    for (;;) {
      auto read = window.script("return window.__treeBench;");
      const auto now = Clock::now();
      const double gap_ms = std::chrono::duration<double, std::milli>(now - last).count();
      if (gap_ms > longest_ms) {
        longest_ms = gap_ms;
        longest_ended_ms = std::chrono::duration<double, std::milli>(now - start).count();
      }
      last = now;
      ASSERT_TRUE(read) << read.error();
      probe = *read;
      if (!first_seen && probe["first"].get<double>() > 0) first_seen = now;
      if (first_seen && now - *first_seen > TREE_WATCH_AFTER_FIRST_LEVEL) break;
      if (now - start > TREE_WATCH_LIMIT) break;
    }
    const double first_ms = probe["first"].get<double>() > 0
                                ? probe["first"].get<double>() - probe["opened"].get<double>()
                                : -1;
    std::printf("tree-open folder=%s first_level_ms=%.0f longest_window_thread_gap_ms=%.0f longest_frame_gap_ms=%.0f "
                "longest_main_loop_gap_ms=%lld\n",
                folder.c_str(), first_ms, longest_ms, probe["frameGap"].get<double>(),
                longest_gap_since(gaps, gaps_before));
    std::printf("  longest window gap ended at_ms=%.0f; first level: tree_elements=%d page_elements=%d\n",
                longest_ended_ms, probe["treeElements"].get<int>(), probe["pageElements"].get<int>());
    for (const auto& frame : probe["frames"]) {
      std::printf("  frame at_ms=%.0f gap_ms=%.0f answered=%s\n", frame[0].get<double>(), frame[1].get<double>(),
                  frame[2].get<std::string>().c_str());
    }
    for (const auto& row : probe["calls"]) {
      const double started = row[1].get<double>() - probe["opened"].get<double>();
      const double ended = row[2].get<double>();
      if (ended > 0) {
        std::printf("  call %s at_ms=%.0f took_ms=%.0f\n", row[0].get<std::string>().c_str(), started,
                    ended - row[1].get<double>());
      } else {
        std::printf("  call %s at_ms=%.0f unanswered\n", row[0].get<std::string>().c_str(), started);
      }
    }
    std::fflush(stdout);
    shot(window, fs::path(folder).filename().string());
    // The seed again, so the next folder's first row is its own.
    STEP(window.script("const i = document.querySelector('#folder-path');"
                       "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, " + js(seed.string()) + ");"
                       "i.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the seed tree again", "return !!document.querySelector('#file-tree [data-path=\"/seed.txt\"]');",
                         std::chrono::seconds(60)));
  }
}

}  // namespace
