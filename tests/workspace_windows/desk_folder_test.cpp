/*
 * Opens folders on a window's desk through virelo_desk_open_folder and checks which chat ends up
 * there. The outcome is read from several places that have to agree: the reply, the lane
 * supervisor, the turn bus, the window registry, the folder's history database and the events sent
 * to the main window. Tests prepare threads in that database or bindings in the host first, then
 * open a folder and compare. The database is located with the workspace brain's own function, so
 * the tests read the same file the command works on.
 */
#include "workspace_windows/desk/desk_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/time/clock.hpp"
#include "platform/ids/ids.hpp"
#include "support/recording_window_shell.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using brain_test::Json;
namespace desk = workspace_windows::desk;
namespace fs = std::filesystem;

// Stands in for the turn bus: remembers where each chat's turns were sent.
class RecordingTurnBus : public desk::DeskTurnBus {
 public:
  void bind_chat_window(std::string_view chat_id, std::string_view window_label) override {
    std::lock_guard lock(mutex_);
    // Assignment overwrites, so a chat bound twice keeps its latest window.
    windows_[std::string(chat_id)] = std::string(window_label);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::map<std::string, std::string> windows() {
    std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> windows_;
};

class DeskFolderTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(desk::register_desk_folder_command(*table));
    app.emplace(support::RecordingApp::start(table));
    host = chat_lanes::ChatLaneHost::create();
    app->state->manage(host);
    host->attach_app(app->handle());
    // Registered under the interface type, not as RecordingTurnBus, while the test keeps its own
    // pointer to read the result.
    app->state->manage<desk::DeskTurnBus>(bus);
    fs::create_directories(root_ / "project");
    fs::create_directories(root_ / "other");
    // The canonical form is what replies are compared with: a folder given with blanks around it
    // and a trailing slash is expected back in this form.
    project = fs::canonical(root_ / "project").string();
    other = fs::canonical(root_ / "other").string();
  }
  void TearDown() override {
    app->shell->settle();
    app.reset();
    host.reset();
    BrainTest::TearDown();
  }

  app_shell::CommandReply open(Json request) {
    return app->shell->invoke("main", "virelo_desk_open_folder", Json{{"request", std::move(request)}});
  }
  fs::path brain_of(const std::string& folder) {
    return *workspace_brain::workspace_block_cache_dir_for_root(folder) / "workspace-history.sqlite";
  }
  // Creates a thread whose time comes from a manual clock, so a test decides which thread is the
  // most recent without waiting.
  std::string thread_in(const std::string& folder, std::int64_t at_ms) {
    platform::time::ManualClock clock(at_ms);
    workspace_brain::CreateThreadArgs args;
    args.folder = folder;
    args.title = "Old";
    return (*workspace_brain::create_thread(brain_of(folder), args, std::nullopt, clock))["id"];
  }
  // Gives nullopt both for an unknown label and for a window that has no root. The registry stays
  // locked until the value has been copied out.
  std::optional<fs::path> root_of(const std::string& label) {
    auto windows = app->state->get<app_shell::AppRegistry>()->windows.lock();
    auto found = (**windows).find(label);
    return found == (**windows).end() ? std::nullopt : found->second.workspace_root;
  }
  // Searches everything the main window has received since the start, so counts add up over
  // several opens within a test.
  std::vector<Json> events_named(std::string_view name) {
    app->shell->settle();
    std::vector<Json> found;
    for (const auto& event : app->shell->events("main")) {
      if (event.name == name) found.push_back(event.payload);
    }
    return found;
  }

  std::optional<support::RecordingApp> app;
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::shared_ptr<RecordingTurnBus> bus = std::make_shared<RecordingTurnBus>();
  std::string project;
  std::string other;
};

TEST_F(DeskFolderTest, AFreshFolderGetsANewDeskChatRoutedToTheWindow) {
  auto reply = open(Json{{"folder", "  " + (root_ / "project").string() + "/  "}});
  ASSERT_TRUE(reply) << reply.error();
  const std::string chat = (*reply)["deskChatId"];
  EXPECT_TRUE(platform::ids::is_thread_id(chat));
  EXPECT_EQ((*reply)["folder"], project);
  EXPECT_EQ((*reply)["binding"],
            (Json{{"attached", Json::array()}, {"chatId", chat}, {"main", {{"folder", project}, {"isWritable", true}}}}));

  EXPECT_EQ(host->supervisor()->desk_chat_id("main"), chat);
  EXPECT_EQ(bus->windows(), (std::map<std::string, std::string>{{chat, "main"}}));
  EXPECT_EQ(root_of("main"), fs::path(project));
  auto index = workspace_brain::load_index(brain_of(project));
  ASSERT_TRUE(index);
  // The new chat is also recorded as the folder's desk thread, which lets a later open find it
  // again.
  EXPECT_EQ(index->tab_thread_map, (Json{{"__workspace__", chat}}));
  ASSERT_EQ(index->threads.size(), 1u);
  EXPECT_EQ(index->threads[0]["title"], "New Chat");

  EXPECT_EQ(events_named("virelo://chat-lane-binding-changed"), (std::vector<Json>{{{"chatId", chat}, {"folder", project}}}));
  auto notified = events_named("virelo://desktop-brain-notify");
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0]["action"], "thread_created");
  EXPECT_EQ(notified[0]["folder"], project);
  EXPECT_EQ(notified[0]["thread"]["id"], chat);

  // The same folder again keeps the desk chat and creates nothing.
  auto again = open(Json::array({project}));
  // The request was an array this time, with the folder as its first element, and is accepted like
  // the record form.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["deskChatId"], chat);
  EXPECT_EQ(events_named("virelo://desktop-brain-notify").size(), 1u);
  // The binding event is sent on each open, even when the chat stays the same; thread_created is
  // sent only when a thread is made, so that count stays at one.
  EXPECT_EQ(events_named("virelo://chat-lane-binding-changed").size(), 2u);
  EXPECT_EQ(workspace_brain::load_index(brain_of(project))->threads.size(), 1u);
}

