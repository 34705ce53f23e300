#include "workspace_windows/menus/app_menu.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "support/brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "workspace_files/paths/texts.hpp"
#include "support/recording_window_shell.hpp"
#include "scripted_chooser.hpp"
#include "chat_lanes/lane_commands.hpp"

namespace {

using brain_test::Json;
namespace fs = std::filesystem;
namespace menu = workspace_windows::menus;

using brain_test::ScriptedChooser;

struct Activation {
  std::string errors;  // what the handler wrote to standard error
  std::vector<app_shell::ReceivedEvent> events;
};

// A recording application with a chat lane host, a scripted chooser and a
// dbus-send on PATH that notes its arguments, so that no file manager opens.
class AppMenuTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    const char* old = getenv("PATH");
    saved_path = old ? old : "";
    fs::create_directories(root_ / "bin");
    dbus_log = root_ / "dbus.log";
    const fs::path stub = root_ / "bin" / "dbus-send";
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << dbus_log.string()
                        << "'\n";
    ::chmod(stub.c_str(), 0755);
    setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(chat_lanes::register_chat_lane_commands(*table));
    app.emplace(support::RecordingApp::start(table));
    host = chat_lanes::ChatLaneHost::create();
    app->state->manage(host);
    host->attach_app(app->handle());
    app->state->manage<desktop::FolderChooser>(chooser);
    fs::create_directories(root_ / "project");
    project = fs::canonical(root_ / "project").string();
  }
  void TearDown() override {
    app->shell->settle();
    app.reset();
    host.reset();
    setenv("PATH", saved_path.c_str(), 1);
    BrainTest::TearDown();
  }

  // The window shell activates a menu item on its main thread.
  Activation activate(std::string_view id, const std::string& watched = "main") {
    app->shell->settle();
    const auto before = app->shell->events(watched).size();
    testing::internal::CaptureStderr();
    (void)app_shell::run_on_main(*app->shell, [&] { menu::handle_menu_event(app->handle(), id); });
    Activation seen{testing::internal::GetCapturedStderr(), {}};
    app->shell->settle();
    auto all = app->shell->events(watched);
    seen.events.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return seen;
  }

  // Leaves only a "runtime-trace" window, which is never a workspace window.
  void leave_no_workspace_window() {
    ASSERT_TRUE(app_shell::run_on_main(*app->shell, [&] {
                  return app->shell->create_window(workspace_windows::lifecycle::workspace_window_spec(
                      std::string(workspace_windows::lifecycle::RUNTIME_TRACE_LABEL)));
                }).value_or(platform::fail(std::string("not run"))));
    ASSERT_TRUE(app->shell->close_window("main"));
  }

  Json snapshot() {
    auto reply = app->shell->invoke("main", "virelo_chat_lane_snapshot");
    if (!reply) throw std::runtime_error(reply.error());
    return Json::parse(reply->text());
  }

  static std::vector<std::string> names(const std::vector<app_shell::ReceivedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
  }

  std::optional<support::RecordingApp> app;
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
  std::string project;
  std::string saved_path;
  fs::path dbus_log;
};

struct Broadcast {
  std::string_view id;
  std::string_view event;
};
const std::vector<Broadcast> BROADCASTS = {{menu::SET_API_KEYS_ID, menu::OPEN_API_KEYS_EVENT},
                                           {menu::ABOUT_ID, menu::OPEN_HELP_DOCS_EVENT},
                                           {menu::CHECK_FOR_UPDATES_ID, menu::CHECK_FOR_UPDATES_EVENT},
                                           {menu::ZOOM_IN_ID, menu::ZOOM_IN_EVENT},
                                           {menu::ZOOM_OUT_ID, menu::ZOOM_OUT_EVENT},
                                           {menu::ZOOM_RESET_ID, menu::ZOOM_RESET_EVENT}};

TEST_F(AppMenuTest, EventItemsReachEveryWindowWithANullPayload) {
  for (const auto& item : BROADCASTS) {
    auto seen = activate(item.id);
    EXPECT_EQ(seen.errors, "") << item.id;
    ASSERT_EQ(seen.events.size(), 1u) << item.id;
    EXPECT_EQ(seen.events[0].name, item.event);
    EXPECT_EQ(seen.events[0].payload, nullptr) << item.id;
  }
}

TEST_F(AppMenuTest, EventItemsNeedNoWorkspaceWindow) {
  leave_no_workspace_window();
  const std::string trace(workspace_windows::lifecycle::RUNTIME_TRACE_LABEL);
  for (const auto& item : BROADCASTS) {
    auto seen = activate(item.id, trace);
    EXPECT_EQ(seen.errors, "") << item.id;
    EXPECT_EQ(names(seen.events), std::vector<std::string>{std::string(item.event)}) << item.id;
  }
}

