// The brain commands on real SQLite files under a private HOME, with the
// real chat lane host deciding which folder's database a chat uses.

#include "workspace_commands/brain/brain_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "commands_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/tavrin_jobs.hpp"
#include "workspace_commands/frame/frame.hpp"

namespace {

using commands_test::Folder;
namespace stdfs = std::filesystem;
using platform::Json;

// The command services share this registry with the test through one shared_ptr, so a job id put
// in live between two commands is seen by the second. Views and coding threads are empty here,
// which leaves live as the one input a test can vary.
class FixedJobs : public workspace_brain::TavrinJobRegistry {
 public:
  std::vector<workspace_brain::TavrinJobView> snapshot() const override { return {}; }
  std::optional<std::string> coding_thread_for(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> coding_thread_b_for(std::string_view) const override { return std::nullopt; }
  std::set<std::string> live_job_ids() const override { return live; }
  std::set<std::string> live;
};

// Member order matters: app is initialised by calling start(), which reads home, the folders and
// jobs, so those must be declared before it. Destruction runs in reverse, so the application goes
// away before the folders it was using.
struct BrainCommandsIntegration : ::testing::Test {
  support::TempHome home{"vv-wc-brain"};
  Folder window_root;
  Folder folder_a;
  Folder folder_b;
  std::shared_ptr<FixedJobs> jobs = std::make_shared<FixedJobs>();
  support::RecordingApp app = start();

  // Runs while app is still being constructed, so it works on the local started and must not touch
  // app. The checks use EXPECT because an ASSERT returns without a value and cannot be used in a
  // function that returns one.
  support::RecordingApp start() {
    auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
    services->brain = std::make_shared<commands_test::FixedBrain>(home.root() / "brain");
    services->jobs = jobs;
    auto table = std::make_shared<app_shell::CommandTable>();
    EXPECT_TRUE(workspace_commands::brain::register_brain_commands(*table, services));
    auto started = support::RecordingApp::start(table);
    // The chat lane state must be in place before any command runs: services->lanes is not set in
    // this fixture, and CreateRefusesAFolderNoWindowHasOpen later reads the bindings from this
    // state.
    chat_lanes::manage_chat_lane_state(*started.state);
    // The lock handle lives until start() returns, so all three window roots are written under one
    // lock. Indexing by label creates the window's entry.
    auto windows = started.state->get<app_shell::AppRegistry>()->windows.lock();
    (**windows)["main"].workspace_root = window_root.path();
    // Chats are created for folders that some window has open.
    (**windows)["window-a"].workspace_root = folder_a.path();
    (**windows)["window-b"].workspace_root = folder_b.path();
    return started;
  }

  // Commands run as window "main", whose root is window_root. A chat in folder_a or folder_b is
  // therefore outside the calling window's own workspace, which is what lets the tests tell the
  // two databases apart.
  app_shell::CommandReply call(std::string name, Json args) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
  // A refused command is recorded as a test failure and yields a default Json, so the test carries
  // on instead of reading a value that is not there. The name is copied into call() because the
  // failure message still needs it.
  Json ok(std::string name, Json args) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply ? *reply : Json();
  }
  // The folder is sent with two spaces before it and one after, so each test that creates a chat
  // also relies on the command trimming its folder.
  std::string create(const stdfs::path& folder, std::optional<std::string> fork = {}) {
    Json args = {{"folder", "  " + folder.string() + " "}, {"title", "t"}};
    if (fork) args["forkFromThreadId"] = *fork;
    return ok("virelo_desktop_brain_create_thread", {{"args", args}})["id"];
  }
  // Walks the whole event list and keeps the payload of the last match; with no match the result
  // is a null Json. It does not wait, so call wait_events first when a command has just sent
  // something.
  Json last_notify() {
    Json last;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == "virelo://desktop-brain-notify") last = event.payload;
    }
    return last;
  }
  // The count is a total since the application started, over events of any name, not the number
  // still to come. After three creates and one delete the right value is 4.
  void wait_events(std::size_t count) { app.shell->wait_for_events("main", count); }
};

