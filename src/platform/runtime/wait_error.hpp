#pragma once

namespace platform::runtime {

// Why a bounded or cancellable wait ended without a value.
enum class WaitError {
  TimedOut,   // the time-out passed first
  Cancelled,  // the caller's token was cancelled first
  Closed,     // the other side went away; no value will ever come
};

}  // namespace platform::runtime
