// Two instances of the program on one home: closing the turns a run left
// running must close only those whose process is gone, never a turn another
// instance is streaming.

#include "workspace_brain/turn_owner.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/fixtures/owner_reader_before_namespaces.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/tavrin_units.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_truncate.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace turn_owner_test {

using namespace brain_test;
using namespace workspace_brain;

constexpr int CHILD_READY_MS = 30000;

// A forked process that runs `work`, says so, and then stays until it is
// let go, as a second instance of the program does while its turn streams.
class HeldChild {
 public:
  explicit HeldChild(const std::function<void()>& work = {}) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char failed = 0;
      try {
        if (work) work();
      } catch (...) {
        failed = 1;
      }
      (void)!::write(ready[1], &failed, 1);
      char byte = 0;
      (void)!::read(release[0], &byte, 1);
      ::_exit(failed);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd wait{ready[0], POLLIN, 0};
    char failed = 1;
    const bool answered = ::poll(&wait, 1, CHILD_READY_MS) == 1 && ::read(ready[0], &failed, 1) == 1;
    ::close(ready[0]);
    if (!answered || failed != 0) {
      reap();
      throw std::runtime_error("the child process did not do its work");
    }
  }
  ~HeldChild() { reap(); }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  pid_t pid() const { return pid_; }

  // Lets the child end and waits until it has, leaving it unreaped (a
  // zombie) when asked to.
  void end(bool reaped = true) {
    let_go();
    if (reaped) {
      reap();
      return;
    }
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  // A byte rather than the pipe's end: a child forked later holds a copy
  // of the write end too.
  void let_go() {
    if (release_ < 0) return;
    const char byte = 0;
    (void)!::write(release_, &byte, 1);
    ::close(release_);
    release_ = -1;
  }

  void reap() {
    let_go();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int release_ = -1;
};

// A process that is the first of a pid namespace of its own, with a /proc
// of its own, as the program is in a sandbox that gives it pids of its own
// (a container, a flatpak-style sandbox) while it shares the home. It runs
// `work` and stays until it is let go. Where this system does not let the
// test make such a namespace, `refused()` says so.
class SandboxedChild {
 public:
  explicit SandboxedChild(const std::function<void()>& work) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char refused = 'R';
      if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        (void)!::write(ready[1], &refused, 1);
        ::_exit(0);
      }
      const pid_t first = ::fork();
      if (first == 0) {
        char answer = 'R';
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
          answer = 'F';
          try {
            work();
            answer = 'D';
          } catch (...) {
          }
        }
        (void)!::write(ready[1], &answer, 1);
        char byte = 0;
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
      }
      ::close(ready[1]);
      int status = 0;
      if (first > 0) ::waitpid(first, &status, 0);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd wait{ready[0], POLLIN, 0};
    const bool answered = ::poll(&wait, 1, CHILD_READY_MS) == 1 && ::read(ready[0], &answer_, 1) == 1;
    ::close(ready[0]);
    if (!answered) answer_ = 'F';
  }
  ~SandboxedChild() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  SandboxedChild(const SandboxedChild&) = delete;
  SandboxedChild& operator=(const SandboxedChild&) = delete;

  bool refused() const { return answer_ == 'R'; }
  bool did_its_work() const { return answer_ == 'D'; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  char answer_ = 'F';
};

// The inode of the pid namespace every other one descends from.
const std::string INITIAL_PID_NAMESPACE = "4026531836";

std::string own_pid_namespace() {
  struct stat info {};
  if (::stat("/proc/self/ns/pid", &info) != 0) return {};
  return std::to_string(info.st_ino);
}

// An owner as a build that recorded no namespace wrote it.
std::string without_namespace(const std::string& owner) { return owner.substr(0, owner.rfind(' ')); }

Json running_turn(const std::string& id) {
  return Json{{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()},
              {"metadata", {{"status", "running"}}}};
}

class TurnOwner : public BrainTest {
 protected:
  Json metadata_of(const std::string& id) {
    auto connection = raw(db_path());
    return Json::parse(text(connection, "SELECT metadata_json FROM turns WHERE id = '" + id + "'").value());
  }
  bool completed(const std::string& id) {
    auto connection = raw(db_path());
    return text(connection, "SELECT completed_at FROM turns WHERE id = '" + id + "'").has_value();
  }
};