TEST_F(DeskFolderTest, AKnownFolderGetsBackAChatItsBrainAlreadyHolds) {
  // The times 1000, 3000 and 5000 set the order of age. The thread with the latest time is then
  // bound to the other folder, which makes it unusable for this one.
  const std::string desk_thread = thread_in(project, 1000);
  const std::string newest = thread_in(project, 3000);
  const std::string elsewhere = thread_in(project, 5000);
  ASSERT_TRUE(host->bind_chat(elsewhere, other));

  // The recorded desk thread wins over threads updated later.
  ASSERT_TRUE(workspace_brain::persist_desk_thread_id(brain_of(project), desk_thread));
  auto reply = open(Json{{"folder", project}});
  ASSERT_TRUE(reply) << reply.error();
  // The recorded thread is the oldest of the three, so it can only have been picked because of the
  // record.
  EXPECT_EQ((*reply)["deskChatId"], desk_thread);
  // No thread was created, so no notification may be sent.
  EXPECT_TRUE(events_named("virelo://desktop-brain-notify").empty());

  // A desk record naming a chat bound elsewhere is passed over for the most
  // recently updated usable thread.
  ASSERT_TRUE(workspace_brain::persist_desk_thread_id(brain_of(project), elsewhere));
  ASSERT_TRUE(host->open_desk_folder("other-window", elsewhere, other));
  // Without this step the desk would already be in the project with a usable chat, and opening the
  // project again would simply keep it.
  ASSERT_TRUE(open(Json{{"folder", other}}));  // moves the desk away first
  auto back = open(Json{{"folder", project}});
  ASSERT_TRUE(back) << back.error();
  // The thread at 5000 is skipped although it is both recorded and the latest, because it is bound
  // to the other folder. Of the remaining two, 3000 beats 1000.
  EXPECT_EQ((*back)["deskChatId"], newest);
  EXPECT_EQ(host->supervisor()->binding(elsewhere)->main.folder, other);
}

TEST_F(DeskFolderTest, RefusalsLeaveTheDeskAsItWas) {
  // Gives the window a desk first, so that the checks at the end have a state to compare with.
  ASSERT_TRUE(open(Json{{"folder", project}}));
  const auto desk_before = host->supervisor()->desk_chat_id("main");
  ASSERT_TRUE(host->bind_chat("thread-bound-elsewhere", other));

  struct Case {
    const char* what;
    Json args;
    std::string error;
  };
  // The chat id is given with blanks around it, and the expected message shows it trimmed. An
  // empty error text means that only the refusal itself is checked, not its wording.
  const Case cases[] = {
      {"chat bound to another folder",
       {{"request", {{"folder", project}, {"deskChatId", " thread-bound-elsewhere "}}}},
       "Chat `thread-bound-elsewhere` is already bound to `" + other + "`; cannot rebind to `" + project + "`."},
      {"request not a record", {{"request", project}}, ""},
      {"empty array", {{"request", Json::array()}}, ""},
  };
  for (const auto& c : cases) {
    auto reply = app->shell->invoke("main", "virelo_desk_open_folder", c.args);
    ASSERT_FALSE(reply) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.error(), c.error) << c.what;
    }
  }
  auto gone = open(Json{{"folder", (root_ / "gone").string()}});
  EXPECT_FALSE(gone);
  // Checked once after all the refusals, so a change made by any one of them would show here.
  EXPECT_EQ(host->supervisor()->desk_chat_id("main"), desk_before);
  EXPECT_EQ(root_of("main"), fs::path(project));
}

TEST_F(DeskFolderTest, SplitViewBindsOnlyTheFocusedColumn) {
  ASSERT_TRUE(open(Json{{"folder", project}}));
  // The layout comes first, then the column, then the focus: the command binds whichever column
  // has the focus when it runs.
  ASSERT_TRUE(host->supervisor()->set_window_layout("main", chat_lanes::desk::WindowLayout::columns));
  ASSERT_TRUE(host->supervisor()->add_column("main", "thread-column"));
  ASSERT_TRUE(host->focus_column("main", "thread-column"));
  const auto desk_chat = host->supervisor()->desk_chat_id("main");

  auto reply = open(Json{{"folder", other}});
  ASSERT_TRUE(reply) << reply.error();
  // In split view this reply field carries the focused column's chat, not the window's desk chat.
  EXPECT_EQ((*reply)["deskChatId"], "thread-column");
  EXPECT_EQ((*reply)["folder"], other);
  // The desk chat, the window's root and the turn routing all keep their earlier values, since
  // only the column's binding moves to the other folder.
  EXPECT_EQ(host->supervisor()->desk_chat_id("main"), desk_chat);
  EXPECT_EQ(root_of("main"), fs::path(project));
  EXPECT_FALSE(bus->windows().contains("thread-column"));

  ASSERT_TRUE(host->supervisor()->set_window_layout("lonely", chat_lanes::desk::WindowLayout::columns));
  auto none = app->shell->invoke("main", "virelo_desk_open_folder", Json{{"request", {{"folder", other}}}});
  ASSERT_TRUE(none);  // main still has a focused column
  // This window was given the columns layout but no focused column, so there is no chat to bind.
  // The function is called directly in order to name a window other than main.
  EXPECT_EQ(desk::open_desk_folder_on_window(app->handle(), "lonely", other, "").error(),
            "Split view has no focused chat.");
}

}  // namespace
