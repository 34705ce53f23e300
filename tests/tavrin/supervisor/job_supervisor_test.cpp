// The live-job registry and the pause gate: the state tables of pause,
// resume, cancel and exit, and a parked run woken from other threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tavrin/supervisor/job_supervisor.hpp"

namespace {

using namespace tavrin::supervisor;
using namespace std::chrono_literals;

// Brings job `id` of `sup` into `state` the way the desktop and the job do.
JobControls job_in_state(JobSupervisor& sup, const std::string& id, std::uint8_t state) {
  auto controls = sup.start(id);
  EXPECT_TRUE(controls.has_value());
  if (state == JOB_CANCELLED) sup.cancel(id);
  if (state == JOB_PAUSE_REQUESTED || state == JOB_PARKED) sup.pause(id);
  if (state == JOB_PARKED) controls->gate.mark_parked();
  EXPECT_EQ(sup.state(id), state);
  return *controls;
}

struct TokensSeen {
  bool cancel, pause, disconnect, work;
  bool operator==(const TokensSeen&) const = default;
};

TokensSeen cancelled(const JobPauseGate& gate) {
  return {gate.cancel_token().is_cancelled(), gate.pause_token().is_cancelled(),
          gate.disconnect_token().is_cancelled(), gate.work_token().is_cancelled()};
}

TEST(JobSupervisor, PauseByState) {
  struct Case {
    std::uint8_t before;
    PauseRequestResult result;
    std::uint8_t after;
    TokensSeen tokens;
  };
  const std::vector<Case> cases = {
      {JOB_RUNNING, PauseRequestResult::Requested, JOB_PAUSE_REQUESTED, {false, true, false, true}},
      {JOB_PAUSE_REQUESTED, PauseRequestResult::AlreadyRequested, JOB_PAUSE_REQUESTED, {false, true, false, true}},
      {JOB_PARKED, PauseRequestResult::AlreadyParked, JOB_PARKED, {false, true, false, true}},
      {JOB_CANCELLED, PauseRequestResult::Cancelled, JOB_CANCELLED, {true, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.before));
    JobSupervisor sup;
    JobControls job = job_in_state(sup, "j", c.before);
    EXPECT_EQ(sup.pause("j"), c.result);
    EXPECT_EQ(sup.state("j"), c.after);
    EXPECT_EQ(cancelled(job.gate), c.tokens);
  }
  JobSupervisor sup;
  EXPECT_EQ(sup.pause("nobody"), PauseRequestResult::UnknownJob);
  EXPECT_EQ(static_cast<int>(PauseRequestResult::UnknownJob), 4);
}

TEST(JobSupervisor, PauseAfterDisconnectAlsoCancelsThePauseToken) {
  JobSupervisor sup;
  JobControls job = job_in_state(sup, "j", JOB_RUNNING);
  sup.disconnect_all();
  EXPECT_FALSE(job.pause.is_cancelled());
  EXPECT_EQ(sup.pause("j"), PauseRequestResult::AlreadyRequested);
  EXPECT_TRUE(job.pause.is_cancelled());
}

TEST(JobSupervisor, ResumeByState) {
  struct Case {
    std::uint8_t before;
    ResumeRequestResult result;
    std::uint8_t after;
    bool renewed;
  };
  const std::vector<Case> cases = {
      {JOB_PAUSE_REQUESTED, ResumeRequestResult::Resumed, JOB_RUNNING, true},
      {JOB_PARKED, ResumeRequestResult::Resumed, JOB_RUNNING, true},
      {JOB_RUNNING, ResumeRequestResult::NotPaused, JOB_RUNNING, false},
      {JOB_CANCELLED, ResumeRequestResult::Cancelled, JOB_CANCELLED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.before));
    JobSupervisor sup;
    JobControls job = job_in_state(sup, "j", c.before);
    const TokensSeen before = cancelled(job.gate);
    EXPECT_EQ(sup.resume("j"), c.result);
    EXPECT_EQ(sup.state("j"), c.after);
    if (c.renewed) {
      // Holders of the old tokens keep the cancelled flags; the gate hands out
      // fresh ones. Cancel and disconnect are never renewed.
      EXPECT_TRUE(job.pause.is_cancelled());
      EXPECT_TRUE(job.work.is_cancelled());
      EXPECT_EQ(cancelled(job.gate), (TokensSeen{false, false, false, false}));
    } else {
      EXPECT_EQ(cancelled(job.gate), before);
    }
  }
  JobSupervisor sup;
  EXPECT_EQ(sup.resume("nobody"), ResumeRequestResult::UnknownJob);
}

