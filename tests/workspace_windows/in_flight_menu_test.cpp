// The in-flight menu as the application menu drives it: which ids it claims,
// the rows of the focused window's chats and of the work in flight, the
// titles read from each folder's history, and the event the front end gets.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/lane_commands_fixture.hpp"
#include "app_shell/startup.hpp"
#include "workspace_windows/in_flight/in_flight_menu.hpp"
#include "workspace_brain/tavrin_jobs.hpp"
#include "workspace_brain/thread_create.hpp"

namespace lane_commands_test {
namespace {

using workspace_windows::in_flight::InFlightRow;
using workspace_brain::TavrinJobView;

// Held as a std::string so that it can be compared with, and listed among, event names.
const std::string RETRIEVE = std::string(workspace_windows::in_flight::IN_FLIGHT_RETRIEVE_EVENT);

// A job registry the test fills by hand; the menu sees it as the Tavrin
// host controller.
class ScriptedJobs final : public workspace_brain::TavrinJobRegistry {
 public:
  // The chats are kept beside the view because the registry hands them out through separate
  // lookups by job id. A nullopt means that the job has no such chat.
  struct Job {
    TavrinJobView view;
    std::optional<std::string> chat_a;
    std::optional<std::string> chat_b;
  };
  std::vector<Job> jobs;

  std::vector<TavrinJobView> snapshot() const override {
    std::vector<TavrinJobView> views;
    for (const auto& job : jobs) views.push_back(job.view);
    return views;
  }
  // An unknown id and a job without a first chat both give nullopt, so a caller cannot tell them
  // apart.
  std::optional<std::string> coding_thread_for(std::string_view id) const override {
    const Job* job = find(id);
    return job ? job->chat_a : std::nullopt;
  }
  std::optional<std::string> coding_thread_b_for(std::string_view id) const override {
    const Job* job = find(id);
    return job ? job->chat_b : std::nullopt;
  }
  // Empty even when jobs are listed as running. The rows expected in these tests therefore depend
  // on snapshot() and not on this set.
  std::set<std::string> live_job_ids() const override { return {}; }

 private:
  // The pointer refers into the jobs vector and is valid only until a job is added. With duplicate
  // ids the first one is found.
  const Job* find(std::string_view id) const {
    for (const auto& job : jobs) {
      if (job.view.id == id) return &job;
    }
    return nullptr;
  }
};

class InFlightMenu : public LaneCommandsTest {
 protected:
  void SetUp() override {
    LaneCommandsTest::SetUp();
    // A fatal assertion in the base set-up ends only that function, so without this check the code
    // below would go on to use an app that may not exist.
    if (HasFatalFailure()) return;
    jobs_ = std::make_shared<ScriptedJobs>();
    app_->state->manage<workspace_brain::TavrinJobRegistry>(jobs_);
  }

  app_shell::AppHandle app() { return app_->handle(); }

  fs::path history_of(const std::string& folder) {
    return *workspace_brain::workspace_block_cache_dir_for_root(folder) / chat_lanes::HISTORY_DATABASE_NAME;
  }

  // A thread stored in the folder's history; its id serves as the chat id.
  std::string thread_in(const std::string& folder, std::optional<std::string> title) {
    workspace_brain::CreateThreadArgs args;
    args.folder = folder;
    args.title = std::move(title);
    auto created = workspace_brain::create_thread(history_of(folder), args, std::nullopt);
    // ASSERT cannot be used in a function that returns a value, so a failure is thrown and the
    // test framework reports it.
    if (!created) throw std::runtime_error(created.error());
    return (*created)["id"].get<std::string>();
  }

  // A failed ASSERT leaves this helper but not the test that called it.
  void bind(const std::string& chat, const std::string& folder) {
    auto bound = host_->bind_chat(chat, folder);
    ASSERT_TRUE(bound) << bound.error();
  }

  // Claiming the turn is enough for the menu to count the chat as generating. It also announces
  // the change to the window, so tests that look at events drain them afterwards.
  void start_turn(const std::string& chat) {
    auto started = host_->reclaim_chat_turn(chat, std::nullopt);
    ASSERT_TRUE(started) << started.error();
  }

  // Jobs are placed in the alpha folder and kept in the order they are added, which decides
  // between equal titles.
  void add_job(std::string id, std::string status, std::string title, std::optional<std::string> chat_a = std::nullopt,
               std::optional<std::string> chat_b = std::nullopt, std::string kind = "") {
    jobs_->jobs.push_back(
        {TavrinJobView{std::move(id), std::move(status), std::move(title), alpha_, std::move(kind)}, chat_a, chat_b});
  }

