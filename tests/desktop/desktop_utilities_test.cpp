#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop/utility_commands.hpp"
#include "desktop/audio.hpp"
#include "desktop/folder_chooser.hpp"
#include "app_shell/command_table.hpp"
#include "support/headless_window_shell.hpp"
#include "app_shell/managed_state.hpp"
#include "support/lanes_fixture.hpp"
#include "platform/runtime/one_shot.hpp"

namespace {

// Answers from a script and notes where and with what it was asked.
class ScriptedChooser : public desktop::FolderChooser {
 public:
  explicit ScriptedChooser(std::optional<std::string> answer) : answer_(std::move(answer)) {}

  std::optional<std::string> choose_folder(std::string_view window_label, std::string_view title) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(window_label), std::string(title), std::this_thread::get_id()});
    return answer_;
  }

  struct Call {
    std::string window_label;
    std::string title;
    std::thread::id thread;
  };
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::optional<std::string> answer_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class PickFolderTest : public ::testing::Test {
 protected:
  app_shell::AppHandle app_with(std::shared_ptr<ScriptedChooser> chooser) {
    auto state = std::make_shared<app_shell::ManagedState>();
    if (chooser) state->manage<desktop::FolderChooser>(chooser);
    return app_shell::AppHandle(shell_, state);
  }

  std::thread::id main_thread() {
    return *app_shell::run_on_main(*shell_, [] { return std::this_thread::get_id(); });
  }

  std::shared_ptr<support::HeadlessWindowShell> shell_ = std::make_shared<support::HeadlessWindowShell>();
};

TEST_F(PickFolderTest, AWorkerAndTheUiThreadGetTheSameDialogOnTheUiThread) {
  auto chooser = std::make_shared<ScriptedChooser>("/home/u/project");
  auto app = app_with(chooser);

  desktop::PickResult from_worker;
  std::thread([&] { from_worker = desktop::pick_folder(app, "main", desktop::CHAT_FOLDER_TITLE); }).join();
  auto from_ui = *app_shell::run_on_main(*shell_, [&] {
    return desktop::pick_folder(app, "main", desktop::CHAT_FOLDER_TITLE);
  });

  ASSERT_TRUE(from_worker);
  ASSERT_TRUE(from_ui);
  EXPECT_EQ(*from_worker, "/home/u/project");
  EXPECT_EQ(*from_ui, "/home/u/project");
  auto calls = chooser->calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.title, "Choose folder for this chat");
    EXPECT_EQ(call.thread, main_thread());
  }
}

TEST_F(PickFolderTest, ACancelledDialogGivesNoPathAndNoError) {
  auto app = app_with(std::make_shared<ScriptedChooser>(std::nullopt));
  auto result = desktop::pick_folder(app, "main", desktop::OPEN_WORKSPACE_TITLE);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
}

class DesktopUtilityCommandsTest : public lanes_test::LanesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::register_desktop_utility_commands(table_));
    state_->manage(std::make_shared<desktop::NativeAudioRegistry>());
  }

  app_shell::CommandReply call(std::string_view name, platform::Json args) {
    const auto* entry = table_.find(name);
    if (entry == nullptr) return platform::fail("not registered");
    return entry->body(args, app_shell::CommandContext{app_shell::AppHandle(shell_, state_), "main"});
  }

  app_shell::CommandTable table_;
  std::shared_ptr<app_shell::ManagedState> state_ = std::make_shared<app_shell::ManagedState>();
};

TEST_F(DesktopUtilityCommandsTest, AudioCommandsAnswerTheirFixedReplies) {
  const std::string refusal = "Native desktop audio is not available on this platform.";
  EXPECT_EQ(call("virelo_native_audio_start_recording", {{"apiKey", "k"}, {"model", "m"}}).error(), refusal);
  EXPECT_EQ(call("virelo_native_audio_claim_chunk", {{"sessionId", "s"}, {"sequence", 3}}).error(), refusal);
  EXPECT_EQ(call("virelo_native_audio_stop_recording", {{"sessionId", "s"}}).error(), refusal);
  auto aborted = call("virelo_native_audio_abort_recording", {{"sessionId", "anything"}});
  ASSERT_TRUE(aborted);
  EXPECT_TRUE(aborted->is_null());
}

TEST_F(DesktopUtilityCommandsTest, ABadSequenceIsAnArgumentErrorNotTheFixedText) {
  for (const platform::Json& sequence : {platform::Json(-1), platform::Json(1.5)}) {
    auto reply = call("virelo_native_audio_claim_chunk", {{"sessionId", "s"}, {"sequence", sequence}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("invalid args `sequence` for command `virelo_native_audio_claim_chunk`: "))
        << reply.error();
  }
}

TEST_F(DesktopUtilityCommandsTest, ClipboardAnswersAnEmptyPathListAndNoImage) {
  auto reply = call("virelo_clipboard_fs_paths", platform::Json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ(platform::dump_compact(*reply), R"({"paths":[]})");
}

}  // namespace
