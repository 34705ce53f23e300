/*
 * Activates application menu items by id against a recording window shell and checks what each one
 * causes: events sent to windows, lines on standard error, chooser questions, lane state and calls
 * to dbus-send. Tests go through activate, which returns what a single activation added, so
 * several items can run in a row on one application. The fixture shares its scripted chooser and
 * chat lane host with the application: a test sets the chooser's answer before activating and
 * reads the lane state afterwards. PATH is replaced for the whole process in SetUp and put back in
 * TearDown.
 */
#include "workspace_windows/menus/app_menu.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "support/brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "support/recording_window_shell.hpp"
#include "scripted_chooser.hpp"
#include "chat_lanes/lane_commands.hpp"

namespace {

using brain_test::Json;
namespace fs = std::filesystem;
namespace menu = workspace_windows::menus;

// Never treated as a workspace window.
const std::string TRACE_LABEL = "runtime-trace";

using brain_test::ScriptedChooser;

// Holds the result of one activation. The events are those the watched window received, so an
// event sent to another window does not show here.
struct Activation {
  std::string errors;  // what the handler wrote to standard error
  std::vector<support::ReceivedEvent> events;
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
    // The shell creates the log when it opens the redirect, so a log that does not exist proves
    // the stub never ran. Each argument gets its own line, and later calls append.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << dbus_log.string()
                        << "'\n";
    ::chmod(stub.c_str(), 0755);
    // The stub's folder comes first, so a lookup of dbus-send finds it before any real one in
    // /usr/bin.
    setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(chat_lanes::register_chat_lane_commands(*table));
    app.emplace(support::RecordingApp::start(table));
    host = chat_lanes::ChatLaneHost::create();
    app->state->manage(host);
    host->attach_app(app->handle());
    // The explicit type argument registers the chooser as a desktop::FolderChooser rather than
    // under its own class.
    app->state->manage<desktop::FolderChooser>(chooser);
    fs::create_directories(root_ / "project");
    project = fs::canonical(root_ / "project").string();
  }
  void TearDown() override {
    // Pending work is settled while the application and the host still exist; the application goes
    // next, then the fixture's own reference to the host.
    app->shell->settle();
    app.reset();
    host.reset();
    setenv("PATH", saved_path.c_str(), 1);
    BrainTest::TearDown();
  }

  // The window shell activates a menu item on its main thread.
  Activation activate(std::string_view id, const std::string& watched = "main") {
    // Settling before the count keeps late events of an earlier step out of this activation's
    // share.
    app->shell->settle();
    const auto before = app->shell->events(watched).size();
    testing::internal::CaptureStderr();
    (void)app_shell::run_on_main(*app->shell, [&] { menu::handle_menu_event(app->handle(), id); });
    // Capture ends before the second settle, so text written to standard error by work that
    // finishes later is not part of errors.
    Activation seen{testing::internal::GetCapturedStderr(), {}};
    app->shell->settle();
    auto all = app->shell->events(watched);
    // Takes the tail of the window's event log: with 3 events before and 4 after, just the fourth
    // is returned. This relies on the log only growing.
    seen.events.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return seen;
  }

  // Leaves only a "runtime-trace" window, which is never a workspace window.
  void leave_no_workspace_window() {
    // run_on_main wraps the result of create_window in one of its own; value_or turns a call that
    // never ran into a failure, so the assertion catches both cases. A failed ASSERT returns from
    // this helper but does not stop the calling test.
    ASSERT_TRUE(app_shell::run_on_main(*app->shell, [&] {
                  return app->shell->create_window(workspace_windows::lifecycle::workspace_window_spec(TRACE_LABEL));
                }).value_or(platform::fail(std::string("not run"))));
    // The main window closes last, so the application is not left without a window in between.
    ASSERT_TRUE(app->shell->close_window("main"));
  }

  // Throws instead of asserting, because ASSERT macros need a function that returns void;
  // GoogleTest reports the exception as a test failure.
  Json snapshot() {
    auto reply = app->shell->invoke("main", "virelo_chat_lane_snapshot");
    if (!reply) throw std::runtime_error(reply.error());
    return Json::parse(reply->text());
  }

  static std::vector<std::string> names(const std::vector<support::ReceivedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
  }