// The second program's first open, its close of the turns left on the file,
// a sweep of the thread and its own store into the same thread leave the
// first one's turn running while that process lives; once it has ended, the
// close of the turns left on the file closes it.
TEST_F(TurnOwner, ALiveInstancesTurnStaysRunningUntilItsProcessEnds) {
  const fs::path db = db_path();
  HeldChild first([&] { ok(upsert_turn(db, "thread-1", running_turn("theirs"))); });

  ASSERT_TRUE(open(db));
  {
    auto opened = raw(db);
    ok(workspace_brain::close_turns_left_on(opened));
  }
  ok(close_turns_left_running(db, "thread-1"));
  ok(upsert_turn(db, "thread-1", running_turn("ours")));
  EXPECT_EQ(metadata_of("theirs"), Json({{"status", "running"}}));
  EXPECT_FALSE(completed("theirs"));

  first.end();
  {
    auto opened = raw(db);
    ok(workspace_brain::close_turns_left_on(opened));
  }
  const Json closed = metadata_of("theirs");
  EXPECT_EQ(closed.value("status", ""), "failed");
  EXPECT_EQ(closed.value("error", ""), PROGRAM_STOPPED_TURN_TEXT);
  EXPECT_TRUE(completed("theirs"));
  EXPECT_EQ(metadata_of("ours"), Json({{"status", "running"}}));
}

// Which recorded owners count as gone. The live ones are the test's parent
// process, this one and a child with an awkward name; the others are the
// parent as another boot or another start would have it, ended processes,
// rows of builds that recorded none and texts that are no owner at all.
TEST_F(TurnOwner, OnlyTurnsWhoseOwnerIsGoneAreClosed) {
  const std::optional<std::string> parent = owner_of_process(::getppid());
  ASSERT_TRUE(parent);
  const std::string boot = parent->substr(0, parent->find(' '));
  // Recorded with the namespace of its pid, which is this test's.
  ASSERT_EQ(std::count(parent->begin(), parent->end(), ' '), 3) << *parent;
  const std::string own_space = parent->substr(parent->rfind(' ') + 1);
  const std::string other_space = std::to_string(std::stoull(own_space) + 1);
  const bool sees_every_namespace = own_space == INITIAL_PID_NAMESPACE;
  const std::string parent_pid = std::to_string(::getppid());
  std::string other_boot = boot;
  other_boot[0] = other_boot[0] == 'a' ? 'b' : 'a';

  // The name a process gives itself ends up in the middle of what the
  // system says about it, blanks and parentheses included.
  HeldChild odd_name([] { ::prctl(PR_SET_NAME, "a) b (c) Z 1", 0, 0, 0); });
  const std::optional<std::string> odd_owner = owner_of_process(odd_name.pid());
  HeldChild reaped;
  const std::optional<std::string> reaped_owner = owner_of_process(reaped.pid());
  HeldChild zombie;
  const std::optional<std::string> zombie_owner = owner_of_process(zombie.pid());
  ASSERT_TRUE(odd_owner && reaped_owner && zombie_owner);
  reaped.end();
  zombie.end(/*reaped=*/false);

  struct Case {
    std::string turn;
    std::optional<std::string> owner;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"live-instance", *parent, false},
      {"this-process", *this_process_owner(), false},
      {"another-boot", other_boot + parent->substr(boot.size()), true},
      {"pid-given-again", boot + " " + parent_pid + " 1 " + own_space, true},
      {"reaped", *reaped_owner, true},
      {"not-yet-reaped", *zombie_owner, true},
      {"live-oddly-named", *odd_owner, false},
      {"no-owner", std::nullopt, true},
      {"not-an-owner", "someone", true},
      {"empty", "", true},
      {"pid-past-its-range", boot + " 99999999999999999999 1", true},
      {"negative-pid", boot + " -1 1", true},
      {"no-start", boot + " " + parent_pid, true},
      {"no-start-with-namespace", boot + " " + parent_pid + "  " + own_space, true},
      {"two-fields-more", *parent + " 7", true},
      {"namespace-not-a-number", without_namespace(*parent) + " x", true},
      // Owners recorded before namespaces were: looked up by their pid.
      {"older-build-live", without_namespace(*parent), false},
      {"older-build-reaped", without_namespace(*reaped_owner), true},
      {"older-build-pid-given-again", boot + " " + parent_pid + " 1", true},
      // A pid of another namespace names no process here. That namespace
      // holds no process at all: gone, where every namespace shows (this
      // test's is the first of all), else not to be told.
      {"other-namespace-reaped-pid", without_namespace(*reaped_owner) + " " + other_space, sees_every_namespace},
      {"other-namespace-pid-given-again", boot + " " + parent_pid + " 1 " + other_space, sees_every_namespace},
      {"other-namespace-another-boot", other_boot + without_namespace(*parent).substr(boot.size()) + " " + other_space,
       true},
  };

  ok(upsert_turn(db_path(), "thread-1", Json{{"id", "done"}, {"userMessage", "go"}, {"metadata", {{"status", "done"}}},
                                            {"completedAt", "2026-01-01T00:00:00+00:00"}}));
  {
    auto connection = raw(db_path());
    int index = 1;
    for (const Case& c : cases) {
      ASSERT_TRUE(connection.execute("INSERT INTO turns (id, thread_id, turn_index, metadata_json, owner_process) "
                                     "VALUES (?1, 'thread-1', ?2, '{\"status\":\"running\"}', ?3)",
                                     c.turn, index++, c.owner));
    }
  }
  {
    auto opened = raw(db_path());
    ok(workspace_brain::close_turns_left_on(opened));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turn);
    EXPECT_EQ(completed(c.turn), c.closed);
    EXPECT_EQ(metadata_of(c.turn).value("status", ""), c.closed ? "failed" : "running");
  }
}

