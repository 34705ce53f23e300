/*
 * Tracks whether one job runs, is asked to pause, is parked or is cancelled, and cancels the
 * tokens its work runs under. The job's side calls mark_parked and then park_until_resume, which
 * blocks until another thread calls resume, cancel or disconnect. The state sits in one
 * mutex-guarded Shared; those three change it under the lock and wake waiters after releasing it.
 * Cancelled is final: no method here leaves that state.
 */
#include "tavrin/supervisor/job_pause_gate.hpp"

#include <utility>

namespace tavrin::supervisor {

JobPauseGate::JobPauseGate(CancellationToken cancel, CancellationToken pause, CancellationToken disconnect,
                           CancellationToken work)
    : shared_(std::make_shared<Shared>()) {
  shared_->inner.cancel = std::move(cancel);
  shared_->inner.pause = std::move(pause);
  shared_->inner.disconnect = std::move(disconnect);
  shared_->inner.work = std::move(work);
}

CancellationToken JobPauseGate::cancel_token() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.cancel;
}

CancellationToken JobPauseGate::pause_token() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.pause;
}

CancellationToken JobPauseGate::disconnect_token() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.disconnect;
}

CancellationToken JobPauseGate::work_token() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.work;
}

std::uint8_t JobPauseGate::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.state;
}

void JobPauseGate::mark_parked() const {
  std::lock_guard lock(shared_->mutex);
  // The resume count is noted even when the state doesn't change, so a resume between this call
  // and park_until_resume isn't lost. Say 0 is noted, a resume makes it 1 and a new pause request
  // follows: the state says paused again, yet the waiter returns because 1 differs from 0.
  shared_->resumes_when_parked = shared_->resumes;
  if (shared_->inner.state == JOB_PAUSE_REQUESTED) shared_->inner.state = JOB_PARKED;
}

bool JobPauseGate::is_disconnect_pause() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.disconnect.is_cancelled();
}

void JobPauseGate::park_until_resume() const {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    const GateInner& inner = shared_->inner;
    if (inner.state < JOB_PAUSE_REQUESTED) return;
    if (shared_->resumes != shared_->resumes_when_parked) return;
    if (inner.cancel.is_cancelled()) return;
    // Returns with the state still paused, so coming back doesn't by itself mean the job was
    // resumed.
    if (inner.disconnect.is_cancelled()) return;
    // Read under the lock, which wait gives up only while sleeping, so no wake slips in between;
    // the predicate filters out spurious wakeups.
    const std::uint64_t seen = shared_->epoch;
    shared_->cv.wait(lock, [&] { return shared_->epoch != seen; });
  }
}

PauseRequestResult JobPauseGate::request_pause() const {
  std::lock_guard lock(shared_->mutex);
  GateInner& inner = shared_->inner;
  switch (inner.state) {
    case JOB_RUNNING:
      inner.state = JOB_PAUSE_REQUESTED;
      inner.pause.cancel();
      inner.work.cancel();
      return PauseRequestResult::Requested;
    case JOB_PAUSE_REQUESTED:
      // A no-op unless the earlier request came from a disconnect, which left
      // the pause token alone.
      inner.pause.cancel();
      inner.work.cancel();
      return PauseRequestResult::AlreadyRequested;
    case JOB_PARKED:
      return PauseRequestResult::AlreadyParked;
    default:
      return PauseRequestResult::Cancelled;
  }
}

ResumeRequestResult JobPauseGate::resume() const {
  {
    std::lock_guard lock(shared_->mutex);
    GateInner& inner = shared_->inner;
    if (inner.state == JOB_RUNNING) return ResumeRequestResult::NotPaused;
    if (inner.state == JOB_CANCELLED) return ResumeRequestResult::Cancelled;
    inner.state = JOB_RUNNING;
    // Resumed work must not start under the work token that the pause cancelled, so callers have
    // to fetch both tokens again after a resume. The cancel and disconnect tokens are kept.
    inner.pause = CancellationToken();
    inner.work = CancellationToken();
    ++shared_->resumes;
    note_wake_locked();
  }
  wake_waiters();
  return ResumeRequestResult::Resumed;
}

CancelRequestResult JobPauseGate::cancel() const {
  {
    std::lock_guard lock(shared_->mutex);
    GateInner& inner = shared_->inner;
    if (inner.state == JOB_CANCELLED) return CancelRequestResult::AlreadyCancelled;
    inner.state = JOB_CANCELLED;
    inner.cancel.cancel();
    inner.work.cancel();
    note_wake_locked();
  }
  wake_waiters();
  return CancelRequestResult::Cancelled;
}

bool JobPauseGate::disconnect() const {
  {
    std::lock_guard lock(shared_->mutex);
    GateInner& inner = shared_->inner;
    if (inner.state == JOB_CANCELLED) return false;
    // A parked job keeps its state; its waiter returns on the cancelled disconnect token instead.
    if (inner.state == JOB_RUNNING) inner.state = JOB_PAUSE_REQUESTED;
    inner.disconnect.cancel();
    inner.work.cancel();
    note_wake_locked();
  }
  wake_waiters();
  return true;
}

}  // namespace tavrin::supervisor