// Covers binding on create, a fork whose source is in another folder, and the replies for ids that
// are blank or bound to nothing.
TEST_F(BrainCommandsIntegration, CreateBindsTheChatAndForksAcrossFolders) {
  EXPECT_EQ(call("virelo_desktop_brain_create_thread", {{"args", {{"folder", "  "}}}}).error(),
            "Chat create requires a folder (lane bind).");

  // The wait is needed before last_notify is read, since that helper looks at whatever has been
  // recorded so far.
  const std::string original = create(folder_a.path());
  wait_events(1);
  EXPECT_EQ(last_notify()["action"], "thread_created");
  EXPECT_EQ(last_notify()["folder"], folder_a.text());
  EXPECT_EQ(last_notify()["thread"]["id"], original);
  EXPECT_EQ(ok("virelo_desktop_brain_load_thread", {{"threadId", original}})["id"], original);

  // The command is given the target folder and the source id but not the source's folder, which
  // has to come from the binding made by the first create.
  const std::string copy = create(folder_b.path(), original);
  EXPECT_NE(copy, original);
  // The copy lives in folder B's database, the original stays in A's.
  EXPECT_EQ(ok("virelo_desktop_brain_load_thread", {{"threadId", copy}})["title"], "t");
  auto b_database = workspace_brain::workspace_brain_sqlite_path_for_root(folder_b.path());
  ASSERT_TRUE(b_database);
  EXPECT_TRUE(stdfs::exists(*b_database));

  // The id is sent with spaces around it and quoted without them, so trimming comes before both
  // the lookup and the message.
  EXPECT_EQ(call("virelo_desktop_brain_create_thread",
                 {{"args", {{"folder", folder_b.text()}, {"forkFromThreadId", " thread-nobody "}}}})
                .error(),
            "Fork source `thread-nobody` has no folder bind. Cannot clone from an unbound chat.");
  // Blank and unknown ids are treated differently: a blank id is an error, while an unknown one
  // loads as a null thread and an empty feed.
  EXPECT_EQ(call("virelo_desktop_brain_load_thread", {{"threadId", "  "}}).error(), "Chat id is required for brain I/O.");
  EXPECT_TRUE(ok("virelo_desktop_brain_load_thread", {{"threadId", "thread-nobody"}}).is_null());
  EXPECT_EQ(ok("virelo_desktop_brain_load_feed", {{"threadId", "thread-nobody"}}), Json::array());
}

// A chat is created only for a folder that a window has open (or that a
// chat is bound to already): binding any folder named would hand it to
// every command that follows the chat's binding.
TEST_F(BrainCommandsIntegration, CreateRefusesAFolderNoWindowHasOpen) {
  Folder elsewhere;
  auto refused = call("virelo_desktop_brain_create_thread", {{"args", {{"folder", " " + elsewhere.text() + " "}}}});
  EXPECT_EQ(refused.error(), "Canvas folder is not an open workspace or a bound folder: " + elsewhere.text());
  // This lookup must not create the folder, otherwise the exists check below would find what the
  // test itself had made.
  auto cache = workspace_brain::workspace_brain_cache_dir_without_create(elsewhere.path());
  ASSERT_TRUE(cache);
  EXPECT_FALSE(stdfs::exists(*cache));
  auto lanes = app.state->get<chat_lanes::ChatLaneHost>();
  // The refusal must also leave no binding behind, because a bound folder counts as allowed and a
  // second attempt would then get through.
  for (const auto& binding : lanes->supervisor()->all_bindings()) EXPECT_NE(binding.main.folder, elsewhere.text());
  EXPECT_TRUE(app.shell->events("main").empty());
}

