/*
 * Tests that chats and folders opened from a window leave the reply, the chat host, the stored
 * history and the window's events in agreement. The fixture starts a recording app with the
 * commands registered, hands it a chat host and a scripted chooser, and invokes commands as the
 * main window. Events are read through a cursor, so a test drains what its preparation caused
 * before it checks what a command sent. Failures of the chooser are staged with a shell that
 * refuses to post to the main thread. Folder reveals are observed through a stub program placed
 * first on PATH.
 */
#include "workspace_windows/folder_chats/folder_chats.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/ids/ids.hpp"
#include "support/lanes_fixture.hpp"
#include "support/recording_window_shell.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_windows/desk/side_chat.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

using brain_test::Json;
namespace fs = std::filesystem;
namespace folder_chats = workspace_windows::folder_chats;
namespace side_chat = workspace_windows::desk;

// Gives the answer it was set up with and counts how often it was asked.
class CountingChooser : public desktop::FolderChooser {
 public:
  // The title is noted before the answer is given, so an empty titles list shows that nobody was
  // asked. An answer of nullopt plays the user cancelling the dialog.
  std::optional<std::string> choose_folder(std::string_view, std::string_view title) override {
    std::lock_guard lock(mutex);
    titles.emplace_back(title);
    return answer;
  }
  std::mutex mutex;
  std::optional<std::string> answer;
  std::vector<std::string> titles;
};

// Keeps just the name and the payload, the two parts the tests compare.
struct Event {
  std::string name;
  Json payload;
};

class FolderChatsTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    // All three registrations go into the table before the app is started with it, and each must
    // succeed for the calls in the tests to find their command.
    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(workspace_windows::desk::register_desk_folder_command(*table));
    ASSERT_TRUE(folder_chats::register_folder_chat_commands(*table));
    ASSERT_TRUE(side_chat::register_side_chat_command(*table));
    app.emplace(support::RecordingApp::start(table));
    host = chat_lanes::ChatLaneHost::create();
    // The app's state and the fixture share the host, so a test can inspect seats and bindings
    // directly after a command has changed them.
    app->state->manage(host);
    host->attach_app(app->handle());
    // The explicit type argument files the chooser under its interface rather than under
    // CountingChooser, which is the type the commands look for.
    app->state->manage<desktop::FolderChooser>(chooser);
    fs::create_directories(root_ / "project");
    fs::create_directories(root_ / "picked");
    // Expected paths are compared as text, so they must be in canonical form, which matters when
    // the temporary root is itself reached through a symlink. The directories are created first
    // because fs::canonical fails on a path that does not exist.
    project = fs::canonical(root_ / "project").string();
    picked = fs::canonical(root_ / "picked").string();
  }
  void TearDown() override {
    // Outstanding work is finished while the app and the host still exist. The app is then
    // released before the fixture's own reference to the host, and the base class cleans up last.
    app->shell->settle();
    app.reset();
    host.reset();
    BrainTest::TearDown();
  }

  // Every call comes from the window labelled "main", so seats, roots and events are looked up
  // under that label.
  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app->shell->invoke("main", std::move(name), std::move(args));
  }
  // Makes `folder` the main window's desk folder; the desk chat's id.
  std::string open_desk(const std::string& folder) {
    // This command takes its arguments inside a "request" object, unlike the reveal commands,
    // which read chatId at the top level. A failure is recorded without ending the test and yields
    // an empty id, since ASSERT cannot be used in a function that returns a value.
    auto reply = call("virelo_desk_open_folder", Json{{"request", {{"folder", folder}}}});
    EXPECT_TRUE(reply) << reply.error();
    return reply ? std::string((*reply)["deskChatId"]) : std::string();
  }
  // The events the main window received since the last call of this.
  std::vector<Event> new_events() {
    // Settling first brings in events that are still queued, which would otherwise turn up in the
    // next batch. The log keeps growing and seen marks how far it was read: with seen at 3 and 5
    // events logged, entries 3 and 4 are returned and seen becomes 5.
    app->shell->settle();
    auto all = app->shell->events("main");
    std::vector<Event> fresh;
    for (std::size_t i = seen; i < all.size(); ++i) fresh.push_back({all[i].name, all[i].payload});
    seen = all.size();
    return fresh;
  }
  static std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
  }
  // The first event of that name wins, so repeats have to be counted separately. When there is
  // none the result is a null Json, which equals no expected object.
  static Json payload_of(const std::vector<Event>& events, std::string_view name) {
    for (const auto& event : events) {
      if (event.name == name) return event.payload;
    }
    return Json();
  }
  // The dereference presumes that a cache directory can be worked out for the folder, so this is
  // meant for folders the fixture created.
  fs::path brain_of(const std::string& folder) {
    return *workspace_brain::workspace_block_cache_dir_for_root(folder) / "workspace-history.sqlite";
  }
  std::vector<Json> threads_in(const fs::path& brain) {
    // A database that was never created counts as holding no threads, which lets a test ask about
    // a folder in which no chat was made.
    if (!fs::exists(brain)) return {};
    return workspace_brain::load_index(brain)->threads;
  }
  // Returns a copy, so the registry lock is released before the test looks at it. An unknown label
  // gives a default state, so an empty workspace_root means either no root or no such window.
  app_shell::WindowWorkspaceState window_state(const std::string& label = "main") {
    auto windows = app->state->get<app_shell::AppRegistry>()->windows.lock();
    auto found = (**windows).find(label);
    return found == (**windows).end() ? app_shell::WindowWorkspaceState{} : found->second;
  }

  std::optional<support::RecordingApp> app;
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  // The app's state holds the same object, so a test can change the answer between two commands.
  std::shared_ptr<CountingChooser> chooser = std::make_shared<CountingChooser>();
  std::string project;
  std::string picked;
  std::size_t seen = 0;
};

