#pragma once

// Tasks owned by scopes. Every thread the program starts for a turn, a job,
// a server or a watcher belongs to a TaskScope: the process-wide one that the
// program drains at exit (and a test fixture drains before it removes what
// the tasks use), or a scope of its owner (a chat lane, a job, a server) that
// cancels and joins its tasks when the owner lets it go. A task watches the
// token of its scope; draining is cancel, then wait with a deadline, then a
// line on stderr naming each task that did not end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace platform::runtime {

// Linux keeps at most this many bytes of a thread's name.
inline constexpr std::size_t THREAD_NAME_MAX_BYTES = 15;

// How long a scope's owner waits, in all, for its tasks to end once cancelled.
inline constexpr std::chrono::milliseconds TASK_DRAIN_DEADLINE{4000};

// Names the calling thread, cut to THREAD_NAME_MAX_BYTES without splitting a
// UTF-8 character.
void set_current_thread_name(std::string_view name);

namespace detail {
struct ScopeState;
}

class TaskScope {
 public:
  // `name` appears in the lines a drain writes.
  explicit TaskScope(std::string name);
  // Drains with TASK_DRAIN_DEADLINE. A task still running after that keeps
  // what it shares with the scope alive; it is never waited for again.
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Runs `fn` on a new thread named `name`, owned by this scope. `fn` reads
  // its scope's token through this_task_token(). An exception escaping `fn`
  // is written to stderr as "[desktop] task <name> failed: <what>" and ends
  // only that task. `fn`, with everything it captured, is destroyed on the
  // task's thread before the task counts as ended. Fails when the scope is
  // closed or no thread can be started.
  Result<void> spawn(std::string name, std::move_only_function<void()> fn);

  // The token every task of the scope watches right now.
  CancellationToken token() const;

  // Cancels every task and waits until each has ended or `deadline` has
  // passed; returns the names of the tasks still running, each also named on
  // stderr. A task started during the drain starts cancelled and is waited
  // for too; a drain called from one of the scope's own tasks does not wait
  // for that task. Afterwards the scope takes new tasks under a fresh token,
  // unless it was closed.
  std::vector<std::string> drain(std::chrono::milliseconds deadline = TASK_DRAIN_DEADLINE);

  // Refuses every later spawn. Tasks already running go on until drained.
  void close();

  // Tasks started and not yet ended.
  std::size_t running() const;

 private:
  std::shared_ptr<detail::ScopeState> state_;
};

// The process-wide scope. The program drains and closes it at exit; it is
// never destroyed, so a task that outlived a drain still finds it.
TaskScope& process_tasks();

// Whether the program's way out has begun (quit from the window, a signal).
// What stops from then on stops because the program closes, not at a
// person's Stop, and says so. The way out sets it first; a test that goes
// on after a way out clears it.
void set_program_closing(bool closing);
bool program_closing();

// process_tasks().spawn(...): a task that no owner of its own holds.
Result<void> spawn(std::string name, std::move_only_function<void()> fn);

// The token of the scope whose task runs on this thread; a token nobody
// cancels on any other thread.
const CancellationToken& this_task_token();

}  // namespace platform::runtime