// A refusal quotes only the start of an id, mode or folder it was handed.
TEST_F(BrainCommandsIntegration, ErrorsQuoteOnlyTheStartOfAHugeArgument) {
  // 1 << 20 is 1,048,576 characters. The expected quote keeps the first 80 and adds one ellipsis
  // character, so the length of a message does not grow with the argument.
  const std::string huge(1 << 20, 'x');
  const std::string quoted = std::string(80, 'x') + "\u2026";
  // A real chat is needed for the last two calls, which have to get past the thread lookup before
  // their message id or mode is examined.
  const std::string id = create(folder_a.path());
  // In the last entry message "m" does not exist in the new chat either, yet the expected error is
  // about the mode. The mode is thus checked before the message is looked up.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"virelo_desktop_brain_create_thread", {{"args", {{"folder", folder_a.text()}, {"forkFromThreadId", huge}}}}},
      {"virelo_desktop_brain_create_thread", {{"args", {{"folder", huge}}}}},
      {"virelo_desktop_brain_truncate_thread", {{"args", {{"threadId", huge}, {"turns", Json::array()}}}}},
      {"virelo_desktop_brain_truncate_after", {{"args", {{"threadId", huge}, {"messageId", "m"}, {"mode", "rewind"}}}}},
      {"virelo_desktop_brain_truncate_after", {{"args", {{"threadId", id}, {"messageId", huge}, {"mode", "rewind"}}}}},
      {"virelo_desktop_brain_truncate_after", {{"args", {{"threadId", id}, {"messageId", "m"}, {"mode", huge}}}}},
  };
  // Matched to calls by index, so an entry added, removed or moved in one list needs the same
  // change in the other.
  const std::vector<std::string> errors = {
      "Fork source `" + quoted + "` has no folder bind. Cannot clone from an unbound chat.",
      "Canvas folder is not an open workspace or a bound folder: " + quoted,
      "truncate_thread: thread not found: " + quoted,
      "truncate_after: thread not found: " + quoted,
      "truncate_after: message not found: " + quoted,
      "truncate_after mode must be rewind or delete, got `" + quoted + "`",
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto reply = call(calls[i].first, calls[i].second);
    // ASSERT stops the test here if a call succeeds, as the next line reads an error that a
    // successful reply does not hold.
    ASSERT_FALSE(reply) << calls[i].first;
    EXPECT_EQ(reply.error(), errors[i]) << calls[i].first << ": " << reply.error().substr(0, 200);
  }
}

// The chat is bound to folder_a while the commands come from "main", so truncation has to find the
// database through the chat and not through the window.
TEST_F(BrainCommandsIntegration, TruncationFollowsTheChatsDatabase) {
  const std::string id = create(folder_a.path());
  auto thread = ok("virelo_desktop_brain_truncate_thread", {{"args", {{"threadId", id}, {"turns", Json::array()}}}});
  EXPECT_EQ(thread["id"], id);
  // One event from the create and one from the truncation. Without the wait last_notify could
  // still return thread_created.
  wait_events(2);
  EXPECT_EQ(last_notify()["action"], "thread_truncated");
  EXPECT_EQ(last_notify()["threadId"], id);
  EXPECT_EQ(last_notify()["feed"], Json::array());
  // The window's own workspace never saw this chat.
  auto window_index = ok("virelo_desktop_brain_load_index", Json::object());
  EXPECT_EQ(window_index["threads"], Json::array());

  auto after = call("virelo_desktop_brain_truncate_after",
                    {{"args", {{"threadId", id}, {"messageId", "msg-none"}, {"mode", "rewind"}}}});
  EXPECT_EQ(after.error(), "truncate_after: message not found: msg-none");
  EXPECT_EQ(last_notify()["action"], "thread_truncated");  // still the first one
  // The total stays at two, create and truncate, so the failed truncate_after announced nothing.
  EXPECT_EQ(app.shell->events("main").size(), 2u);
}

