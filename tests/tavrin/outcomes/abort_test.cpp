// What a stopped step becomes: no abort, resumed, a paused or cancelled
// receipt, or a seal error; with the seal written (or not) on disk and a
// parked job released from another thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"
#include "tavrin/outcomes/abort.hpp"
#include "tavrin/supervisor/job_supervisor.hpp"

namespace {

using namespace tavrin::outcomes;
using namespace std::chrono_literals;
using tavrin::seals::PauseReason;
using tavrin::seals::PendingFlight;
using tavrin::supervisor::JobPauseGate;
using tavrin::supervisor::JobSupervisor;
namespace fs = std::filesystem;

// One job's world over a temporary brain root.
struct World {
  // Declared first and so destroyed last, after the members whose paths point into it.
  support::TempDir dir{"vv-tavrin-abort"};
  tavrin::brief::TavrinBrief brief;
  tavrin::brief::DriverLlm driver;
  tavrin::session::TavrinSession session;
  tavrin::prep::PrepReceipt prep;
  std::optional<PendingFlight> pending;
  // Part of the seal's file name. Tests replace it to try ids that must be refused.
  std::string job_id = "job-1";

  explicit World(bool with_thread) {
    brief.project_folder = "/work/project";
    brief.outcome_intent = "ship the page";
    brief.notes_for_coding_agent_supervisor = "small steps";
    // Only the path is set and nothing is created, so a test can tell from the folder's existence
    // whether sealing touched the disk.
    brief.brain_root = (dir.path() / "brain").string();
    driver.model = "model-x";
    if (with_thread) session.coding_thread_id = "thread-a";
  }
  // Builds the view from the members as they are now, so pending, job_id and the rest must be set
  // before the call.
  JobWorld view(std::uint32_t rounds = 3) const { return {brief, job_id, driver, session, prep, rounds, pending}; }
  // Repeats the on-disk layout on purpose: job-1 belongs in tavrin-seals/job-1.json under the
  // brain root. If the layout changes, this path must change with it.
  fs::path seal_file() const { return fs::path(brief.brain_root) / "tavrin-seals" / (job_id + ".json"); }
  bool sealed() const { return fs::exists(seal_file()); }
  // A missing seal and one that cannot be read both come back as no reason, which is why the tests
  // also ask sealed() when they expect no file.
  std::optional<PauseReason> sealed_reason() const {
    auto seal = tavrin::seals::read_seal(brief.brain_root, job_id);
    if (!seal) return std::nullopt;
    return seal->pause_reason;
  }
  // A regular file where the brain folder should be: every seal write fails.
  void break_brain_root() {
    std::ofstream(dir.path() / "brain") << "not a folder";
  }
};

// Checks the token and session predicates one by one, without a gate, a supervisor or a disk.
TEST(TavrinAbort, TokenTests) {
  CancellationToken on;
  on.cancel();
  const CancellationToken off;
  // The first token must be on and both others off. Either of the other two is enough to stop it
  // counting as a user pause.
  EXPECT_TRUE(user_pause_requested(on, off, off));
  // Application exit during a pause is not a user pause.
  EXPECT_FALSE(user_pause_requested(on, on, off));
  EXPECT_FALSE(user_pause_requested(on, off, on));
  EXPECT_FALSE(user_pause_requested(off, off, off));
  // With both tokens on, Disconnect wins over User.
  EXPECT_EQ(cooperative_pause_reason(on, on), PauseReason::Disconnect);
  EXPECT_EQ(cooperative_pause_reason(on, off), PauseReason::User);
  EXPECT_EQ(cooperative_pause_reason(off, off), std::nullopt);

  tavrin::session::TavrinSession session;
  EXPECT_FALSE(can_user_pause_seal(session));
  session.coding_thread_id = " \t";
  // A blank thread id counts as no thread, just like an absent one.
  EXPECT_FALSE(can_user_pause_seal(session));
  session.coding_thread_id = "t";
  EXPECT_TRUE(can_user_pause_seal(session));
  // The thread alone is not enough here: with the same session, the flag decides the answer.
  EXPECT_TRUE(can_seal_world(session, true));
  EXPECT_FALSE(can_seal_world(session, false));
}

// Seals once, then reads the file back and compares it field by field, so a field lost in writing
// or in reading fails the test.
TEST(TavrinAbort, SealPausedWorldWritesTheWholeWorld) {
  World world(true);
  world.pending = PendingFlight::message("build the header", "a");
  // The blanks around the detail must be gone in the summary, and 5 rounds instead of the default
  // 3 show that the count comes from the view.
  auto receipt = seal_paused_world(world.view(5), PauseReason::Provider, "  upstream 503  ");
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  EXPECT_EQ(receipt->summary, "Paused. Model provider error. upstream 503");
  EXPECT_TRUE(receipt->sealed);
  EXPECT_EQ(receipt->pause_reason, "provider");

  auto seal = tavrin::seals::read_seal(world.brief.brain_root, world.job_id);
  ASSERT_TRUE(seal.has_value()) << seal.error();
  EXPECT_EQ(seal->job_id, "job-1");
  EXPECT_EQ(seal->project_folder, "/work/project");
  EXPECT_EQ(seal->outcome_intent, "ship the page");
  EXPECT_EQ(seal->notes_for_coding_agent_supervisor, "small steps");
  EXPECT_EQ(seal->thread_id, "thread-a");
  EXPECT_EQ(seal->rounds, 5u);
  EXPECT_EQ(seal->pause_reason, PauseReason::Provider);
  EXPECT_EQ(seal->driver_model, "model-x");
  EXPECT_EQ(seal->session, world.session);
  EXPECT_EQ(seal->pending_flight, world.pending);
}

TEST(TavrinAbort, SealFailuresComeBackAsErrorsAndTouchNoFile) {
  World broken(true);
  broken.break_brain_root();
  auto failed = seal_paused_world(broken.view(), PauseReason::User, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());

  // The id becomes a file name, so empty, dot and slash forms must be refused. Joined as it
  // stands, "../escape" would name escape.json directly in the brain root.
  for (const char* job_id : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(job_id);
    World world(true);
    world.job_id = job_id;
    auto refused = seal_paused_world(world.view(), PauseReason::User, std::nullopt);
    EXPECT_FALSE(refused.has_value());
    // Not even the folder may exist, so the id has to be refused before any directory is created.
    // This also covers an escape.json inside the brain root.
    EXPECT_FALSE(fs::exists(world.brief.brain_root));
    EXPECT_FALSE(fs::exists(world.dir.path() / "escape.json"));
  }
}

// Plain flags that are off by default, so a table row names only the tokens it turns on.
struct Tokens {
  bool cancel = false, pause = false, disconnect = false, work = false;
};

// Sets exactly the tokens asked for. The work token is not derived from the others, so rows that
// stop the work name it themselves.
LiveTokens live(Tokens set) {
  LiveTokens tokens;
  if (set.cancel) tokens.cancel.cancel();
  if (set.pause) tokens.pause.cancel();
  if (set.disconnect) tokens.disconnect.cancel();
  if (set.work) tokens.work.cancel();
  return tokens;
}

// Outcomes that never park: no gate, or nothing that asks for a user pause.
TEST(TavrinAbort, TakeWorkAbortMatrix) {
  using Kind = WorkAbort::Kind;
  struct Case {
    std::string name;
    Tokens tokens;
    bool thread;
    std::string error;
    bool broken_root;
    Kind kind;
    // Absent when the outcome carries no receipt, as with NoAbort and Error.
    std::optional<TavrinStatus> status;
    // The reason expected in the seal on disk; absent means that no seal file may exist.
    std::optional<PauseReason> sealed_as;
  };
  // Rows differing in one input show what decides. With a coding thread a disconnect seals and
  // pauses, even when cancel is on too; without one it ends as cancelled. A user pause without a
  // gate seals with or without a thread. With no token on, only the exact text "cancelled" counts
  // as a stop.
  const std::vector<Case> cases = {
      {"nothing in play", {}, true, "boom", false, Kind::NoAbort, std::nullopt, std::nullopt},
      {"the text cancelled", {}, true, "cancelled", false, Kind::Receipt, TavrinStatus::Cancelled, std::nullopt},
      {"other spellings are failures", {}, true, "Cancelled", false, Kind::NoAbort, std::nullopt, std::nullopt},
      {"work token alone", {.work = true}, true, "x", false, Kind::Receipt, TavrinStatus::Cancelled, std::nullopt},
      {"cancel", {.cancel = true, .work = true}, true, "x", false, Kind::Receipt, TavrinStatus::Cancelled,
       std::nullopt},
      {"disconnect without a coding thread", {.disconnect = true, .work = true}, false, "x", false, Kind::Receipt,
       TavrinStatus::Cancelled, std::nullopt},
      {"disconnect with a coding thread", {.disconnect = true, .work = true}, true, "x", false, Kind::Receipt,
       TavrinStatus::Paused, PauseReason::Disconnect},
      {"cancel and disconnect with a coding thread", {.cancel = true, .disconnect = true, .work = true}, true, "x",
       false, Kind::Receipt, TavrinStatus::Paused, PauseReason::Disconnect},
      {"disconnect seal fails", {.disconnect = true, .work = true}, true, "x", true, Kind::Error, std::nullopt,
       std::nullopt},
      {"user pause without a gate", {.pause = true, .work = true}, true, "x", false, Kind::Receipt,
       TavrinStatus::Paused, PauseReason::User},
      {"user pause without a gate or a thread still seals", {.pause = true, .work = true}, false, "x", false,
       Kind::Receipt, TavrinStatus::Paused, PauseReason::User},
      {"user pause without a gate, seal fails", {.pause = true, .work = true}, true, "x", true, Kind::Error,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.thread);
    if (c.broken_root) world.break_brain_root();
    // Without a gate there is nowhere to park, so the call returns at once, even for a user pause.
    WorkAbort outcome = take_work_abort(std::nullopt, world.view(), live(c.tokens), c.error);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.receipt ? std::optional(outcome.receipt->status) : std::nullopt, c.status);
    if (c.kind == Kind::Error) {
      EXPECT_FALSE(outcome.error.empty());
    }
    EXPECT_EQ(world.sealed_reason(), c.sealed_as);
    // An unreadable seal would also give no reason above, so the absence of the file is checked
    // separately.
    if (!c.sealed_as) {
      EXPECT_FALSE(world.sealed());
    }
    if (outcome.receipt && outcome.receipt->status == TavrinStatus::Paused) {
      // Reads sealed_as without a test, so a row that expects Paused must name its reason.
      EXPECT_EQ(outcome.receipt->pause_reason, std::string(tavrin::seals::pause_reason_name(*c.sealed_as)));
      EXPECT_TRUE(outcome.receipt->sealed);
    }
  }
}

