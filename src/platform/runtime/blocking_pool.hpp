#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"
#include "platform/runtime/thread_pool.hpp"

namespace platform::runtime {

inline constexpr std::size_t BLOCKING_POOL_MIN_THREADS = 4;
// Start of the text of a blocking job that threw instead of returning.
inline constexpr const char* BLOCKING_TASK_FAILED_PREFIX = "blocking task failed: ";

// The process-wide pool for file, SQLite and process work:
// max(BLOCKING_POOL_MIN_THREADS, hardware threads) workers named "blocking-N".
// It lives until the process ends, so detached tasks may use it at any time.
ThreadPool& blocking_pool();

// Runs `fn` on the blocking pool and waits for it. What `fn` returns comes back
// as the value (a Result of its own stays inside, untouched); an exception it
// throws becomes the error BLOCKING_TASK_FAILED_PREFIX + its text, and so does
// a pool whose threads cannot be started. Called from a blocking-pool worker,
// `fn` runs right there: queueing behind ourselves could wait forever on a
// busy pool.
template <class F>
Result<std::invoke_result_t<std::decay_t<F>>> run_blocking(F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto guarded = [&fn]() -> Result<R> {
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(fn)();
        return {};
      } else {
        return Result<R>(std::in_place, std::forward<F>(fn)());
      }
    } catch (const std::exception& error) {
      return fail(std::string(BLOCKING_TASK_FAILED_PREFIX) + error.what());
    } catch (...) {
      return fail(std::string(BLOCKING_TASK_FAILED_PREFIX) + "unknown error");
    }
  };
  try {
    // The pool starts on first use, and starting it can fail like any thread.
    ThreadPool& pool = blocking_pool();
    if (pool.on_worker_thread()) return guarded();
    return pool.submit(guarded).get();
  } catch (const std::exception& error) {
    return fail(std::string(BLOCKING_TASK_FAILED_PREFIX) + error.what());
  }
}

}  // namespace platform::runtime