TEST_F(FolderChatsTest, DeskNewChatMakesAFreshDeskChatInTheDeskFolder) {
  // Opening the desk already creates one chat and its events. They are drained here so that the
  // exact list checked below belongs to the new chat alone.
  const std::string prior = open_desk(project);
  (void)new_events();

  auto reply = call("virelo_desk_new_chat");
  ASSERT_TRUE(reply) << reply.error();
  const std::string chat = (*reply)["threadId"];
  EXPECT_TRUE(platform::ids::is_thread_id(chat));
  EXPECT_NE(chat, prior);
  // Comparing the text rather than parsed values also fixes the order of the keys.
  EXPECT_EQ(reply->text(),
            R"({"cancelled":false,"openedFolder":false,"threadId":")" + chat + R"(","folder":")" + project +
                R"(","priorChatId":")" + prior + R"("})");

  EXPECT_EQ(host->supervisor()->desk_chat_id("main"), chat);
  // The earlier chat loses the desk seat but keeps its binding, so afterwards both chats are bound
  // to the project folder.
  ASSERT_TRUE(host->supervisor()->binding(prior));
  EXPECT_EQ(host->supervisor()->binding(prior)->main.folder, project);
  EXPECT_EQ(host->supervisor()->binding(chat)->main.folder, project);
  auto index = workspace_brain::load_index(brain_of(project));
  ASSERT_TRUE(index);
  // The workspace tab is moved over to the new chat and remains the sole entry of the map. The two
  // threads are the earlier desk chat and this one, so replacing a desk chat deletes nothing.
  EXPECT_EQ(index->tab_thread_map, (Json{{"__workspace__", chat}}));
  ASSERT_EQ(index->threads.size(), 2u);
  auto state = window_state();
  EXPECT_EQ(state.workspace_root, fs::path(project));
  EXPECT_NE(state.watcher, nullptr);

  auto events = new_events();
  // The whole list is compared, so an extra, missing or reordered event fails. The opening of the
  // desk chat is announced last, after the binding, the desk change and the stored thread it
  // refers to.
  EXPECT_EQ(names(events), (std::vector<std::string>{
                               "virelo://chat-lane-binding-changed", "virelo://chat-lane-desk-changed",
                               "virelo://window-view-changed", "virelo://open-lanes-changed",
                               "virelo://desktop-brain-notify", "virelo://desk-chat-opened"}));
  EXPECT_EQ(payload_of(events, "virelo://chat-lane-binding-changed"), (Json{{"chatId", chat}, {"folder", project}}));
  const Json opened = payload_of(events, "virelo://desk-chat-opened");
  EXPECT_EQ(opened["threadId"], chat);
  EXPECT_EQ(opened["folder"], project);
  EXPECT_EQ(opened["priorChatId"], prior);
  EXPECT_EQ(opened["windowLabel"], "main");
  EXPECT_EQ(opened["thread"]["id"], chat);
  EXPECT_EQ(opened["thread"]["title"], "New Chat");
  const Json notified = payload_of(events, "virelo://desktop-brain-notify");
  EXPECT_EQ(notified["action"], "thread_created");
  EXPECT_EQ(notified["folder"], project);
  EXPECT_EQ(notified["thread"]["id"], chat);
  // The desk already has a folder, so the chooser must not be consulted.
  EXPECT_TRUE(chooser->titles.empty());
}

