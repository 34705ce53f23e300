// What a large folder costs the first answer in the real window: the time
// from the person's Enter to the model's first request, for a message sent
// the moment the folder opens (its index build still running) and for one
// sent once the Index panel reads the build done. A measurement, not a check
// of behaviour: it runs only when VV_FIRST_REQUEST_FOLDER names the folder,
// and prints one line per message.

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

}  // namespace