// Every requested id is reported once, in request order, whether or not its
// database held a row for it, though the ids are deleted database by
// database.
TEST_F(BrainCommandsIntegration, DeletesAreGroupedByDatabaseAndReportEveryRequestedId) {
  // Two chats in A with one in B between them make request order differ from database order:
  // grouping gives A, A, B, while the reply must still put in_b before in_a2.
  const std::string in_a = create(folder_a.path());
  const std::string in_b = create(folder_b.path());
  const std::string in_a2 = create(folder_a.path());
  // Well formed but not created by this test, so it stands for a requested id that has no row.
  const std::string ghost = "thread-00000000000000000000000000000000";
  // Six entries go in and four come out: the blank one is dropped, and the padded in_a is trimmed,
  // found to be a repeat and left out, keeping its first position.
  auto deleted = ok("virelo_desktop_brain_delete_threads",
                    {{"args", {{"threadIds", {in_a, " ", ghost, in_b, " " + in_a + " ", in_a2}}}}});
  const Json expected = {in_a, ghost, in_b, in_a2};
  EXPECT_EQ(deleted, expected);
  // Three creates plus one delete make four. The delete touches two databases but sends a single
  // notification listing all four ids.
  wait_events(4);
  EXPECT_EQ(last_notify(), (Json{{"action", "threads_deleted"}, {"threadIds", expected}}));
  EXPECT_TRUE(ok("virelo_desktop_brain_load_thread", {{"threadId", in_a2}}).is_null());
  EXPECT_TRUE(ok("virelo_desktop_brain_load_thread", {{"threadId", in_a}}).is_null());
  EXPECT_TRUE(ok("virelo_desktop_brain_load_thread", {{"threadId", in_b}}).is_null());
}

// Uses both archive commands on one chat: the single-thread one, then the unit one, which consults
// the set of live jobs.
TEST_F(BrainCommandsIntegration, ArchiveAndUnarchiveAUnitUnlessItsJobIsLive) {
  const std::string id = create(folder_a.path());
  EXPECT_EQ(ok("virelo_desktop_brain_archive_thread", {{"threadId", id}, {"updatedAt", "2026-01-01T00:00:00Z"}}),
            Json({id}));
  wait_events(2);
  // The payload is compared whole, so an added or missing field fails the test. The updatedAt
  // passed by the caller comes back unchanged.
  EXPECT_EQ(last_notify(), (Json{{"action", "thread_status_changed"},
                                 {"threadId", id},
                                 {"threadIds", {id}},
                                 {"status", "archived"},
                                 {"updatedAt", "2026-01-01T00:00:00Z"}}));
  EXPECT_EQ(ok("virelo_desktop_brain_load_thread", {{"threadId", id}})["status"], "archived");
  ok("virelo_desktop_brain_unarchive_thread", {{"threadId", id}, {"updatedAt", "2026-01-02T00:00:00Z"}});
  EXPECT_EQ(ok("virelo_desktop_brain_load_thread", {{"threadId", id}})["status"], "active");

  jobs->live = {"job-1"};
  // The chat was not given a tavrinJobId when it was archived above, so the refusal rests on the
  // jobId sent with the unit being in the live set.
  EXPECT_EQ(call("virelo_desktop_brain_archive_tavrin_units",
                 {{"args", {{"units", {{{"jobId", "job-1"}, {"threadId", id}}}}, {"updatedAt", "x"}}}})
                .error(),
            "Pause the run before archiving it.");
  // The same request passes once the set is empty, so live jobs must be read anew for each command
  // and not remembered from an earlier one.
  jobs->live.clear();
  EXPECT_EQ(ok("virelo_desktop_brain_archive_tavrin_units",
               {{"args", {{"units", {{{"jobId", "job-1"}, {"threadId", id}}}}, {"updatedAt", "x"}}}}),
            Json({id}));
}

