#pragma once

// Runs one blocking side call under a child of the turn's token and a
// deadline: the deadline cancels only the child, while a stopped turn
// cancels the child through its parent, so either ends the call at once.
// The watcher thread is joined before the call's result is handed back, so
// nothing of the call outlives it.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::side_calls {

template <class R>
struct DeadlineOutcome {
  R result;
  // The deadline passed before the call returned (and the turn was not
  // stopped).
  bool timed_out = false;
};

template <class Call>
auto call_with_deadline(const platform::runtime::CancellationToken& turn_token, std::chrono::milliseconds timeout,
                        Call&& call) -> DeadlineOutcome<decltype(call(turn_token))> {
  const platform::runtime::CancellationToken child = turn_token.child();
  const platform::runtime::CancellationToken finished;
  std::atomic<bool> fired{false};
  std::thread watcher([&] {
    if (!finished.wait_for(timeout)) {
      fired.store(true);
      child.cancel();
    }
  });
  struct Join {
    const platform::runtime::CancellationToken& finished;
    std::thread& watcher;
    ~Join() {
      finished.cancel();
      watcher.join();
    }
  };
  std::optional<decltype(call(turn_token))> result;
  {
    Join join{finished, watcher};
    result.emplace(call(child));
  }
  return {std::move(*result), fired.load() && !turn_token.is_cancelled()};
}

}  // namespace host_chat_turn::side_calls