TEST_F(FolderChatsTest, DeskNewChatWithoutADeskFolderAsksForOne) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    Json reply;
    bool opens;
  };
  // In both cases threadId stays empty, because choosing a folder does not yet make a chat;
  // openedFolder tells the two apart. The chosen path carries a slash at its end and must come
  // back as the canonical path without it.
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt,
       Json{{"cancelled", true}, {"openedFolder", false}, {"threadId", ""}, {"folder", ""}, {"priorChatId", ""}},
       false},
      {"chosen", (root_ / "picked").string() + "/",
       Json{{"cancelled", false}, {"openedFolder", true}, {"threadId", ""}, {"folder", picked}, {"priorChatId", ""}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is replaced for each round on the one shared chooser, and nothing a round does
    // may give the window a desk folder, or the next round would not be asked.
    chooser->answer = c.answer;
    (void)new_events();
    auto reply = call("virelo_desk_new_chat");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply);
    auto events = new_events();
    if (c.opens) {
      EXPECT_EQ(names(events), std::vector<std::string>{"virelo://open-workspace"});
      EXPECT_EQ(payload_of(events, "virelo://open-workspace"),
                (Json{{"active", true}, {"rootPath", picked}, {"windowLabel", "main"}}));
    } else {
      // A cancel is a successful reply that leaves no trace, not even an event.
      EXPECT_TRUE(events.empty());
    }
  }
  // One title for each round: the user is asked once per command, and a cancel is not followed by
  // a second question.
  EXPECT_EQ(chooser->titles, (std::vector<std::string>{"Open Existing Workspace", "Open Existing Workspace"}));
  // The page opens the folder; the command itself changed nothing.
  EXPECT_TRUE(threads_in(brain_of(picked)).empty());
  EXPECT_FALSE(host->supervisor()->desk_chat_id("main"));
  EXPECT_FALSE(window_state().workspace_root);
}

TEST_F(FolderChatsTest, DeskNewChatInSplitViewTakesTheFocusedColumn) {
  const std::string desk = open_desk(project);
  // Switching to columns turns the present desk chat into the first and only column, which makes
  // it the focused one that the command will replace.
  ASSERT_TRUE(host->supervisor()->set_window_layout("main", chat_lanes::desk::WindowLayout::columns));
  ASSERT_EQ(host->supervisor()->columns("main"), std::vector<std::string>{desk});
  (void)new_events();

  auto reply = call("virelo_desk_new_chat");
  ASSERT_TRUE(reply) << reply.error();
  // The split chat replaces the focused column and is the desk the reply names.
  const auto columns = host->supervisor()->columns("main");
  ASSERT_EQ(columns.size(), 1u);
  const std::string split = columns.front();
  EXPECT_NE(split, desk);
  // Although the window has a project folder, folder and priorChatId are empty here: the split
  // chat is made without a folder, and the reply does not name the chat it displaced.
  EXPECT_EQ(*reply,
            (Json{{"cancelled", false}, {"openedFolder", false}, {"threadId", split}, {"folder", ""}, {"priorChatId", ""}}));
  EXPECT_EQ(host->supervisor()->desk_chat_id("main"), split);
  EXPECT_FALSE(host->supervisor()->binding(split));
  // The displaced desk chat is not dropped. It moves to the window's side seats, from where it can
  // still be reached.
  auto seated = host->supervisor()->seated_side_chats("main");
  EXPECT_NE(std::find(seated.begin(), seated.end(), desk), seated.end());
  auto unbound = workspace_brain::workspace_brain_sqlite_path_for_unbound();
  ASSERT_TRUE(unbound);
  // The new thread is stored in the history for chats without a folder, under the title of a side
  // chat.
  ASSERT_EQ(threads_in(*unbound).size(), 1u);
  EXPECT_EQ(threads_in(*unbound)[0]["title"], "Side chat");
  // The workspace root stays with the desk folder; nothing opens a folder.
  EXPECT_EQ(window_state().workspace_root, fs::path(project));
  auto events = names(new_events());
  // The chat must be announced as a side chat and not as a desk chat. The sequence ends with the
  // lanes change, whereas a plain side chat ends with its own opened event.
  EXPECT_EQ(std::count(events.begin(), events.end(), "virelo://desk-chat-opened"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "virelo://side-chat-opened"), 1);
  EXPECT_EQ(events.back(), "virelo://open-lanes-changed");
}

