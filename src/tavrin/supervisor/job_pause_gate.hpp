#pragma once

// The pause gate of one live job: its four cancellation tokens (cancel,
// pause, disconnect, work), its state byte and a wake-up for the job's run
// while it is parked. Clones share one gate. Every operation takes the gate
// lock for its own run only; waiters are woken after that lock is released.
// A parked run never misses a resume, cancel or disconnect that lands between
// its check of the state and its wait.
//
// Tokens are cancelled under the gate lock, so that a parked run that looks
// at the state and the tokens sees them change together; an on_cancel
// callback on a gate's token must therefore not call back into the gate.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/runtime/cancellation_token.hpp"

namespace tavrin::supervisor {

using platform::runtime::CancellationToken;

// The state byte of a gate.
inline constexpr std::uint8_t JOB_RUNNING = 0;
inline constexpr std::uint8_t JOB_CANCELLED = 1;  // final
inline constexpr std::uint8_t JOB_PAUSE_REQUESTED = 2;
inline constexpr std::uint8_t JOB_PARKED = 3;
// Never stored: what the supervisor answers for a job id it does not hold.
inline constexpr std::uint8_t JOB_UNKNOWN = 255;

enum class PauseRequestResult : std::uint8_t {
  Requested = 0,
  AlreadyRequested = 1,
  AlreadyParked = 2,
  Cancelled = 3,
  UnknownJob = 4,
};

enum class ResumeRequestResult : std::uint8_t {
  Resumed = 0,
  NotPaused = 1,
  UnknownJob = 2,
  Cancelled = 3,
};

enum class CancelRequestResult : std::uint8_t {
  Cancelled = 0,
  AlreadyCancelled = 1,
  UnknownJob = 2,
};

struct GateInner {
  CancellationToken cancel;      // cancelled once, never renewed
  CancellationToken pause;       // renewed on resume
  CancellationToken disconnect;  // cancelled on application exit, never renewed
  CancellationToken work;        // cancelled by every pause, disconnect and cancel; renewed on resume
  std::uint8_t state = JOB_RUNNING;
};

class JobPauseGate {
 public:
  // A gate over the four given tokens, running.
  JobPauseGate(CancellationToken cancel, CancellationToken pause, CancellationToken disconnect,
               CancellationToken work);

  CancellationToken cancel_token() const;
  CancellationToken pause_token() const;
  CancellationToken disconnect_token() const;
  CancellationToken work_token() const;
  std::uint8_t state() const;

  // The job itself parks: a pause-requested gate becomes parked. A gate that
  // a resume has already set running stays running, so that the job's park
  // returns at once instead of waiting for a second resume; a cancelled gate
  // stays cancelled.
  void mark_parked() const;
  // There is no separate flag: a disconnect pause is a cancelled disconnect token.
  bool is_disconnect_pause() const;

  // Blocks while the job is pause-requested or parked, no resume has come
  // since the job last marked itself parked, and neither its cancel nor its
  // disconnect token is cancelled. Says nothing of why it returned: the
  // caller reads the gate afterwards.
  void park_until_resume() const;

  // The user pause: running becomes pause-requested; pause and work tokens
  // are cancelled (again when already requested).
  PauseRequestResult request_pause() const;
  // Pause-requested or parked becomes running with fresh pause and work
  // tokens (the old ones are dropped, not cancelled); waiters are woken.
  ResumeRequestResult resume() const;
  // Anything but cancelled becomes cancelled; cancel and work tokens are
  // cancelled and waiters woken.
  CancelRequestResult cancel() const;
  // Application exit. false (and nothing done) for a cancelled gate; otherwise
  // a running gate becomes pause-requested, disconnect and work tokens are
  // cancelled and waiters woken.
  bool disconnect() const;

 private:
  struct Shared {
    std::mutex mutex;  // the gate lock
    GateInner inner;
    // The notifier: a wake-up bumps the epoch under the lock and notifies
    // after releasing it. A parked run reads the epoch under the same lock
    // before it waits, which registers it for every later wake-up and for
    // no earlier one.
    std::condition_variable cv;
    std::uint64_t epoch = 0;
    // Resumes so far, and how many there had been when the job last parked:
    // a resume since then ends the park even when a new pause has already
    // followed it, so the job sees that pause and parks for it.
    std::uint64_t resumes = 0;
    std::uint64_t resumes_when_parked = 0;
  };

  // Bumps the epoch; call with the gate lock held, then wake_waiters() after
  // releasing it.
  void note_wake_locked() const { ++shared_->epoch; }
  void wake_waiters() const { shared_->cv.notify_all(); }

  std::shared_ptr<Shared> shared_;
};

}  // namespace tavrin::supervisor
