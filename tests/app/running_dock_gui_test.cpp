// The Running panel of the real window on a small screen, against turns the
// window did not start itself: a oneshot from the command-line client shows
// there within a second of its start and stays until it ends, every time.
// Screenshots go to test-artefacts/running-dock/ in the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/process/run.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace running_dock_gui {

namespace fs = std::filesystem;
using app_tests::js;
using app_tests::speech;
using app_tests::tool_call;
using app_tests::WebDriverSession;
using platform::Json;

// Each change of the Running panel's list, as the person would have seen it,
// with the page's wall clock (the test's clock too: one machine).
constexpr const char* WATCH_DOCK =
    "window.__dock = [];"
    "const read = () => [...document.querySelectorAll('#running [data-chat-id]')].map(e => e.dataset.chatId);"
    "const note = () => { const ids = read(); const last = window.__dock[window.__dock.length - 1];"
    "  if (!last || last.ids.join() !== ids.join()) window.__dock.push({t: Date.now(), ids}); };"
    "note();"
    "new MutationObserver(note).observe(document.getElementById('dock'), {subtree: true, childList: true});"
    "return true;";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RunningDockGui : public app_tests::GreetingWindowTest {
 protected:
  RunningDockGui() : GreetingWindowTest("vv-running-dock", "running-dock") {}

  // `vudovoveviz <args>` as a terminal runs it, with no display of its own.
  platform::process::Output run_client(std::vector<std::string> args) {
    platform::process::Command command((app_tests::probe_program().parent_path() / "vudovoveviz").string());
    command.args(std::move(args)).env_remove("DISPLAY").env_remove("WAYLAND_DISPLAY");
    for (const auto& [key, value] : environment()) command.env(key, value);
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto output = platform::process::run(command, options);
    EXPECT_TRUE(output) << (output ? "" : output.error());
    return output ? *output : platform::process::Output{};
  }

  static bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
  }
};

TEST_F(RunningDockGui, EveryOneshotOfTheClientIsListedFromItsStartUntilItsEnd) {
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-running-dock"));
  STEP(window.click("#dock-running"));
  STEP(window.wait_for("the Running panel", "return !!document.getElementById('running');"));
  STEP(window.script(WATCH_DOCK));

  // A turn's start races the snapshot the window reads when the client's
  // chat is seated in it; enough turns that a lost race shows.
  constexpr int TURNS = 12;
  for (int i = 0; i < TURNS; ++i) {
    SCOPED_TRACE("oneshot " + std::to_string(i));
    const std::string begun = "begun-" + std::to_string(i);
    const std::string go = "go-" + std::to_string(i);
    model_.push(tool_call("Waiting.", "call_" + std::to_string(i), "terminal_run",
                          Json{{"command", "touch " + begun + "; while [ ! -e " + go + " ]; do sleep 0.02; done"}}));
    model_.push(speech("Done " + std::to_string(i) + "."));
    STEP(window.script("window.__dock.length = 0; return true;"));
    auto client = std::async(std::launch::async, [&] { return run_client({"oneshot", "-f", workspace_.string(), "Wait"}); });
    ASSERT_TRUE(wait_for_file(workspace_ / begun, std::chrono::seconds(30))) << "the oneshot's command never ran";
    const std::int64_t running_at = now_ms();
    // Listed within a second, and still listed a moment later.
    auto listed = window.wait_for("the oneshot in the Running panel",
                                  "const ids = [...document.querySelectorAll('#running [data-chat-id]')]"
                                  ".map(e => e.dataset.chatId); return ids.length === 1 ? ids[0] : null;",
                                  std::chrono::seconds(1));
    if (!listed) {
      auto seen = window.script("return window.__dock;");
      FAIL() << listed.error() << "; the panel's changes since the client started, its command running at "
             << running_at << ": " << (seen ? seen->dump() : seen.error()) << describe_page();
    }
    if (i == 0) shot(window, "01-oneshot-running");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t ending_at = now_ms();
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / go, ""));
    const auto answered = client.get();
    ASSERT_EQ(answered.status.code(), 0) << answered.out << answered.err;
    STEP(window.wait_for("the ended oneshot gone from the panel",
                         "return document.querySelectorAll('#running [data-chat-id]').length === 0"
                         " && document.getElementById('running').textContent.includes('No turn is running.');"));
    // From its first showing until the command was let go, the panel never
    // went without it.
    auto seen = window.script("return window.__dock;");
    ASSERT_TRUE(seen) << seen.error();
    bool shown = false;
    for (const Json& change : *seen) {
      const auto ids = change["ids"].get<std::vector<std::string>>();
      const bool has = std::find(ids.begin(), ids.end(), listed->get<std::string>()) != ids.end();
      const std::int64_t at = change["t"].get<std::int64_t>();
      if (has) shown = true;
      if (shown && !has && at < ending_at) {
        ADD_FAILURE() << "the panel dropped the running oneshot " << (at - running_at)
                      << " ms after its command ran: " << seen->dump();
        break;
      }
    }
    EXPECT_TRUE(shown) << seen->dump();
  }
  shot(window, "02-all-ended");
  window.stop();
}

}  // namespace running_dock_gui