// One instance in a sandbox with pids of its own, one outside it, on one
// home: neither one's open of the history closes the other's running turn,
// though the other's pid names another process, or none, where it looks.
TEST_F(TurnOwner, AnInstanceInAnotherPidNamespaceKeepsItsRunningTurn) {
  const fs::path db = db_path();
  ASSERT_TRUE(open(db));
  SandboxedChild inside([&] { ok(upsert_turn(db, "thread-1", running_turn("inside"))); });
  if (inside.refused()) GTEST_SKIP() << "this system does not let the test make a pid namespace";
  ASSERT_TRUE(inside.did_its_work());
  {
    auto opened = raw(db);
    ok(workspace_brain::close_turns_left_on(opened));
  }
  ok(close_turns_left_running(db, "thread-1"));
  EXPECT_EQ(metadata_of("inside"), Json({{"status", "running"}}));
  EXPECT_FALSE(completed("inside"));

  ok(upsert_turn(db, "thread-2", running_turn("outside")));
  SandboxedChild opener([&] {
    auto opened = raw(db);
    ok(workspace_brain::close_turns_left_on(opened));
    ok(close_turns_left_running(db, "thread-2"));
  });
  ASSERT_TRUE(opener.did_its_work());
  EXPECT_EQ(metadata_of("outside"), Json({{"status", "running"}}));
  EXPECT_FALSE(completed("outside"));
  EXPECT_EQ(metadata_of("inside"), Json({{"status", "running"}}));
}

