#include "platform/runtime/spawn.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::runtime {

namespace detail {

struct TaskEntry {
  std::string name;
  std::thread thread;
  std::thread::id thread_id;  // set by the task itself before it runs
  bool ended = false;
};

struct ScopeState {
  explicit ScopeState(std::string scope_name) : name(std::move(scope_name)) {}

  const std::string name;
  mutable std::mutex mutex;
  std::condition_variable ended;
  CancellationToken token;
  bool closed = false;
  int draining = 0;
  // A list: a task finds its own entry through an iterator that stays valid
  // while other entries come and go.
  std::list<TaskEntry> tasks;

  // Takes the threads of ended tasks out of the list, to be joined once the
  // lock is released (an ended task only has its return left to run).
  std::vector<std::thread> take_ended_locked() {
    std::vector<std::thread> ended_threads;
    for (auto it = tasks.begin(); it != tasks.end();) {
      if (it->ended) {
        ended_threads.push_back(std::move(it->thread));
        it = tasks.erase(it);
      } else {
        ++it;
      }
    }
    return ended_threads;
  }
};

}  // namespace detail

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    } else if (thread.joinable()) {
      thread.detach();
    }
  }
}

thread_local const CancellationToken* current_task_token = nullptr;

}  // namespace

void set_current_thread_name(std::string_view name) {
  std::size_t length = std::min(name.size(), THREAD_NAME_MAX_BYTES);
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  const std::string cut(name.substr(0, length));
  pthread_setname_np(pthread_self(), cut.c_str());
}

TaskScope::TaskScope(std::string name) : state_(std::make_shared<detail::ScopeState>(std::move(name))) {}

TaskScope::~TaskScope() {
  drain();
  close();
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mutex);
    ended = state_->take_ended_locked();
    // What is left outlived the drain: it holds the state itself and is
    // never joined.
    for (auto& task : state_->tasks) {
      if (task.thread.joinable()) task.thread.detach();
    }
  }
  join_all(ended);
}

Result<void> TaskScope::spawn(std::string name, std::move_only_function<void()> fn) {
  std::vector<std::thread> ended;
  Result<void> outcome;
  {
    std::lock_guard lock(state_->mutex);
    ended = state_->take_ended_locked();
    if (state_->closed) {
      outcome = fail("could not start task `" + name + "`: " + state_->name + " is shutting down");
    } else {
      auto entry = state_->tasks.insert(state_->tasks.end(), detail::TaskEntry{name, {}, {}, false});
      try {
        // The entry exists before the thread runs, and the thread waits for
        // this lock before it looks at the entry.
        entry->thread = std::thread([state = state_, entry, token = state_->token, name = std::move(name),
                                     fn = std::move(fn)]() mutable {
          {
            std::lock_guard own(state->mutex);
            entry->thread_id = std::this_thread::get_id();
          }
          set_current_thread_name(name);
          current_task_token = &token;
          try {
            fn();
          } catch (const std::exception& error) {
            std::fprintf(stderr, "[desktop] task %s failed: %s\n", name.c_str(), error.what());
          } catch (...) {
            std::fprintf(stderr, "[desktop] task %s failed: unknown error\n", name.c_str());
          }
          fn = nullptr;
          current_task_token = nullptr;
          {
            std::lock_guard own(state->mutex);
            entry->ended = true;
          }
          state->ended.notify_all();
        });
      } catch (const std::system_error& error) {
        outcome = fail("could not start task `" + entry->name + "`: " + error.what());
        state_->tasks.erase(entry);
      }
    }
  }
  join_all(ended);
  return outcome;
}

CancellationToken TaskScope::token() const {
  std::lock_guard lock(state_->mutex);
  return state_->token;
}

std::vector<std::string> TaskScope::drain(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  const auto self = std::this_thread::get_id();
  CancellationToken cancelled;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->draining;
    cancelled = state_->token;
  }
  // Outside the lock: a cancel callback may start or end a task.
  cancelled.cancel();

  std::vector<std::string> unfinished;
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(state_->mutex);
    const auto all_ended = [&] {
      return std::all_of(state_->tasks.begin(), state_->tasks.end(),
                         [&](const detail::TaskEntry& task) { return task.ended || task.thread_id == self; });
    };
    state_->ended.wait_until(lock, until, all_ended);
    for (const auto& task : state_->tasks) {
      if (!task.ended && task.thread_id != self) unfinished.push_back(task.name);
    }
    ended = state_->take_ended_locked();
    if (--state_->draining == 0 && !state_->closed) state_->token = CancellationToken();
  }
  join_all(ended);
  for (const auto& name : unfinished) {
    std::fprintf(stderr, "[desktop] task %s did not end within %lld ms of %s stopping\n", name.c_str(),
                 static_cast<long long>(deadline.count()), state_->name.c_str());
  }
  return unfinished;
}

void TaskScope::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
}

std::size_t TaskScope::running() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->tasks.begin(), state_->tasks.end(),
                                                [](const detail::TaskEntry& task) { return !task.ended; }));
}

TaskScope& process_tasks() {
  // Never destroyed: a task that outlived the exit drain still finds it.
  static TaskScope* scope = new TaskScope("the program");
  return *scope;
}

namespace {
std::atomic<bool> closing_flag{false};
}  // namespace

void set_program_closing(bool closing) { closing_flag.store(closing); }
bool program_closing() { return closing_flag.load(); }

Result<void> spawn(std::string name, std::move_only_function<void()> fn) {
  return process_tasks().spawn(std::move(name), std::move(fn));
}

const CancellationToken& this_task_token() {
  if (current_task_token != nullptr) return *current_task_token;
  // Never destroyed: threads outside every scope may ask while the process exits.
  static const CancellationToken* never = new CancellationToken();
  return *never;
}

}  // namespace platform::runtime
