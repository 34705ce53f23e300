// What a large folder costs the first answer in the real window: the time
// from the person's Enter (the message typed before it, so the driver's
// typing is not counted) to the model's first request, on a generated tree
// of 100,000 files (generated_code_tree.hpp; VV_FIRST_REQUEST_FILES sets
// another count), with messages whose words the tree holds: common ones (in
// every file), a rare one (in four files) and none. A message sent the
// moment the folder opens (its index build still running); then, once the
// Index panel reads the build done, one message of each kind as a chat's
// next message; and a program started again on the built index, one of
// each kind as its first message (a fresh start for each). Prints one line
// per run. Runs under Xvfb with WebKitWebDriver, as the window tests do.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "generated_code_tree.hpp"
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
constexpr std::size_t GENERATED_FILES = 100000;

// A message of each kind of word: in every file, in a few, in none.
struct Message {
  const char* kind;
  std::string text;
};
const std::vector<Message>& messages() {
  static const std::vector<Message> MESSAGES = {
      {"common", "How does unit get its value from the table?"},
      {"rare", std::string("Where is the ") + bench::RARE_TREE_WORD + " kept?"},
      {"absent", "Why does qvzxwq call brrmpfl?"},
  };
  return MESSAGES;
}

// The tree, written once for the whole run.
const std::string& generated_folder() {
  static support::TempDir dir{"vv-first-request-tree"};
  static const std::string folder = [] {
    const char* count = std::getenv("VV_FIRST_REQUEST_FILES");
    const std::size_t files = count != nullptr && *count != '\0' ? std::stoul(count) : GENERATED_FILES;
    bench::write_generated_tree(dir.path() / "tree", files);
    return (dir.path() / "tree").string();
  }();
  return folder;
}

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

  // Types `text`, sends it and waits for its turn's end; the milliseconds
  // from the Enter to the turn's first model request.
  platform::Result<double> send_timed(WebDriverSession& window, const std::string& text) {
    const int turns_before = VV_TRY(window.script("return document.querySelectorAll('.turn').length;")).get<int>();
    VV_TRY(window.type("#composer", text));
    start_watch();
    VV_TRY(window.type("#composer", ENTER));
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
  const std::string& folder = generated_folder();
  answer_turns();
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-first"));

  STEP(window.type("#folder-path", folder));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the folder's chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0"
                                            " && !!document.getElementById('send');"));
  // Sent at once: the turn waits on the build the open started.
  STEP(window.type("#composer", messages()[0].text));
  start_watch();
  STEP(window.type("#composer", ENTER));
  STEP(window.wait_for("the first turn's end", app_tests::last_turn_ended(), BUILD_LIMIT));
  const double while_building_ms = first_request_ms();
  shot(window, "01-first-turn");
  std::printf("first-request folder=%s sent_while_building_ms=%.0f\n", folder.c_str(), while_building_ms);

  STEP(wait_index_done(window));
  for (const Message& message : messages()) {
    auto after_build_ms = send_timed(window, message.text);
    STEP(after_build_ms);
    shot(window, std::string("02-next-") + message.kind);
    std::printf("first-request folder=%s words=%s next_message_ms=%.0f\n", folder.c_str(), message.kind,
                *after_build_ms);
  }
  std::fflush(stdout);
}

// A program started again on a folder whose index is on disk: for each kind
// of words, a fresh start and the first message of its restored chat.
TEST_F(FirstRequestAfterOpen, SendToFirstModelRequestInAProgramStartedAgain) {
  const std::string& folder = generated_folder();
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
  for (const Message& message : messages()) {
    auto reopened = open_window();
    ASSERT_TRUE(reopened);
    WebDriverSession& again = *reopened;
    describe(again);
    STEP(again.wait_for("the folder's chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0"
                                             " && !!document.getElementById('send');"));
    auto fresh_ms = send_timed(again, message.text);
    STEP(fresh_ms);
    shot(again, std::string("03-fresh-") + message.kind);
    std::printf("first-request folder=%s words=%s fresh_first_ms=%.0f\n", folder.c_str(), message.kind, *fresh_ms);
    std::fflush(stdout);
    shown_ = nullptr;
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(60)));
    again.stop();
  }
}

}  // namespace