TEST_F(FolderChatsTest, SideChatWithoutAProjectFolderStaysUnbound) {
  auto first = call("virelo_side_chat_open");
  ASSERT_TRUE(first) << first.error();
  const std::string one = (*first)["threadId"];
  EXPECT_EQ(first->text(), R"({"cancelled":false,"threadId":")" + one + R"(","folder":""})");
  EXPECT_FALSE(host->supervisor()->binding(one));
  // Without a desk folder the thread goes to the history kept for unbound chats, which is why the
  // reply's folder is empty and the supervisor has no binding for it.
  auto unbound = workspace_brain::workspace_brain_sqlite_path_for_unbound();
  ASSERT_TRUE(unbound);
  ASSERT_EQ(threads_in(*unbound).size(), 1u);
  EXPECT_EQ(threads_in(*unbound)[0]["title"], "Side chat");

  auto events = new_events();
  EXPECT_EQ(names(events), (std::vector<std::string>{"virelo://open-lanes-changed", "virelo://desktop-brain-notify",
                                                     "virelo://side-chat-opened"}));
  Json opened = payload_of(events, "virelo://side-chat-opened");
  EXPECT_EQ(opened["threadId"], one);
  EXPECT_EQ(opened["folder"], "");
  EXPECT_EQ(opened["windowLabel"], "main");
  EXPECT_EQ(opened["thread"]["id"], one);
  // The event carries the window's complete side seating rather than just the new chat, so the
  // second chat's event further down must list both ids.
  EXPECT_EQ(opened["seatedSide"], Json::array({one}));

  auto second = call("virelo_side_chat_open");
  ASSERT_TRUE(second) << second.error();
  const std::string two = (*second)["threadId"];
  opened = payload_of(new_events(), "virelo://side-chat-opened");
  std::vector<std::string> seated = opened["seatedSide"];
  // Both lists are sorted before the comparison, so the test checks who is seated and leaves the
  // order open.
  std::sort(seated.begin(), seated.end());
  std::vector<std::string> expected{one, two};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seated, expected);
}

TEST_F(FolderChatsTest, SideChatInAWindowWithADeskWorksInItsFolder) {
  open_desk(project);
  (void)new_events();
  auto reply = call("virelo_side_chat_open");
  ASSERT_TRUE(reply) << reply.error();
  const std::string chat = (*reply)["threadId"];
  EXPECT_EQ((*reply)["folder"], project);
  auto binding = host->supervisor()->binding(chat);
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->main.folder, project);
  // The project is the chat's main folder with write access, and no further folders are attached.
  EXPECT_TRUE(binding->main.is_writable);
  EXPECT_TRUE(binding->attached.empty());
  auto events = new_events();
  // The binding is announced first, so a listener knows the chat's folder by the time the chat is
  // reported open.
  EXPECT_EQ(names(events).front(), "virelo://chat-lane-binding-changed");
  EXPECT_EQ(payload_of(events, "virelo://chat-lane-binding-changed"), (Json{{"chatId", chat}, {"folder", project}}));
  EXPECT_EQ(payload_of(events, "virelo://side-chat-opened")["folder"], project);
  // The desk chat and the side chat share the project's history, in contrast to a side chat opened
  // in a window without a desk.
  EXPECT_EQ(threads_in(brain_of(project)).size(), 2u);
}