  std::vector<InFlightRow> snapshot() {
    // A new cache for each snapshot, so titles are read afresh and not carried over from an
    // earlier one.
    workspace_windows::in_flight::TitleCache titles;
    return workspace_windows::in_flight::in_flight_snapshot(host_.get(), jobs_.get(), titles);
  }

  // The one retrieve payload the choice sent, or null when it sent none.
  Json choose(std::string_view menu_id) {
    // The id must be claimed even when nothing is sent. Events left over from earlier steps would
    // be taken for the answer, so drain them before calling this.
    EXPECT_TRUE(workspace_windows::in_flight::handle_menu_event(app(), menu_id)) << menu_id;
    auto events = new_events();
    if (events.empty()) return Json();
    EXPECT_EQ(names(events), std::vector<std::string>{RETRIEVE});
    return events.front().payload;
  }

  std::shared_ptr<ScriptedJobs> jobs_;
};

std::vector<std::string> ids(const std::vector<InFlightRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

TEST_F(InFlightMenu, ClaimsItsTwoFamiliesAndNothingElse) {
  // A chat that really is generating makes the wrong-kind id below a true test: it is turned down
  // for its kind and not because the chat is missing.
  const std::string chat = thread_in(alpha_, "alpha");
  bind(chat, alpha_);
  start_turn(chat);
  new_events();  // the generating-changed announcement

  struct Case {
    std::string id;
    bool claimed;
  };
  // Claimed means that the menu takes the id as its own, even if it then has nothing to send, as
  // with headings and chats that are gone. The families differ at the edge: a bare "in_flight:" is
  // claimed, a bare "chats:" is not. Letter case matters.
  const std::vector<Case> cases = {
      {"chats:empty", true},
      {"chats:in_flight_heading", true},
      {"in_flight:empty", true},
      {"in_flight:", true},
      {"in_flight:chat:", true},
      {"in_flight:chat:thread-gone", true},
      {"in_flight:open:" + chat, true},  // right id, wrong kind
      {"chats:open:", true},
      {"chats:open:thread-gone", true},
      {"chats:open", false},  // the prefix needs its colon
      {"chats:", false},
      {"new_chat", false},
      {"split_view", false},
      {"In_flight:chat:" + chat, false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_windows::in_flight::handle_menu_event(app(), c.id), c.claimed) << c.id;
    EXPECT_TRUE(new_events().empty()) << c.id;
  }
}

TEST_F(InFlightMenu, OpenChatsAreTheDeskThenEachSideChatOnce) {
  ASSERT_TRUE(host_->supervisor()->set_desk_chat("main", std::string_view("desk")));
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "side-1"));
  // The desk chat is seated a second time as a side chat, and must still appear in one row, in the
  // desk's place at the top.
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "desk"));
  workspace_windows::in_flight::TitleCache titles;
  EXPECT_EQ(ids(workspace_windows::in_flight::open_chat_rows(app(), titles)),
            (std::vector<std::string>{"desk", "side-1"}));
}

TEST_F(InFlightMenu, AnOpenChatCarriesItsTitleFolderAndWhetherItRuns) {
  const std::string side = thread_in(alpha_, "  Refactor the parser ");
  bind(side, alpha_);
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", side));
  new_events();

  // The blanks around the stored title are gone, and there is no threadIdB key, which appears only
  // for a job with a second chat.
  Json idle = {{"kind", "open"},   {"id", side},      {"title", "Refactor the parser"}, {"folder", alpha_},
               {"folderLabel", "alpha"}, {"status", ""}, {"threadId", side}, {"generating", false}};
  EXPECT_EQ(choose("chats:open:" + side), idle);

  start_turn(side);
  // Drops the announcement made by the turn itself, so that choose sees the retrieve event alone.
  new_events();
  Json running = idle;
  running["status"] = "generating";
  running["generating"] = true;
  EXPECT_EQ(choose("chats:open:" + side), running);

  // The rest of the id is the chat id exactly; a padded one names no chat.
  EXPECT_EQ(choose("chats:open: " + side), Json());
}

TEST_F(InFlightMenu, JobsAreListedWhileRunningOrPausedButNotLiteOrFinished) {
  // A job being cancelled still counts as running. Status and kind are trimmed before they are
  // compared, so " paused " is listed as paused and " lite " hides a job although it is running.
  add_job("job-run", "running", "run");
  add_job("job-cancel", "cancelling", "cancel");
  add_job("job-pause", " paused ", "pause");
  add_job("job-done", "done", "done");
  add_job("job-blocked", "blocked", "blocked");
  add_job("job-lite", "running", "lite", std::nullopt, std::nullopt, " lite ");

  std::map<std::string, std::string> status;
  // Collected by id, so this test leaves the order of the rows open.
  for (const auto& row : snapshot()) status[row.id] = row.status;
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"job-run", "running"}, {"job-cancel", "running"}, {"job-pause", "paused"}}));
}

