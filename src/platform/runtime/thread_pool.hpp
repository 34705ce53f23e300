#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform::runtime {

// A fixed set of named worker threads taking jobs first in, first out. A job
// that finds workers waiting wakes the one that went idle last: jobs that
// come one after another (the pages of a folder, a chat's loads) then run on
// one warm thread, not on each idle core in turn.
class ThreadPool {
 public:
  // Starts one thread running `body` and hands it over; throws
  // std::system_error when the system refuses, as std::thread does.
  using ThreadStarter = std::function<std::thread(std::move_only_function<void()> body)>;

  // At least one thread. Workers are named "<name>-<index>". When a thread
  // cannot be started, the workers already running are stopped and joined,
  // and std::system_error "could not start thread `<name>-<index>`: <reason>"
  // is thrown. `start_thread` defaults to plain std::thread.
  explicit ThreadPool(std::size_t threads, std::string name = "pool", ThreadStarter start_thread = {});

  // The same, with the failure as a value: the exception's text.
  static Result<std::unique_ptr<ThreadPool>> create(std::size_t threads, std::string name = "pool",
                                                    ThreadStarter start_thread = {});

  ~ThreadPool();  // shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The future carries the result, or the exception `fn` threw. After
  // shutdown() the job is refused and the future's get() reports a broken
  // promise.
  template <class F>
  std::future<std::invoke_result_t<std::decay_t<F>>> submit(F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto future = task.get_future();
    enqueue([task = std::move(task)]() mutable { task(); });
    return future;
  }

  // Refuses new jobs, runs every job already queued, then joins the workers.
  // Idempotent. Must not be called from one of this pool's own workers.
  void shutdown();

  std::size_t size() const { return workers_.size(); }

  // Whether the calling thread is one of this pool's workers.
  bool on_worker_thread() const;

 private:
  // A waiting worker's own wake-up, so a job can choose whom it wakes.
  struct Sleeper {
    std::condition_variable cv;
    bool woken = false;
  };

  bool enqueue(std::move_only_function<void()> job);
  void work(std::size_t index);

  const std::string name_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one per worker, by index
  std::vector<std::size_t> idle_;                   // waiting workers, the latest last
  std::vector<std::thread> workers_;
};

}  // namespace platform::runtime
