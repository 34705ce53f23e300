#include "platform/runtime/thread_pool.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "platform/runtime/spawn.hpp"

namespace platform::runtime {

namespace {

thread_local const ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name, ThreadStarter start_thread) : name_(std::move(name)) {
  if (!start_thread) {
    start_thread = [](std::move_only_function<void()> body) { return std::thread(std::move(body)); };
  }
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t index = 0; index < threads; ++index) sleepers_.push_back(std::make_unique<Sleeper>());
  idle_.reserve(threads);
  workers_.reserve(threads);
  for (std::size_t index = 0; index < threads; ++index) {
    try {
      std::thread worker = start_thread([this, index] { work(index); });
      if (!worker.joinable()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      workers_.push_back(std::move(worker));
    } catch (const std::system_error& error) {
      // No destructor runs for a half-built pool, and a running std::thread
      // destroyed unjoined ends the process: stop the workers we have first.
      shutdown();
      throw std::system_error(error.code(), "could not start thread `" + name_ + "-" + std::to_string(index) + "`");
    } catch (...) {
      shutdown();
      throw;
    }
  }
}

Result<std::unique_ptr<ThreadPool>> ThreadPool::create(std::size_t threads, std::string name,
                                                       ThreadStarter start_thread) {
  try {
    return std::make_unique<ThreadPool>(threads, std::move(name), std::move(start_thread));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& sleeper : sleepers_) sleeper->cv.notify_one();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool ThreadPool::on_worker_thread() const { return current_pool == this; }

bool ThreadPool::enqueue(std::move_only_function<void()> job) {
  Sleeper* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    // No worker waiting means every one is busy or about to look at the
    // queue again before it waits.
    if (!idle_.empty()) {
      wake = sleepers_[idle_.back()].get();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  if (wake != nullptr) wake->cv.notify_one();
  return true;
}

void ThreadPool::work(std::size_t index) {
  set_current_thread_name(name_ + "-" + std::to_string(index));
  current_pool = this;
  Sleeper& sleeper = *sleepers_[index];
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty() && !stopping_) {
        // Woken for a job another worker may take first; then it waits again.
        sleeper.woken = false;
        idle_.push_back(index);
        sleeper.cv.wait(lock, [&] { return sleeper.woken || stopping_; });
        if (!sleeper.woken) std::erase(idle_, index);
      }
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Jobs are packaged tasks: what they throw lands in their future.
    job();
  }
}

}  // namespace platform::runtime
