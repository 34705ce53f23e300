/*
 * Tests build a Job, hand inputs() to the send under test, and then read back what happened
 * through sends(), roles() and events_now(). The scripted backend holds the calls, the session
 * holds the turns, and the sink fills events under a mutex. Stops are driven by cancelling tokens,
 * usually from the thread that when_sends_wait starts.
 */
#pragma once

// One job's world for the coding-send and coding-round tests: a scripted
// backend, a session seated on two chat threads, the job's four tokens, a
// brain root for seals and a sink that keeps the wake events as a job's
// record does: a wake reported again takes its first report's place.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_coding_backend.hpp"
#include "support/temp_home.hpp"
#include "tavrin/coding/coding_send.hpp"

namespace coding_test {

using tavrin::backend::TurnResult;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::types::PendingHandoff;

struct Job {
  // Declared first, so it is destroyed after the other members and outlives whatever they keep
  // under it.
  support::TempDir dir{"vv-tavrin-coding"};
  support::ScriptedCodingBackend backend;
  tavrin::brief::TavrinBrief brief;
  tavrin::brief::DriverLlm driver;
  tavrin::prep::PrepReceipt prep;
  tavrin::session::TavrinSession session;
  tavrin::outcomes::LiveTokens tokens;
  std::optional<tavrin::brief::BackendModelConfig> model;
  std::mutex events_mutex;
  std::vector<AutopilotWakeEvent> events;
  // The lambda holds this, so a Job has to stay at one address for as long as the sink can be
  // called.
  tavrin::events::WakeSink sink = [this](AutopilotWakeEvent event) {
    std::lock_guard lock(events_mutex);
    auto same = std::find_if(events.begin(), events.end(),
                             [&](const AutopilotWakeEvent& e) { return e.wake_id == event.wake_id; });
    if (same != events.end()) {
      *same = std::move(event);
    } else {
      events.push_back(std::move(event));
    }
  };
  // Returns a copy made under the lock, so a test can examine it while wakes still arrive.
  std::vector<AutopilotWakeEvent> events_now() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  std::string job_id = "job-7";

  Job() {
    brief.project_folder = "/work/project";
    brief.outcome_intent = "ship the page";
    brief.brain_root = (dir.path() / "brain").string();
    driver.model = "driver-model";
    prep.polish_directives = "keep it tidy";
    session.coding_thread_id = "thread-a";
    session.coding_thread_id_b = "thread-b";
    session.current_versions_deposit = platform::Json{{"/src/a.ts", "old"}};
  }

  tavrin::coding::SendInputs inputs(bool record_user_turn = true, std::uint32_t rounds = 2) const {
    return {.backend = backend,
            .sink = sink,
            .job_id = job_id,
            .model = model,
            .tokens = tokens,
            .brief = brief,
            .driver = driver,
            .prep = prep,
            .rounds = rounds,
            .record_user_turn = record_user_turn};
  }

  std::vector<support::BackendCall> sends() const {
    std::vector<support::BackendCall> out;
    for (auto& call : backend.calls()) {
      if (call.operation == "send_as_user_on_slot") out.push_back(call);
    }
    return out;
  }

  std::vector<std::string> roles() const {
    std::vector<std::string> out;
    for (const auto& turn : session.turns) out.push_back(turn.role + ":" + turn.content);
    return out;
  }

  // Runs `stop` once `count` held sends are waiting, from another thread.
  template <class F>
  std::jthread when_sends_wait(std::size_t count, F stop) {
    // count and stop are captured by value because the thread outlives this call. The caller must
    // keep the returned jthread: its destructor joins, so dropping it blocks until count sends are
    // waiting.
    return std::jthread([this, count, stop] {
      while (backend.sends_waiting() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop();
    });
  }

  // pause is cancelled before work, so code stopped by work can already see the reason.
  void pause_now() {
    tokens.pause.cancel();
    tokens.work.cancel();
  }
  // A disconnect sets pause too, so pause alone does not tell the two stops apart; only disconnect
  // does.
  void disconnect_now() {
    tokens.pause.cancel();
    tokens.disconnect.cancel();
    tokens.work.cancel();
  }
};

inline TurnResult turn(std::string reply, std::string thread, std::uint8_t status = tavrin::backend::TURN_COMPLETED) {
  TurnResult result;
  result.reply = std::move(reply);
  result.thread_id = std::move(thread);
  result.status = status;
  return result;
}

}  // namespace coding_test