TEST_F(InFlightMenu, AJobCoversItsCodingChatsAndRunsWhenEitherDoes) {
  const std::string a = thread_in(alpha_, "coding a");
  const std::string b = thread_in(alpha_, "coding b");
  const std::string other = thread_in(alpha_, "other");
  for (const auto& chat : {a, b, other}) bind(chat, alpha_);
  add_job("job-1", "running", "  Ship the release ", a, b);
  // This job has neither a title nor a chat, to show what the row falls back to.
  add_job("job-2", "paused", "", std::nullopt, std::nullopt);

  start_turn(b);
  start_turn(other);
  auto rows = snapshot();
  // Chat b is generating too but has no row of its own, because job-1 covers it. The paused job
  // comes after the generating chat.
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"job-1", other, "job-2"}));
  EXPECT_TRUE(rows[0].generating);  // through its second chat
  EXPECT_EQ(rows[0].title, "Ship the release");
  // An empty job title is replaced by a fixed name, and a missing chat gives an empty thread_id.
  EXPECT_EQ(rows[2].title, "Tavrin");
  EXPECT_FALSE(rows[2].generating);
  EXPECT_EQ(rows[2].thread_id, "");

  new_events();
  // threadId is the job's first chat even though the second one is generating; the second is
  // passed along as threadIdB.
  EXPECT_EQ(choose("in_flight:tavrin:job-1"),
            (Json{{"kind", "tavrin"}, {"id", "job-1"}, {"title", "Ship the release"}, {"folder", alpha_},
                  {"folderLabel", "alpha"}, {"status", "running"}, {"threadId", a}, {"threadIdB", b},
                  {"generating", true}}));
  EXPECT_EQ(choose("in_flight:chat:" + other),
            (Json{{"kind", "chat"}, {"id", other}, {"title", "other"}, {"folder", alpha_}, {"folderLabel", "alpha"},
                  {"status", "generating"}, {"threadId", other}, {"generating", true}}));
  // A coding chat is reached through its job, not as a chat of its own.
  EXPECT_EQ(choose("in_flight:chat:" + b), Json());
}

TEST_F(InFlightMenu, RunningJobsThenGeneratingChatsThenPausedJobsEachByTitle) {
  add_job("job-beta", "running", "beta");
  add_job("job-Alpha", "paused", "Alpha");
  add_job("job-e-grave", "running", "\xC3\x89mile");  // "Émile" folds to "émile"
  // The literal is split because a hex escape takes in every hex digit that follows it, and the
  // "c" of "crit" would be read as part of the escape.
  add_job("job-e-acute", "running", "\xC3\xA9" "crit");  // "écrit" sorts before it
  add_job("job-B", "running", "Beta");  // folds equal to "beta": kept in order
  const std::string chat = thread_in(alpha_, "alpha");
  bind(chat, alpha_);
  start_turn(chat);

  // Status outranks title: the chat "alpha" comes after all running jobs, and the paused "Alpha"
  // comes last although it would sort first by name. Among the running jobs the two equal titles
  // keep the order in which they were added, and the accented titles follow them.
  EXPECT_EQ(ids(snapshot()),
            (std::vector<std::string>{"job-beta", "job-B", "job-e-acute", "job-e-grave", chat, "job-Alpha"}));
}

TEST_F(InFlightMenu, WithoutAControllerOnlyChatsAreListed) {
  add_job("job-1", "running", "job");
  const std::string chat = thread_in(alpha_, "alpha");
  bind(chat, alpha_);
  start_turn(chat);
  workspace_windows::in_flight::TitleCache titles;
  EXPECT_EQ(ids(workspace_windows::in_flight::in_flight_snapshot(host_.get(), nullptr, titles)),
            std::vector<std::string>{chat});
  // The host may be missing as well, and then the jobs are still listed.
  EXPECT_EQ(ids(workspace_windows::in_flight::in_flight_snapshot(nullptr, jobs_.get(), titles)),
            std::vector<std::string>{"job-1"});
}