// A user-paused job with a gate parks on this thread while another thread
// resumes, cancels or disconnects it once it is parked.
struct ParkCase {
  std::string name;
  bool thread;
  bool broken_root;
  // Runs on the second thread while the job's own thread is blocked in take_work_abort.
  std::function<void(JobSupervisor&)> release;
  WorkAbort::Kind kind;
  std::optional<TavrinStatus> status;
  std::optional<PauseReason> sealed_as;
  // True when the seal written before parking failed. The job parks all the same, and the failure
  // is reported beside the outcome.
  bool park_seal_error;
};

TEST(TavrinAbort, UserPauseParksUntilReleasedFromAnotherThread) {
  using Kind = WorkAbort::Kind;
  auto resume = [](JobSupervisor& sup) { sup.resume("job-1"); };
  auto cancel = [](JobSupervisor& sup) { sup.cancel("job-1"); };
  auto disconnect = [](JobSupervisor& sup) { sup.disconnect_all(); };
  // What is left on disk depends on the release. Resume and cancel leave the User seal as it was,
  // while an exit writes again with Disconnect, and does so even for a job without a thread that
  // parked unsealed.
  const std::vector<ParkCase> cases = {
      {"no thread: parks unsealed, resumed", false, false, resume, Kind::Resumed, std::nullopt, std::nullopt, false},
      {"sealed, resumed", true, false, resume, Kind::Resumed, std::nullopt, PauseReason::User, false},
      {"sealed, cancelled", true, false, cancel, Kind::Receipt, TavrinStatus::Cancelled, PauseReason::User, false},
      {"sealed, then the application exits", true, false, disconnect, Kind::Receipt, TavrinStatus::Paused,
       PauseReason::Disconnect, false},
      {"no thread, application exits: sealed as disconnect", false, false, disconnect, Kind::Receipt,
       TavrinStatus::Paused, PauseReason::Disconnect, false},
      // The failed seal still parks and is reported; the exit's second write
      // fails again and ends the run with its error.
      {"seal fails, resumed", true, true, resume, Kind::Resumed, std::nullopt, std::nullopt, true},
      {"seal fails, then the application exits", true, true, disconnect, Kind::Error, std::nullopt, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.thread);
    if (c.broken_root) world.break_brain_root();
    JobSupervisor sup;
    auto controls = sup.start("job-1");
    ASSERT_TRUE(controls.has_value());
    // Paused before take_work_abort is called, so the call finds the pause already requested and
    // does not race with it.
    sup.pause("job-1");
    LiveTokens tokens{controls->cancel, controls->pause, controls->disconnect, controls->work};

    // Has to start before take_work_abort, which blocks this thread until somebody releases the
    // job.
    std::thread releaser([&] {
      // Releasing a job that is not parked yet would miss the case under test, so this polls for
      // the parked state. After 10000 tries, at least ten seconds, it releases anyway instead of
      // polling for ever.
      for (int i = 0; i < 10000 && sup.state("job-1") != tavrin::supervisor::JOB_PARKED; ++i) {
        std::this_thread::sleep_for(1ms);
      }
      c.release(sup);
    });
    WorkAbort outcome = take_work_abort(controls->gate, world.view(), tokens, "cancelled");
    // Joined before anything is checked, since the thread uses the supervisor and the case by
    // reference.
    releaser.join();

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.receipt ? std::optional(outcome.receipt->status) : std::nullopt, c.status);
    EXPECT_EQ(world.sealed_reason(), c.sealed_as);
    EXPECT_EQ(outcome.park_seal_error.has_value(), c.park_seal_error);
    if (c.kind == Kind::Error) {
      EXPECT_FALSE(outcome.error.empty());
    }
    if (c.kind == Kind::Resumed) {
      // The caller's copies are stale until refreshed from the gate.
      EXPECT_TRUE(tokens.work.is_cancelled());
      // A cancelled token stays cancelled, so a resumed job can go on only with the gate's current
      // tokens. Without this step the next check of the work token would stop it again.
      refresh_live_tokens(controls->gate, tokens);
      EXPECT_FALSE(tokens.work.is_cancelled());
      EXPECT_FALSE(tokens.pause.is_cancelled());
    }
  }
}

// A job without a gate has nothing to refresh from, so tokens that are on must stay on and not be
// reset.
TEST(TavrinAbort, RefreshWithoutAGateChangesNothing) {
  LiveTokens tokens = live({.pause = true, .work = true});
  refresh_live_tokens(std::nullopt, tokens);
  EXPECT_TRUE(tokens.pause.is_cancelled());
  EXPECT_TRUE(tokens.work.is_cancelled());
}

}  // namespace