// A sandboxed run that crashed mid-turn leaves a pid namespace with no
// process in it. Its next run, in a sandbox of its own again, cannot look
// into that namespace: the turn shows as running elsewhere with its owner
// not to be told, and the person can take the chat back. A program outside
// every sandbox sees the namespace empty: the turn is gone, and closed.
TEST_F(TurnOwner, ACrashedSandboxsTurnIsClosedOrCanBeTakenBack) {
  const fs::path db = db_path();
  ASSERT_TRUE(open(db));
  struct Case {
    const char* name;
    bool taken_back;  // by the next sandboxed run; else closed from outside
  };
  for (const Case c : {Case{"closed from outside", false}, Case{"taken back inside", true}}) {
    SCOPED_TRACE(c.name);
    const std::string turn = std::string("crashed-") + (c.taken_back ? "b" : "a");
    const std::string thread = "thread-" + turn;
    {
      SandboxedChild crashed([&] { ok(upsert_turn(db, thread, running_turn(turn))); });
      if (crashed.refused()) GTEST_SKIP() << "this system does not let the test make a pid namespace";
      ASSERT_TRUE(crashed.did_its_work());
    }
    // The kernel may give the ended namespace's number to the next one: the
    // next run then finds the owner's pid there started at another time,
    // and the turn gone.
    SandboxedChild next_run([&] {
      auto opened = raw(db);
      ok(workspace_brain::close_turns_left_on(opened));
      auto shown = read_thread(opened, thread);
      if (!shown || !*shown) throw std::runtime_error("no thread");
      const Json& stored = (**shown)["turns"][0];
      if (stored.value("error", "") == PROGRAM_STOPPED_TURN_TEXT) return;
      if (stored.value("status", "") != "running" || stored.value("runsElsewhere", false) != true ||
          stored.value("ownerUnknown", false) != true) {
        throw std::runtime_error("not shown as running elsewhere, owner unknown: " + stored.dump());
      }
      if (c.taken_back) ok(take_back_turn(db, thread, turn));
    });
    ASSERT_TRUE(next_run.did_its_work());
    const bool number_given_again = metadata_of(turn).value("error", "") == PROGRAM_STOPPED_TURN_TEXT;
    if (c.taken_back) {
      if (!number_given_again) {
        EXPECT_EQ(metadata_of(turn).value("error", ""), TAKEN_BACK_TURN_TEXT);
      }
      EXPECT_TRUE(completed(turn));
      continue;
    }
    if (number_given_again) continue;
    EXPECT_EQ(metadata_of(turn), Json({{"status", "running"}}));
    if (own_pid_namespace() != INITIAL_PID_NAMESPACE) GTEST_SKIP() << "not every pid namespace shows from here";
    {
      auto opened = raw(db);
      ok(workspace_brain::close_turns_left_on(opened));
    }
    EXPECT_EQ(metadata_of(turn).value("error", ""), PROGRAM_STOPPED_TURN_TEXT);
    EXPECT_TRUE(completed(turn));
  }
}

// The build before owners recorded their namespace reads the owner column
// as exactly three fields and takes anything else for an owner that is
// gone: still open beside this build, it would close this build's live
// turns. The owners this build stores read to it as they are, and this
// build still reads every form stored before.
TEST_F(TurnOwner, OwnersReadTheSameToTheBuildBeforeNamespaces) {
  const fs::path db = db_path();
  auto column = [&](const std::string& id, const std::string& name) {
    auto connection = raw(db);
    return text(connection, "SELECT " + name + " FROM turns WHERE id = '" + id + "'");
  };
  HeldChild other([&] { ok(upsert_turn(db, "thread-1", running_turn("theirs"))); });
  ok(upsert_turn(db, "thread-2", running_turn("ours")));
  for (const std::string id : {"theirs", "ours"}) {
    SCOPED_TRACE(id);
    const auto fields = column(id, "owner_process");
    ASSERT_TRUE(fields);
    EXPECT_EQ(std::count(fields->begin(), fields->end(), ' '), 2) << *fields;
    EXPECT_FALSE(earlier_build::owner_is_gone(fields));
    const auto whole = column(id, "owner_process_space");
    ASSERT_TRUE(whole);
    EXPECT_EQ(without_namespace(*whole), *fields);
  }
  EXPECT_EQ(column("ours", "owner_process_space"), *this_process_owner());

  // Every form, as the file's readers here take it: the turn of the other
  // process reads as running elsewhere while it lives, and a form naming an
  // ended process reads as gone.
  HeldChild ended;
  const std::string ended_owner = *owner_of_process(ended.pid());
  ended.end();
  const std::string live_owner = *owner_of_process(other.pid());
  struct Case {
    const char* name;
    std::optional<std::string> fields;
    std::optional<std::string> whole;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"three fields, as the build before wrote", without_namespace(live_owner), std::nullopt, false},
      {"four fields in the owner column, as the builds since wrote", live_owner, std::nullopt, false},
      {"three fields and the whole beside them", without_namespace(live_owner), live_owner, false},
      {"a whole that belongs to other fields", without_namespace(live_owner), ended_owner, false},
      {"fields of an ended process beside a live whole", without_namespace(ended_owner), live_owner, true},
      {"an ended process in every form", without_namespace(ended_owner), ended_owner, true},
      {"no owner and a whole", std::nullopt, live_owner, true},
  };
  {
    auto connection = raw(db);
    int index = 1;
    for (const Case& c : cases) {
      ASSERT_TRUE(connection.execute(
          "INSERT INTO threads (id, title, created_at, updated_at) VALUES (?1, 'chat', 'now', 'now')",
          std::string(c.name)));
      ASSERT_TRUE(connection.execute("INSERT INTO turns (id, thread_id, turn_index, metadata_json, owner_process, "
                                     "owner_process_space) VALUES (?1, ?1, ?2, '{\"status\":\"running\"}', ?3, ?4)",
                                     std::string(c.name), index++, c.fields, c.whole));
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto elsewhere = turn_running_elsewhere(db, c.name);
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_EQ(*elsewhere, !c.gone);
  }
  {
    auto opened = raw(db);
    ok(workspace_brain::close_turns_left_on(opened));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(completed(c.name), c.gone);
  }
}