TEST_F(InFlightMenu, AnUnboundGeneratingChatHasNoFolderAndTheUntitledName) {
  // The padded id is trimmed when the turn is claimed, so the row carries "loose-chat". With no
  // binding there is no folder, hence no history to read a title from.
  start_turn("  loose-chat ");
  auto rows = snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (InFlightRow{.kind = "chat",
                                  .id = "loose-chat",
                                  .title = "Chat",
                                  .folder = "",
                                  .folder_label = "",
                                  .status = "generating",
                                  .thread_id = "loose-chat",
                                  .thread_id_b = std::nullopt,
                                  .generating = true}));
}

TEST_F(InFlightMenu, TitlesComeFromEachFolderHistoryReadOncePerChoice) {
  const std::string named = thread_in(alpha_, "First plan");
  const std::string untitled = thread_in(alpha_, "placeholder");
  auto connection = raw(history_of(alpha_));
  // The blank title is written straight into the database, so it reaches the reader without
  // passing through thread creation. A title of blanks is treated like no title.
  exec(connection, "UPDATE threads SET title = '   ' WHERE id = '" + untitled + "'");
  workspace_windows::in_flight::TitleCache titles;
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(alpha_, named, titles), "First plan");
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(alpha_, untitled, titles), "Chat");
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(alpha_, "thread-unknown", titles), "Chat");

  exec(connection, "UPDATE threads SET title = 'Second plan' WHERE id = '" + named + "'");
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(alpha_, named, titles),
            "First plan");  // this choice's cache
  // A new cache stands for the next menu choice, which has to see the renamed thread.
  workspace_windows::in_flight::TitleCache next_choice;
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(alpha_, named, next_choice), "Second plan");
}

TEST_F(InFlightMenu, AFolderWithoutAReadableHistoryTitlesEveryChatChat) {
  workspace_windows::in_flight::TitleCache titles;
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(beta_, "thread-1", titles), "Chat");
  EXPECT_FALSE(fs::exists(history_of(beta_)));  // looking leaves no database behind

  const std::string gamma = (root_ / "gamma").string();
  fs::create_directories(gamma);
  {
    // The inner block closes the stream, so the bytes are on disk before the title lookup opens
    // the file.
    std::ofstream garbage(history_of(gamma), std::ios::binary);
    garbage << "this is not a database, only some bytes in its place";
  }
  // A file that is not a database is handled like a missing one: the general title is used and no
  // error surfaces.
  EXPECT_EQ(workspace_windows::in_flight::thread_title_in_folder(gamma, "thread-1", titles), "Chat");
}

TEST_F(InFlightMenu, FolderLabelIsTheLastComponentElseTheTrimmedText) {
  // Repeated slashes, a slash at the end and "." are skipped when the last component is sought.
  // Where that component is ".." or there is none, as in "/", the text itself is the label. The
  // invalid byte FF is replaced by the UTF-8 form of U+FFFD, so the label can be put into JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/project/", "project"},
      {"/home/u/project", "project"},
      {"/home/u//project/./", "project"},
      {"/", "/"},
      {"/home/u/..", "/home/u/.."},
      {"/..", "/.."},
      {"", ""},
      {"relative/name", "name"},
      {"/home/u/bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  for (const auto& [folder, label] : cases) {
    EXPECT_EQ(workspace_windows::in_flight::folder_label(folder), label) << folder;
  }
}

TEST_F(InFlightMenu, NothingIsSentWithoutAWorkspaceWindowToActOnIt) {
  const std::string chat = thread_in(alpha_, "alpha");
  bind(chat, alpha_);
  start_turn(chat);
  auto spec = app_shell::main_window_spec();
  spec.label = "workspace-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(shell().create_window(spec));
  // Closing the main window leaves the workspace window open but not focused, so the menu has no
  // window to act on.
  ASSERT_TRUE(shell().close_window("main"));
  shell().settle();
  // Creating and closing windows may have logged events already, so the checks count from this
  // mark.
  const auto before = shell().events(spec.label).size();

  // The id is still claimed, though no event goes out, not even to the window that remains.
  EXPECT_TRUE(workspace_windows::in_flight::handle_menu_event(app(), "in_flight:chat:" + chat));
  shell().settle();
  EXPECT_EQ(shell().events(spec.label).size(), before);

  // Focus is what makes the window a target: the same choice now sends its one event there.
  ASSERT_TRUE(shell().focus_window(spec.label));
  EXPECT_TRUE(workspace_windows::in_flight::handle_menu_event(app(), "in_flight:chat:" + chat));
  auto events = shell().wait_for_events(spec.label, before + 1);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().name, RETRIEVE);
  EXPECT_EQ(events.back().payload["id"], chat);
}

}  // namespace
}  // namespace lane_commands_test