TEST_F(BrainCommandsIntegration, TheMutationJournalByFolder) {
  // The three commands share one message for a blank folder. The other arguments are filled in so
  // that the folder is the thing being refused.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"virelo_record_workspace_mutation", {{"folder", " "}, {"args", {{"mutation", Json::object()}}}}},
           {"virelo_get_latest_workspace_mutation", {{"folder", " "}}},
           {"virelo_mark_workspace_mutation_rolled_back", {{"folder", " "}, {"args", {{"mutationId", "m"}}}}},
       }) {
    EXPECT_EQ(call(name, args).error(), "folder is required for workspace mutation.") << name;
  }
  const std::string folder = folder_a.text();
  EXPECT_TRUE(ok("virelo_get_latest_workspace_mutation", {{"folder", folder}}).is_null());
  for (const char* id : {"m1", "m2"}) {
    // The second character of the id picks the day: m1 is created on 2026-01-01 and m2 on
    // 2026-01-02, which makes m2 the latest.
    Json mutation = {{"id", id},
                     {"createdAt", std::string("2026-01-0") + (id[1] == '1' ? "1" : "2") + "T00:00:00Z"},
                     {"files", {{{"path", "a.txt"}, {"beforeContent", "a"}, {"afterContent", "b"}}}}};
    // Recorded under a padded folder and read back below under the plain one, so both spellings
    // must lead to the same journal.
    ok("virelo_record_workspace_mutation", {{"folder", " " + folder + " "}, {"args", {{"mutation", mutation}}}});
  }
  // Both mutations touch a.txt, so the path filter matches both and the newer one is returned.
  EXPECT_EQ(ok("virelo_get_latest_workspace_mutation", {{"folder", folder}, {"path", "a.txt"}})["id"], "m2");
  // Here args is a three-element array with the id first, unlike the object with a mutationId key
  // used above, and the id is padded. The next check shows that m2 was still found: once rolled
  // back it is passed over and m1 becomes the latest.
  ok("virelo_mark_workspace_mutation_rolled_back", {{"folder", folder}, {"args", {" m2 ", nullptr, nullptr}}});
  EXPECT_EQ(ok("virelo_get_latest_workspace_mutation", {{"folder", folder}})["id"], "m1");
}

TEST_F(BrainCommandsIntegration, PresenceResetAndDebugFile) {
  auto cache = workspace_brain::workspace_brain_cache_dir_without_create(window_root.path());
  ASSERT_TRUE(cache);
  // Asking whether the database exists must not create it. Loading the index does, which is why
  // the answer changes two lines further on.
  EXPECT_EQ(ok("virelo_workspace_brain_sqlite_exists", Json::object()), false);
  ok("virelo_desktop_brain_load_index", Json::object());
  EXPECT_EQ(ok("virelo_workspace_brain_sqlite_exists", Json::object()), true);
  // A directory with the database's name must not count as a database, so the check has to look at
  // the kind of entry and not just at its presence.
  stdfs::create_directories(*cache / "workspace-blocks.sqlite");
  EXPECT_EQ(ok("virelo_workspace_blocks_sqlite_exists", Json::object()), false);

  // Leading slashes and a backslash separator are accepted and taken as relative to the cache
  // folder, whereas a path that climbs out with ".." is refused below.
  for (const char* path : {"notes/a.txt", "/notes/a.txt", "//notes/a.txt", "notes\\a.txt"}) {
    ok("virelo_write_workspace_brain_debug_file", {{"path", path}, {"content", path}});
  }
  EXPECT_TRUE(stdfs::is_regular_file(*cache / "notes" / "a.txt"));
  EXPECT_EQ(call("virelo_write_workspace_brain_debug_file", {{"path", "../x"}, {"content", ""}}).error(),
            "WorkspaceBrain cache path must be relative.");

  // The reset has to clear the database, the notes folder and the directory made above, yet leave
  // the cache folder itself in place. A second reset on the empty folder also reports true.
  EXPECT_EQ(ok("virelo_reset_workspace_brain_cache", Json::object()), true);
  EXPECT_TRUE(stdfs::is_directory(*cache));
  EXPECT_TRUE(stdfs::is_empty(*cache));
  EXPECT_EQ(ok("virelo_reset_workspace_brain_cache", Json::object()), true);
  // Nothing is left beside the folder either.
  std::size_t siblings = 0;
  // Adds 1 for each entry other than the cache folder itself, so a folder moved aside during the
  // reset and left there would be counted.
  for (const auto& entry : stdfs::directory_iterator(cache->parent_path())) siblings += entry.path() != *cache;
  EXPECT_EQ(siblings, 0u);

  (**app.state->get<app_shell::AppRegistry>()->windows.lock())["main"].workspace_root.reset();
  // With the window's root cleared there is no workspace to look in, which is an error and not the
  // answer false.
  EXPECT_EQ(call("virelo_workspace_brain_sqlite_exists", Json::object()).error(),
            "Open a workspace folder before running this command.");
}

}  // namespace