TEST_F(FolderChatsTest, ASeatRefusalKeepsTheMintedThread) {
  // The empty strings let the minting go through without a folder and then make the seating fail,
  // because a seat needs a window label.
  auto side = side_chat::mint_and_seat_side_chat(app->handle(), "", "");
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error(), "Window label is required to seat a side chat.");
  // Nothing is rolled back when the seating fails: the thread stays stored, yet no window hears of
  // it.
  EXPECT_EQ(threads_in(*workspace_brain::workspace_brain_sqlite_path_for_unbound()).size(), 1u);
  EXPECT_TRUE(names(new_events()).empty());
}

TEST_F(FolderChatsTest, AFolderChatIsBoundButPlacedInNoWindow) {
  // The surrounding blanks and the slash at the end are both removed, so "  <root>/project/ " is
  // bound as the canonical project path.
  auto minted = folder_chats::mint_folder_chat(app->handle(), "  " + (root_ / "project").string() + "/ ");
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->folder, project);
  EXPECT_EQ(host->supervisor()->binding(minted->chat_id)->main.folder, project);
  // Minting does not touch the window: no desk chat, no side seat and no workspace root. Placing
  // the chat is left to the caller.
  EXPECT_FALSE(host->supervisor()->desk_chat_id("main"));
  EXPECT_TRUE(host->supervisor()->seated_side_chats("main").empty());
  EXPECT_FALSE(window_state().workspace_root);
  auto threads = threads_in(brain_of(project));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["title"], "New Chat");
  // With no seat taken there is no desk, lanes or opened event, just the binding and the stored
  // thread.
  EXPECT_EQ(names(new_events()), (std::vector<std::string>{"virelo://chat-lane-binding-changed",
                                                           "virelo://desktop-brain-notify"}));

  // A folder that does not exist is refused before anything is announced.
  auto missing = folder_chats::mint_folder_chat(app->handle(), (root_ / "nowhere").string());
  EXPECT_FALSE(missing);
  EXPECT_TRUE(names(new_events()).empty());
}

TEST_F(FolderChatsTest, OpenFolderHandsTheChosenFolderToTheAskingWindow) {
  chooser->answer = (root_ / "picked").string();
  auto reply = call("virelo_open_folder");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"cancelled":false,"folder":")" + picked + R"("})");
  EXPECT_EQ(payload_of(new_events(), "virelo://open-workspace"),
            (Json{{"active", true}, {"rootPath", picked}, {"windowLabel", "main"}}));

  // A cancel is a successful reply with an empty folder, so callers must look at cancelled before
  // they use the folder.
  chooser->answer = std::nullopt;
  reply = call("virelo_open_folder");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"cancelled", true}, {"folder", ""}}));

  // A chosen folder that is not on disk is an error, unlike a cancel.
  chooser->answer = (root_ / "gone").string();
  reply = call("virelo_open_folder");
  EXPECT_FALSE(reply);
  // Events were last drained before the cancel, so this covers the cancelled call as well as the
  // failed one.
  EXPECT_TRUE(new_events().empty());
}

// Carries nothing to the main thread and fails with a set text instead. The
// chooser runs on the main thread, so for an operation called elsewhere this
// is how a failing chooser answers.
class ChooserFailingShell : public lanes_test::EventLogShell {
 public:
  explicit ChooserFailingShell(std::string text) : text_(std::move(text)) {}
  // The posted function is dropped without being run, so the chooser itself is never reached.
  platform::Result<void> post_to_main(std::move_only_function<void()>) override { return platform::fail(text_); }

 private:
  std::string text_;
};