  // Optional because the application can be started only once SetUp has filled the command table,
  // and so that TearDown can destroy it at a chosen point.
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
// Event names are spelled out because they do not follow from the ids: set_api_keys sends
// open-api-keys, not set-api-keys.
const std::vector<Broadcast> BROADCASTS = {{"set_api_keys", "virelo://open-api-keys"},
                                           {"about_vudovoveviz", "virelo://open-help-docs"},
                                           {"check_for_updates", "virelo://check-for-updates"},
                                           {"chat_text_zoom_in", "virelo://chat-text-zoom-in"},
                                           {"chat_text_zoom_out", "virelo://chat-text-zoom-out"},
                                           {"chat_text_zoom_reset", "virelo://chat-text-zoom-reset"},
                                           {"focus_composer", "virelo://focus-composer"}};

TEST_F(AppMenuTest, EventItemsReachEveryWindowWithANullPayload) {
  for (const auto& item : BROADCASTS) {
    auto seen = activate(item.id);
    EXPECT_EQ(seen.errors, "") << item.id;
    // Asserted rather than expected, since events[0] is read next.
    ASSERT_EQ(seen.events.size(), 1u) << item.id;
    EXPECT_EQ(seen.events[0].name, item.event);
    EXPECT_EQ(seen.events[0].payload, nullptr) << item.id;
  }
}

TEST_F(AppMenuTest, EventItemsNeedNoWorkspaceWindow) {
  leave_no_workspace_window();
  for (const auto& item : BROADCASTS) {
    // Watches the remaining window, which shows that these events also reach a window that is not
    // a workspace window.
    auto seen = activate(item.id, TRACE_LABEL);
    EXPECT_EQ(seen.errors, "") << item.id;
    EXPECT_EQ(names(seen.events), std::vector<std::string>{std::string(item.event)}) << item.id;
  }
}

TEST_F(AppMenuTest, WindowItemsWithoutAWorkspaceWindowOnlySaySo) {
  leave_no_workspace_window();
  // A usable answer is ready, so a handler that went on without a window would show up in asked()
  // below.
  chooser->answer(project);
  struct Case {
    std::string_view id;
    std::string errors;
  };
  // reveal_in_finder is the odd one out: without a workspace window it prints nothing and does not
  // send its event either.
  for (const auto& c : std::vector<Case>{{"new_chat", "[desktop] new chat: no workspace window\n"},
                                         {"open_folder", "[desktop] open folder: no workspace window\n"},
                                         {"new_side_chat", "[desktop] new side chat: no workspace window\n"},
                                         {"split_view", "[desktop] split view: no workspace window\n"},
                                         {"reveal_in_finder", ""}}) {
    auto seen = activate(c.id, TRACE_LABEL);
    EXPECT_EQ(seen.errors, c.errors) << c.id;
    // front() needs at least one event; the message is evaluated only when the expectation fails,
    // which is exactly when there is one.
    EXPECT_TRUE(seen.events.empty()) << c.id << " " << names(seen.events).front();
  }
  EXPECT_TRUE(chooser->asked().empty());
  EXPECT_FALSE(fs::exists(dbus_log));
  for (const auto& label : {std::string("main"), TRACE_LABEL}) {
    EXPECT_EQ(host->snapshot_for_window(label).seated_side, std::vector<std::string>{}) << label;
  }
}

TEST_F(AppMenuTest, NewChatWithoutADeskFolderAsksForOneAndOpenFolderSendsItToTheWindow) {
  chooser->answer(project);
  for (std::string_view id : {"new_chat", "open_folder"}) {
    auto seen = activate(id);
    EXPECT_EQ(seen.errors, "") << id;
    ASSERT_EQ(names(seen.events), std::vector<std::string>{"virelo://open-workspace"}) << id;
    EXPECT_EQ(seen.events[0].payload, Json({{"active", true}, {"rootPath", project}, {"windowLabel", "main"}}));
  }
  // With no desk folder set, new_chat asks the same question as open_folder, so the same entry
  // appears twice.
  EXPECT_EQ(chooser->asked(), (std::vector<std::string>{"main|Open Existing Workspace", "main|Open Existing Workspace"}));
}

TEST_F(AppMenuTest, AFailedWindowActionIsOneLineOnStandardError) {
  // This folder is never created, so the failure comes after the choice, when the chosen path is
  // checked.
  chooser->answer((root_ / "missing").string());
  struct Case {
    std::string_view id;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{"new_chat", "[desktop] new chat failed: "},
                                         {"open_folder", "[desktop] open folder failed: "}}) {
    auto seen = activate(c.id);
    EXPECT_EQ(seen.errors, c.prefix + "Workspace folder does not exist.\n") << c.id;
    EXPECT_TRUE(seen.events.empty()) << c.id;
  }
}

TEST_F(AppMenuTest, NewSideChatSeatsOneChatInTheWindowsProjectFolder) {
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_bind", {{"request", {{"chatId", "thread-desk"}, {"folder", project}}}}));
  // The desk request carries only a chat id, so the folder must already be known from the bind
  // call before it.
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_set_desk", {{"request", {{"chatId", "thread-desk"}}}}));
  auto seen = activate("new_side_chat");
  EXPECT_EQ(seen.errors, "");
  auto seated = snapshot()["seatedSide"];
  ASSERT_EQ(seated.size(), 1u);
  auto binding = host->supervisor()->binding(seated[0].get<std::string>());
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->main.folder, project);
}

TEST_F(AppMenuTest, RevealAnnouncesItselfThenShowsTheProjectFolder) {
  // No project folder yet: the event, and nothing to show.
  auto bare = activate("reveal_in_finder");
  EXPECT_EQ(bare.errors, "");
  EXPECT_EQ(names(bare.events), std::vector<std::string>{"virelo://reveal-in-finder"});
  EXPECT_FALSE(fs::exists(dbus_log));

  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_bind", {{"request", {{"chatId", "thread-desk"}, {"folder", project}}}}));
  ASSERT_TRUE(app->shell->invoke("main", "virelo_chat_lane_set_desk", {{"request", {{"chatId", "thread-desk"}}}}));
  auto seen = activate("reveal_in_finder");
  EXPECT_EQ(seen.errors, "");
  EXPECT_EQ(names(seen.events), std::vector<std::string>{"virelo://reveal-in-finder"});
  std::ifstream log(dbus_log);
  const std::string args((std::istreambuf_iterator<char>(log)), {});
  // dbus-send takes an array argument as array:type:value, so the folder arrives as a file URI
  // inside one argument. Searching for that part leaves the other arguments free to change.
  EXPECT_NE(args.find("array:string:file://" + project), std::string::npos) << args;
}

TEST_F(AppMenuTest, SplitViewTwiceReturnsTheWindowToItsFirstLayout) {
  auto first = activate("split_view");
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(snapshot()["layout"], "columns");
  EXPECT_EQ(snapshot()["columns"].size(), 2u);
  auto second = activate("split_view");
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(snapshot()["layout"], "classic");
}

TEST_F(AppMenuTest, OtherIdentifiersAndNearMissesDoNothing) {
  // Ids must match exactly: a change of case, a blank at either end or a mere prefix such as
  // chat_text_zoom counts as unknown and is ignored silently.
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