namespace {

// These commands take no folder or chat id for their target, so what they save is read back
// through the index of the "main" window.
TEST_F(BrainCommandsIntegration, TheTabMapAndProjectGoToTheWindowsDatabase) {
  const std::string id = "thread-0123456789abcdef0123456789abcdef";
  // The entry "other" holds a number where a thread id belongs. It is dropped when the map is read
  // back, without making the save fail.
  ok("virelo_desktop_brain_save_thread_map", {{"tabThreadMap", {{"__workspace__", id}, {"other", 5}}}});
  ok("virelo_desktop_brain_save_workspace_meta", {{"project", {{"name", "p"}}}});
  auto index = ok("virelo_desktop_brain_load_index", Json::object());
  EXPECT_EQ(index["tabThreadMap"], (Json{{"__workspace__", id}}));
  EXPECT_EQ(index["project"], (Json{{"name", "p"}}));
  EXPECT_EQ(call("virelo_desktop_brain_tombstone_whiteboard",
                 {{"args", {{"threadId", " "}, {"turnId", "t"}, {"toolCallId", "c"}}}})
                .error(),
            "Chat id is required for brain I/O.");
  // Neither the two saves nor the refused tombstone may send an event to the window.
  EXPECT_TRUE(app.shell->events("main").empty());
}

}  // namespace

namespace {

TEST_F(BrainCommandsIntegration, APoisonedRegistryRefusesTheWindowsCommands) {
  auto registry = app.state->get<app_shell::AppRegistry>();
  // The callback throws while it is working on the registry's window state. The caller gets the
  // exception text as an ordinary error, but the registry stays poisoned for whoever locks it
  // next.
  auto thrown = workspace_commands::frame::with_window_workspace(
      *registry, "main", [](app_shell::WindowWorkspaceState&) -> int { throw std::runtime_error("broke"); });
  EXPECT_EQ(thrown.error(), "broke");
  // All three need the window's root and so must go through the registry. They are expected to
  // refuse with one message instead of working on state that may be half changed.
  for (const char* command : {"virelo_desktop_brain_load_index", "virelo_workspace_brain_sqlite_exists",
                              "virelo_reset_workspace_brain_cache"}) {
    EXPECT_EQ(call(command, Json::object()).error(), "Internal desktop state lock failed.") << command;
  }
  // A command that follows the chat's database never needs the registry.
  EXPECT_TRUE(ok("virelo_desktop_brain_load_feed", {{"threadId", "thread-x"}}).is_array());
}

}  // namespace

namespace {

// Deletion is not all or nothing across databases: a group already deleted stays deleted when a
// later one is refused.
TEST_F(BrainCommandsIntegration, ALaterGroupsRefusalStillAnnouncesWhatWasDeleted) {
  // The order matters: in_a comes first in the request, so its group is done before B's live job
  // causes the refusal.
  const std::string in_a = create(folder_a.path());
  const std::string in_b = create(folder_b.path());
  // Stamp B's thread with a job, then make that job live.
  ok("virelo_desktop_brain_archive_thread",
     {{"threadId", in_b}, {"updatedAt", "x"}, {"tavrinJobId", "job-9"}});
  jobs->live = {"job-9"};
  auto reply = call("virelo_desktop_brain_delete_threads", {{"args", {{"threadIds", {in_a, in_b}}}}});
  EXPECT_EQ(reply.error(), "Pause the run before deleting it.");
  // Two creates, one archive and the partly completed delete make four. The last event is sent
  // even though the command itself replied with an error.
  wait_events(4);
  EXPECT_EQ(last_notify(), (Json{{"action", "threads_deleted"}, {"threadIds", {in_a}}}));
  EXPECT_TRUE(ok("virelo_desktop_brain_load_thread", {{"threadId", in_a}}).is_null());
  EXPECT_EQ(ok("virelo_desktop_brain_load_thread", {{"threadId", in_b}})["id"], in_b);
}

}  // namespace
