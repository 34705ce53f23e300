// What a large folder costs the first answer in the real window: the time
// from the person's Enter to the model's first request, for a message sent
// the moment the folder opens (its index build still running) and for one
// sent once the Index panel reads the build done, and for the first message
// of a program started again once the index is on disk. A measurement, not
// a check of behaviour: it runs only when VV_FIRST_REQUEST_FOLDER names the
// folder, and prints one line per run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs/fs.hpp"
#include "window_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using support::FakeModelServer;
using Clock = std::chrono::steady_clock;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key
// A build of 100,000 files takes tens of seconds on a loaded machine.
constexpr std::chrono::seconds BUILD_LIMIT{240};

class FirstRequestAfterOpen : public app_tests::GreetingWindowTest {
 protected:
  FirstRequestAfterOpen() : GreetingWindowTest("vv-first-request", "first-request") {}

  // The turn's requests are answered at once; the first one to arrive after
  // `since` is noted.
  void answer_turns() {
    model_.on(
        [this, turn = FakeModelServer::streamed_with_tools()](const FakeModelServer::Request& request) {
          if (!turn(request)) return false;
          std::lock_guard lock(mutex_);
          if (!arrived_ && since_) arrived_ = Clock::now();
          return true;
        },
        app_tests::speech("Done."));
  }

  void start_watch() {
    std::lock_guard lock(mutex_);
    since_ = Clock::now();
    arrived_.reset();
  }

  // Milliseconds from the watch's start to the first request, or -1.
  double first_request_ms() {
    std::lock_guard lock(mutex_);
    if (!since_ || !arrived_) return -1;
    return std::chrono::duration<double, std::milli>(*arrived_ - *since_).count();
  }

  // The folder opened, its chat shown and the index built (or found current).
  platform::Result<void> open_folder_indexed(WebDriverSession& window, const std::string& folder) {
    VV_TRY(window.type("#folder-path", folder));
    VV_TRY(window.click("#open-path"));
    VV_TRY(window.wait_for("the folder's chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0"
                                                " && !!document.getElementById('send');"));
    VV_TRY(wait_index_done(window));
    return {};
  }

  static platform::Result<void> wait_index_done(WebDriverSession& window) {
    VV_TRY(window.click("#dock-index"));
    VV_TRY(window.wait_for("the index done",
                           "return document.getElementById('index-panel').dataset.state === 'done';", BUILD_LIMIT));
    return {};
  }

  // Sends `text` and waits for its turn's end; the milliseconds from Enter to
  // the turn's first model request.
  platform::Result<double> send_timed(WebDriverSession& window, const std::string& text) {
    const int turns_before = VV_TRY(window.script("return document.querySelectorAll('.turn').length;")).get<int>();
    start_watch();
    VV_TRY(window.type("#composer", text + ENTER));
    VV_TRY(window.wait_for("the turn's end",
                           "if (document.querySelectorAll('.turn').length <= " + std::to_string(turns_before) +
                               ") return null;" + app_tests::last_turn_ended(),
                           BUILD_LIMIT));
    return first_request_ms();
  }

  std::mutex mutex_;
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> arrived_;
};

TEST_F(FirstRequestAfterOpen, SendToFirstModelRequestWhileBuildingAndAfter) {
  const char* folder = std::getenv("VV_FIRST_REQUEST_FOLDER");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "VV_FIRST_REQUEST_FOLDER names no folder";
  answer_turns();
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-first"));

  STEP(window.type("#folder-path", std::string(folder)));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the folder's chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0"
                                            " && !!document.getElementById('send');"));
  // Sent at once: the turn waits on the build the open started.
  start_watch();
  STEP(window.type("#composer", std::string("Where is main defined?") + ENTER));
  STEP(window.wait_for("the first turn's end", app_tests::last_turn_ended(), BUILD_LIMIT));
  const double while_building_ms = first_request_ms();
  shot(window, "01-first-turn");

  STEP(window.click("#dock-index"));
  STEP(window.wait_for("the index done", "return document.getElementById('index-panel').dataset.state === 'done';",
                       BUILD_LIMIT));
  const int turns_before = window.script("return document.querySelectorAll('.turn').length;")->get<int>();
  start_watch();
  STEP(window.type("#composer", std::string("And where is it called?") + ENTER));
  STEP(window.wait_for("the second turn's end",
                       "if (document.querySelectorAll('.turn').length <= " + std::to_string(turns_before) +
                           ") return null;" + app_tests::last_turn_ended(),
                       BUILD_LIMIT));
  const double after_build_ms = first_request_ms();
  shot(window, "02-second-turn");
  std::printf("first-request folder=%s sent_while_building_ms=%.0f sent_after_build_ms=%.0f\n", folder,
              while_building_ms, after_build_ms);
  std::fflush(stdout);
}

// A program started again on a folder whose index is on disk: the first
// message of its restored chat, then a second one.
TEST_F(FirstRequestAfterOpen, SendToFirstModelRequestInAProgramStartedAgain) {
  const char* folder = std::getenv("VV_FIRST_REQUEST_FOLDER");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "VV_FIRST_REQUEST_FOLDER names no folder";
  answer_turns();
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-first"));
    STEP(open_folder_indexed(window, folder));
    shown_ = nullptr;
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(60)));
    window.stop();
  }
  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(again.wait_for("the folder's chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0"
                                           " && !!document.getElementById('send');"));
  auto fresh_ms = send_timed(again, "Where is main defined?");
  STEP(fresh_ms);
  shot(again, "01-fresh-first-turn");
  auto next_ms = send_timed(again, "And where is it called?");
  STEP(next_ms);
  shot(again, "02-fresh-second-turn");
  std::printf("first-request folder=%s fresh_first_ms=%.0f fresh_second_ms=%.0f\n", folder, *fresh_ms, *next_ms);
  std::fflush(stdout);
}

}  // namespace
