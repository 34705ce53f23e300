// A remote client lists the start screen's recent workspaces through the
// program's own wiring: the gateway reads the same list the window shows,
// with folders that are gone pruned.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/recent_workspaces.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "workspace_windows/lifecycle/recent_workspaces.hpp"

namespace {

namespace fs = std::filesystem;

// Stands in for the folder dialog that manage_desktop_state is handed; every request gets nullopt,
// so a test run opens no chooser.
class RecentsNoChooser final : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view, std::string_view) override { return std::nullopt; }
};

// Both tests send this same command with an empty JSON object, so their different results come
// from how the app was set up, not from the request.
gateway::protocol::BrokerCommand list_recents_command() {
  return gateway::protocol::BrokerCommand{"m1", "list_recent_workspaces", std::nullopt, platform::Json::object()};
}

TEST(RemoteRecentWorkspaces, ListsTheWindowsRecentsWithGoneFoldersPruned) {
  support::TempHome home{"remote-recents"};
  auto app = support::RecordingApp::start(*app::build_command_table());
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<RecentsNoChooser>());
  lanes->attach_app(app.handle());

  const fs::path kept = home.root() / "kept";
  const fs::path gone = home.root() / "gone";
  fs::create_directories(kept);
  fs::create_directories(gone);
  ASSERT_TRUE(workspace_windows::lifecycle::remember_workspace(gone.string()));
  ASSERT_TRUE(workspace_windows::lifecycle::remember_workspace(kept.string()));
  // Deleted only after both folders were remembered, so the command meets an entry whose folder is
  // gone: two remembered, one expected back.
  fs::remove_all(gone);

  const auto result = gateway::commands::dispatch(app.handle(), list_recents_command());
  ASSERT_EQ(result.type, "done") << result.text;
  EXPECT_EQ(result.text, "recent workspaces");
  const platform::Json& recents = result.extra["recents"];
  // An ASSERT, because the checks below index recents[0] and need that entry to exist.
  ASSERT_EQ(recents.size(), 1u) << result.extra.dump();
  // Compared in canonical form, since the temporary home may be reached through a symbolic link
  // and the listed path is the resolved one.
  EXPECT_EQ(recents[0]["path"], fs::canonical(kept).string());
  EXPECT_EQ(recents[0]["name"], "kept");
  EXPECT_TRUE(recents[0]["openedAt"].is_number());
  (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false});
}

// Here neither manage_desktop_state nor attach_app runs, and the command must then answer with an
// error and its fixed text, not with an empty list that would look like no recents.
TEST(RemoteRecentWorkspaces, WithoutAReaderTheCommandSaysSo) {
  support::TempHome home{"remote-recents-none"};
  auto app = support::RecordingApp::start(*app::build_command_table());
  const auto result = gateway::commands::dispatch(app.handle(), list_recents_command());
  EXPECT_EQ(result.type, "error");
  EXPECT_EQ(result.text, gateway::commands::RECENT_WORKSPACES_UNAVAILABLE_TEXT);
}

}  // namespace