TEST_F(AppMenuTest, WindowItemsWithoutAWorkspaceWindowOnlySaySo) {
  leave_no_workspace_window();
  chooser->answer(project);
  struct Case {
    std::string_view id;
    std::string errors;
  };
  for (const auto& c : std::vector<Case>{{menu::NEW_CHAT_ID, "[desktop] new chat: no workspace window\n"},
                                         {menu::OPEN_FOLDER_ID, "[desktop] open folder: no workspace window\n"},
                                         {menu::NEW_SIDE_CHAT_ID, "[desktop] new side chat: no workspace window\n"},
                                         {menu::SPLIT_VIEW_ID, "[desktop] split view: no workspace window\n"},
                                         {menu::REVEAL_IN_FINDER_ID, ""}}) {
    auto seen = activate(c.id, std::string(workspace_windows::lifecycle::RUNTIME_TRACE_LABEL));
    EXPECT_EQ(seen.errors, c.errors) << c.id;
    EXPECT_TRUE(seen.events.empty()) << c.id << " " << names(seen.events).front();
  }
  EXPECT_TRUE(chooser->asked().empty());
  EXPECT_FALSE(fs::exists(dbus_log));
  for (const auto& label : {"main", "runtime-trace"}) {
    EXPECT_EQ(host->snapshot_for_window(label).seated_side, std::vector<std::string>{}) << label;
  }
}

TEST_F(AppMenuTest, NewChatWithoutADeskFolderAsksForOneAndOpenFolderSendsItToTheWindow) {
  chooser->answer(project);
  for (auto id : {menu::NEW_CHAT_ID, menu::OPEN_FOLDER_ID}) {
    auto seen = activate(id);
    EXPECT_EQ(seen.errors, "") << id;
    ASSERT_EQ(names(seen.events),
              std::vector<std::string>{std::string(workspace_windows::lifecycle::OPEN_WORKSPACE_EVENT)})
        << id;
    EXPECT_EQ(seen.events[0].payload, Json({{"active", true}, {"rootPath", project}, {"windowLabel", "main"}}));
  }
  EXPECT_EQ(chooser->asked(), (std::vector<std::string>{"main|Open Existing Workspace", "main|Open Existing Workspace"}));
}

TEST_F(AppMenuTest, AFailedWindowActionIsOneLineOnStandardError) {
  chooser->answer((root_ / "missing").string());
  struct Case {
    std::string_view id;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{menu::NEW_CHAT_ID, "[desktop] new chat failed: "},
                                         {menu::OPEN_FOLDER_ID, "[desktop] open folder failed: "}}) {
    auto seen = activate(c.id);
    EXPECT_EQ(seen.errors, c.prefix + std::string(workspace_files::paths::WORKSPACE_FOLDER_MISSING_TEXT) + "\n")
        << c.id;
    EXPECT_TRUE(seen.events.empty()) << c.id;
  }
}

TEST_F(AppMenuTest, NewSideChatSeatsOneChatInTheWindowsProjectFolder) {
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_bind", {{"request", {{"chatId", "thread-desk"}, {"folder", project}}}}));
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_set_desk", {{"request", {{"chatId", "thread-desk"}}}}));
  auto seen = activate(menu::NEW_SIDE_CHAT_ID);
  EXPECT_EQ(seen.errors, "");
  auto seated = snapshot()["seatedSide"];
  ASSERT_EQ(seated.size(), 1u);
  auto binding = host->supervisor()->binding(seated[0].get<std::string>());
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->main.folder, project);
}

TEST_F(AppMenuTest, RevealAnnouncesItselfThenShowsTheProjectFolder) {
  // No project folder yet: the event, and nothing to show.
  auto bare = activate(menu::REVEAL_IN_FINDER_ID);
  EXPECT_EQ(bare.errors, "");
  EXPECT_EQ(names(bare.events), std::vector<std::string>{std::string(menu::REVEAL_IN_FINDER_EVENT)});
  EXPECT_FALSE(fs::exists(dbus_log));

  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_bind", {{"request", {{"chatId", "thread-desk"}, {"folder", project}}}}));
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_set_desk", {{"request", {{"chatId", "thread-desk"}}}}));
  auto seen = activate(menu::REVEAL_IN_FINDER_ID);
  EXPECT_EQ(seen.errors, "");
  EXPECT_EQ(names(seen.events), std::vector<std::string>{std::string(menu::REVEAL_IN_FINDER_EVENT)});
  std::ifstream log(dbus_log);
  const std::string args((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(args.find("array:string:file://" + project), std::string::npos) << args;
}

TEST_F(AppMenuTest, SplitViewTwiceReturnsTheWindowToItsFirstLayout) {
  auto first = activate(menu::SPLIT_VIEW_ID);
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(snapshot()["layout"], "columns");
  EXPECT_EQ(snapshot()["columns"].size(), 2u);
  auto second = activate(menu::SPLIT_VIEW_ID);
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(snapshot()["layout"], "classic");
}

TEST_F(AppMenuTest, OtherIdentifiersAndNearMissesDoNothing) {
  for (std::string_view id : {"chats:empty", "in_flight:empty", "Split_View", "split_view ", " new_chat", "NEW_CHAT",
                              "chat_text_zoom", "", "quit"}) {
    auto seen = activate(id);
    EXPECT_EQ(seen.errors, "") << id;
    EXPECT_TRUE(seen.events.empty()) << id;
  }
  EXPECT_TRUE(chooser->asked().empty());
  EXPECT_EQ(snapshot()["layout"], "classic");
  EXPECT_EQ(snapshot()["seatedSide"], Json::array());
}

}  // namespace