TEST_F(FolderChatsTest, TheChoosersCancelTextIsACancelAndAnyOtherFailureIsTheReply) {
  struct Case {
    std::string chooser_error;
    bool cancelled;
  };
  // Only the exact text counts as a cancel. Without its full stop or with a blank in front it is
  // passed on as an ordinary error, so the wording must stay the same wherever it is produced.
  for (const auto& c : std::vector<Case>{{"Workspace selection cancelled.", true},
                                         {"Workspace selection cancelled", false},
                                         {" Workspace selection cancelled.", false},
                                         {"The main loop has ended.", false}}) {
    SCOPED_TRACE(c.chooser_error);
    auto shell = std::make_shared<ChooserFailingShell>(c.chooser_error);
    // Pairs the failing shell with the fixture's state, so the host and the chooser are the usual
    // ones and just the way to the main thread differs.
    const app_shell::AppHandle off_main(shell, app->state);
    // Inside this loop picked is a reply and hides the fixture's path of the same name.
    auto picked = folder_chats::open_folder_in_window(off_main, "main");
    auto desk = folder_chats::open_desk_new_chat_in_window(off_main, "main");
    if (c.cancelled) {
      ASSERT_TRUE(picked) << picked.error();
      EXPECT_EQ(folder_chats::to_ordered_json(*picked).dump(), R"({"cancelled":true,"folder":""})");
      ASSERT_TRUE(desk) << desk.error();
      EXPECT_EQ(folder_chats::to_ordered_json(*desk).dump(),
                R"({"cancelled":true,"openedFolder":false,"threadId":"","folder":"","priorChatId":""})");
    } else {
      ASSERT_FALSE(picked);
      EXPECT_EQ(picked.error(), c.chooser_error);
      ASSERT_FALSE(desk);
      EXPECT_EQ(desk.error(), c.chooser_error);
    }
    // Events are looked for on this shell, since the handle in use sends there and not to the
    // recording app.
    EXPECT_TRUE(shell->events().empty());
  }
  // The calls failed on the way to the main thread, so the chooser was not asked even once.
  EXPECT_TRUE(chooser->titles.empty());
  EXPECT_FALSE(host->supervisor()->desk_chat_id("main"));
}

// A dbus-send on PATH that notes its arguments, so that no real file manager
// ever opens.
class RevealTest : public FolderChatsTest {
 protected:
  void SetUp() override {
    FolderChatsTest::SetUp();
    // The value is copied right away because the pointer from getenv may no longer be valid after
    // setenv. An unset PATH is remembered as an empty string.
    const char* old = getenv("PATH");
    saved_path = old ? old : "";
    fs::create_directories(root_ / "bin");
    log = root_ / "dbus.log";
    const fs::path stub = root_ / "bin" / "dbus-send";
    // The stub appends each argument on a line of its own and then a "---" line. The stream is a
    // temporary, so the script is closed and complete once the statement ends, before it can be
    // run. The log path stands in single quotes, so the root path must not contain one.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log.string()
                        << "'\necho --- >> '" << log.string() << "'\n";
    ::chmod(stub.c_str(), 0755);
    // The stub's directory comes first, so a lookup of dbus-send finds it ahead of an installed
    // one. The standard directories stay available for other programs.
    setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    FolderChatsTest::TearDown();
  }
  // The file URI of each item shown, in order.
  std::vector<std::string> shown() {
    // If the stub has not run there is no log, the stream fails to open and the result is an empty
    // list.
    std::ifstream in(log);
    std::vector<std::string> items;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("array:string:", 0) == 0) items.push_back(line.substr(13));
    }
    return items;
  }

  std::string saved_path;
  fs::path log;
};

TEST_F(RevealTest, RevealsTheChatFolderOrTheWindowsProjectFolder) {
  // Nothing to show: no desk, no root, unknown or unbound chats.
  ASSERT_TRUE(host->bind_chat("thread-bound", picked));
  struct Case {
    const char* command;
    Json args;
  };
  // Having nothing to reveal is not an error: the reply is null, the same as after a successful
  // reveal, so only the stub's log tells the two apart.
  for (const auto& c : std::vector<Case>{{"virelo_reveal_desk_folder", Json::object()},
                                         {"virelo_reveal_chat_folder", Json::object()},
                                         {"virelo_reveal_chat_folder", Json{{"chatId", "thread-unknown"}}}}) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
  }
  EXPECT_TRUE(shown().empty());

  open_desk(project);
  // A null chatId falls back to the window's project folder, while a given id is trimmed, so "
  // thread-bound " reaches the chat bound to the picked folder.
  const std::vector<Case> cases = {{"virelo_reveal_desk_folder", Json::object()},
                                   {"virelo_reveal_chat_folder", Json{{"chatId", nullptr}}},
                                   {"virelo_reveal_chat_folder", Json{{"chatId", " thread-bound "}}}};
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
  }
  const std::string project_uri = "file://" + project;
  const std::string picked_uri = "file://" + picked;
  // The log is read right after the replies without settling, so the stub must have finished by
  // the time a command answers.
  EXPECT_EQ(shown(), (std::vector<std::string>{project_uri, project_uri, picked_uri}));
}

}  // namespace