TEST(JobSupervisor, ResumeNeverRenewsTheDisconnectToken) {
  JobSupervisor sup;
  JobControls job = job_in_state(sup, "j", JOB_RUNNING);
  sup.disconnect_all();
  EXPECT_EQ(sup.resume("j"), ResumeRequestResult::Resumed);
  EXPECT_TRUE(job.gate.is_disconnect_pause());
  EXPECT_TRUE(job.gate.disconnect_token().is_cancelled());
  EXPECT_FALSE(job.gate.work_token().is_cancelled());
}

TEST(JobSupervisor, CancelByState) {
  for (std::uint8_t before : {JOB_RUNNING, JOB_PAUSE_REQUESTED, JOB_PARKED}) {
    SCOPED_TRACE(int(before));
    JobSupervisor sup;
    JobControls job = job_in_state(sup, "j", before);
    const bool pause_before = job.pause.is_cancelled();
    EXPECT_EQ(sup.cancel("j"), CancelRequestResult::Cancelled);
    EXPECT_EQ(sup.state("j"), JOB_CANCELLED);
    EXPECT_EQ(cancelled(job.gate), (TokensSeen{true, pause_before, false, true}));
    // Final: nothing leaves it.
    EXPECT_EQ(sup.cancel("j"), CancelRequestResult::AlreadyCancelled);
    EXPECT_EQ(sup.resume("j"), ResumeRequestResult::Cancelled);
    job.gate.mark_parked();
    EXPECT_EQ(sup.state("j"), JOB_CANCELLED);
  }
  JobSupervisor sup;
  EXPECT_EQ(sup.cancel("nobody"), CancelRequestResult::UnknownJob);
}

TEST(JobSupervisor, DisconnectAllReachesEveryJobButTheCancelled) {
  JobSupervisor sup;
  JobControls running = job_in_state(sup, "running", JOB_RUNNING);
  JobControls parked = job_in_state(sup, "parked", JOB_PARKED);
  JobControls done = job_in_state(sup, "cancelled", JOB_CANCELLED);
  std::vector<std::string> reached = sup.disconnect_all();
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"parked", "running"}));
  EXPECT_EQ(sup.state("running"), JOB_PAUSE_REQUESTED);
  EXPECT_EQ(sup.state("parked"), JOB_PARKED);
  EXPECT_EQ(sup.state("cancelled"), JOB_CANCELLED);
  EXPECT_EQ(cancelled(running.gate), (TokensSeen{false, false, true, true}));
  EXPECT_EQ(cancelled(parked.gate), (TokensSeen{false, true, true, true}));
  EXPECT_EQ(cancelled(done.gate), (TokensSeen{true, false, false, true}));
  EXPECT_TRUE(JobSupervisor().disconnect_all().empty());
}

TEST(JobSupervisor, StartRefusesALiveIdAndFinishFreesIt) {
  JobSupervisor sup;
  JobControls first = job_in_state(sup, "j", JOB_PAUSE_REQUESTED);
  auto again = sup.start("j");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Tavrin job already live: j");
  EXPECT_EQ(sup.state("j"), JOB_PAUSE_REQUESTED);

  sup.finish("j");
  sup.finish("never started");
  EXPECT_EQ(sup.state("j"), JOB_UNKNOWN);
  EXPECT_FALSE(sup.gate("j").has_value());
  // The old clone still works and nothing was cancelled by finishing.
  EXPECT_EQ(first.gate.state(), JOB_PAUSE_REQUESTED);
  EXPECT_FALSE(first.cancel.is_cancelled());

  auto fresh = sup.start("j");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(sup.state("j"), JOB_RUNNING);
  EXPECT_EQ(cancelled(fresh->gate), (TokensSeen{false, false, false, false}));
  // The tokens handed out are the gate's own.
  sup.pause("j");
  EXPECT_TRUE(fresh->work.is_cancelled());
  EXPECT_TRUE(sup.gate("j")->pause_token().is_cancelled());
}

// Runs `park` on its own thread and reports whether it returned within the
// time; a run that is still parked is released with a cancel so the thread
// can be joined.
bool returns_within(const JobPauseGate& gate, std::function<void()> after_start,
                    std::chrono::milliseconds limit = 10s) {
  std::promise<void> marked;
  std::promise<void> returned;
  std::thread parker([&] {
    gate.mark_parked();
    marked.set_value();
    gate.park_until_resume();
    returned.set_value();
  });
  marked.get_future().wait();
  after_start();
  const bool ok = returned.get_future().wait_for(limit) == std::future_status::ready;
  if (!ok) gate.cancel();
  parker.join();
  return ok;
}