// Every command that changes a chat's stored turns refuses, changing
// nothing, while a turn of the chat runs in another instance of the program;
// once that instance has ended, the same command goes through.
TEST_F(TurnOwner, HistoryChangesWaitForTheChatsRunningTurn) {
  const fs::path db = db_path();
  const Json done{{"id", "first"}, {"userMessage", {{"id", "first:user"}, {"content", "hello"}}},
                  {"completedAt", "2026-01-01T00:00:00+00:00"},
                  {"metadata", {{"status", "turn_complete"}}}};
  struct Case {
    const char* name;
    std::function<platform::Result<void>()> change;
  };
  const std::vector<Case> cases = {
      {"rewind", [&]() -> platform::Result<void> {
         VV_TRY(truncate_after(db, {"thread-1", "first:user", "rewind"}));
         return {};
       }},
      {"delete a message", [&]() -> platform::Result<void> {
         VV_TRY(truncate_after(db, {"thread-1", "first:user", "delete"}));
         return {};
       }},
      {"keep only some turns", [&]() -> platform::Result<void> {
         VV_TRY(truncate_thread(db, {"thread-1", {done}}));
         return {};
       }},
      {"archive", [&]() -> platform::Result<void> {
         VV_TRY(mutate_thread_unit(db, "thread-1", "", "", false, "2026-01-02T00:00:00Z", {}));
         return {};
       }},
      {"delete the chat", [&]() -> platform::Result<void> {
         DeleteThreadsArgs args;
         args.thread_ids = {"thread-1"};
         VV_TRY(delete_thread_unit(db, args, {}, NoMutationJournalYet()));
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok(upsert_turn(db, "thread-1", done));
    {
      HeldChild other([&] { ok(upsert_turn(db, "thread-1", running_turn("theirs"))); });
      auto refused = c.change();
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), CHAT_BUSY_TEXT);
      auto shown = load_thread(db, "thread-1");
      ASSERT_TRUE(shown && *shown);
      EXPECT_EQ((**shown)["turns"].size(), 2u);
      EXPECT_EQ((**shown).value("status", ""), "active");
      // Nor does another message claim the chat.
      EXPECT_EQ(claim_thread_for_turn(db, "thread-1", running_turn("ours")).value(), TurnClaim::runs_elsewhere);
      EXPECT_EQ((**load_thread(db, "thread-1"))["turns"].size(), 2u);
      other.end();
    }
    {
      auto opened = raw(db);
      ok(workspace_brain::close_turns_left_on(opened));
    }
    auto changed = c.change();
    EXPECT_TRUE(changed) << changed.error();
    {
      auto connection = raw(db);
      ASSERT_TRUE(connection.execute("DELETE FROM threads"));
    }
  }
}

// A turn whose owner is known to run is not taken back.
TEST_F(TurnOwner, ALiveOwnersTurnIsNotTakenBack) {
  const fs::path db = db_path();
  HeldChild first([&] { ok(upsert_turn(db, "thread-1", running_turn("theirs"))); });
  auto refused = take_back_turn(db, "thread-1", "theirs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CHAT_BUSY_TEXT);
  EXPECT_EQ(metadata_of("theirs"), Json({{"status", "running"}}));
}

}  // namespace turn_owner_test