TEST(JobPauseGate, ParkReturnsAtOnceWhenNothingHoldsIt) {
  struct Case {
    std::string name;
    std::function<void(JobSupervisor&, JobPauseGate&)> setup;
  };
  const std::vector<Case> cases = {
      {"running", [](JobSupervisor&, JobPauseGate&) {}},
      {"cancelled", [](JobSupervisor& sup, JobPauseGate&) { sup.cancel("j"); }},
      {"disconnected while parked",
       [](JobSupervisor& sup, JobPauseGate& gate) {
         sup.pause("j");
         gate.mark_parked();
         sup.disconnect_all();
       }},
      {"cancel token cancelled while pause-requested",
       [](JobSupervisor& sup, JobPauseGate& gate) {
         sup.pause("j");
         gate.cancel_token().cancel();
       }},
      // A resume that lands after the pause stopped the work but before the
      // job parks must not leave the job waiting for a second resume.
      {"resumed before the job parks",
       [](JobSupervisor& sup, JobPauseGate& gate) {
         sup.pause("j");
         sup.resume("j");
         gate.mark_parked();
       }},
      // A resume and a new pause both land before the parked job wakes: the
      // job must still come out, see the new pause and park for it, or that
      // pause waits out its limit and cancels the job.
      {"resumed and paused again before the parked job wakes",
       [](JobSupervisor& sup, JobPauseGate& gate) {
         sup.pause("j");
         gate.mark_parked();
         sup.resume("j");
         sup.pause("j");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobSupervisor sup;
    JobPauseGate gate = sup.start("j")->gate;
    c.setup(sup, gate);
    std::promise<void> returned;
    std::thread parker([&] {
      gate.park_until_resume();
      returned.set_value();
    });
    const bool ok = returned.get_future().wait_for(10s) == std::future_status::ready;
    if (!ok) gate.cancel();
    parker.join();
    EXPECT_TRUE(ok);
  }
}

TEST(JobPauseGate, ParkedRunWakesOnResumeCancelOrDisconnectFromAnotherThread) {
  struct Case {
    std::string name;
    std::function<void(JobSupervisor&)> wake;
    std::uint8_t after;
    bool disconnect_pause;
  };
  const std::vector<Case> cases = {
      {"resume", [](JobSupervisor& sup) { sup.resume("j"); }, JOB_RUNNING, false},
      {"cancel", [](JobSupervisor& sup) { sup.cancel("j"); }, JOB_CANCELLED, false},
      {"disconnect", [](JobSupervisor& sup) { sup.disconnect_all(); }, JOB_PARKED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobSupervisor sup;
    JobPauseGate gate = sup.start("j")->gate;
    sup.pause("j");
    std::atomic<bool> woke{false};
    const bool ok = returns_within(gate, [&] {
      // Give the parked run time to block, then wake it from this thread.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(sup.pause("j"), PauseRequestResult::AlreadyParked);
      c.wake(sup);
      woke = true;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(woke);
    EXPECT_EQ(gate.state(), c.after);
    EXPECT_EQ(gate.is_disconnect_pause(), c.disconnect_pause);
  }
}

TEST(JobPauseGate, PauseOfAParkedJobWakesNobody) {
  JobSupervisor sup;
  JobPauseGate gate = sup.start("j")->gate;
  sup.pause("j");
  std::promise<void> returned;
  std::thread parker([&] {
    gate.mark_parked();
    gate.park_until_resume();
    returned.set_value();
  });
  auto done = returned.get_future();
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(sup.pause("j"), PauseRequestResult::AlreadyParked);
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  sup.resume("j");
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  parker.join();
}

// The wake-up races the parked run's check and wait: every round must end.
TEST(JobPauseGate, NoLostWakeUpOverAThousandRounds) {
  for (int round = 0; round < 1000; ++round) {
    JobSupervisor sup;
    JobPauseGate gate = sup.start("j")->gate;
    sup.pause("j");
    const int kind = round % 3;
    const bool ok = returns_within(
        gate,
        [&] {
          if (kind == 0) sup.resume("j");
          if (kind == 1) sup.cancel("j");
          if (kind == 2) sup.disconnect_all();
        },
        5s);
    if (!ok) FAIL() << "round " << round << " kind " << kind;
    // A resumed job reads fresh tokens from the gate.
    if (kind == 0) {
      EXPECT_FALSE(gate.work_token().is_cancelled());
    }
  }
}

}  // namespace
