#pragma once

// One command session: its process (on a pseudo-terminal or pipes), the
// shared cells that its reader threads, its watcher and the core's operations
// all touch, and how it is spawned.
//
// Every cell has a lock of its own and is held through a shared pointer, so
// the watcher and the readers keep working after the session has left its
// core. Output is kept in a capped buffer with a base offset: a chatty server
// cannot grow memory without bound, and the drain cursor, an absolute offset,
// stays valid when the front is dropped.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/status.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/guarded.hpp"
#include "terminal/config/config.hpp"
#include "terminal/markers/markers.hpp"

namespace terminal::session {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::string_view POISONED_MESSAGE = "poisoned lock: another task failed inside";
inline constexpr std::string_view WATCHED_ID_PREFIX = "desktoppty_";
inline constexpr std::string_view WRAPPER_ID_PREFIX = "wrapper_";

// "lock poisoned: poisoned lock: another task failed inside".
std::string lock_error();

template <class T>
using Cell = platform::runtime::Guarded<T>;

// The retained tail of a session's output. `base` counts the bytes dropped
// from the front; `base + text.size()` is the total ever read.
struct OutputBuffer {
  std::string text;
  std::uint64_t base = 0;

  std::uint64_t end() const { return base + text.size(); }
  // Appends, then drops whole characters from the front once the text has
  // grown half past `cap`, so trimming costs amortised constant time a byte.
  void append(std::string_view chunk, std::size_t cap);
};

// The running shell, on pipes or a pseudo-terminal, leading a process group
// of its own. What it starts stays findable even once it leaves that group.
class SessionChild {
 public:
  virtual ~SessionChild() = default;
  // The shell's.
  virtual pid_t pid() const = 0;
  // The shell's status once it has ended, without blocking.
  virtual platform::Result<std::optional<platform::process::ExitStatus>> try_wait() = 0;
  // To the shell and everything it started, in its group or not; what has
  // already ended is no error.
  virtual void kill_all(int signal) = 0;
  // The shell and everything it started have ended.
  virtual bool all_ended() const = 0;
  // Readable once the shell has ended; -1 without one. Owned by the child,
  // which closes it once it has waited.
  virtual int exit_fd() const = 0;
};

// A session's input: the pseudo-terminal's controlling side.
class InputWriter {
 public:
  virtual ~InputWriter() = default;
  virtual platform::Result<void> write_all(std::string_view bytes) = 0;
  // The size a program on a pseudo-terminal lays its screen out for; a
  // session on pipes has none to set.
  virtual platform::Result<void> set_screen_size(unsigned short /*rows*/, unsigned short /*columns*/) {
    return platform::fail(std::string("This input has no screen size."));
  }
};

// A packet slot with a condition variable. A set replaces a packet nobody
// took. Observers look (`peek`, `wait_for`) and leave it; a waiter that
// answers a caller takes it (`take_for`), so one packet reaches one caller.
class PacketSignal {
 public:
  void set(std::string packet);
  void clear();
  std::optional<std::string> peek() const;
  // The packet once there, or nothing when `timeout` passes first.
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout) const;
  // Moves the packet out once there (a zero timeout only looks), or nothing
  // when `timeout` passes first.
  std::optional<std::string> take_for(std::chrono::milliseconds timeout);
  // Set at least once, and that packet since taken.
  bool taken() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<std::string> packet_;
  bool ever_set_ = false;
};

// Run-app scans of the same output are not repeated each tick.
struct RunAppScanCache {
  std::uint64_t scanned_end = UINT64_MAX;
  bool has_url = false;
  std::vector<markers::RunAppBuildError> markers;
};

struct SessionCells {
  SessionCells();
  Cell<std::unique_ptr<SessionChild>> child;
  Cell<std::unique_ptr<InputWriter>> writer;
  Cell<OutputBuffer> output;
  Cell<std::string> status;
  Cell<std::optional<std::int32_t>> exit_code;
  Cell<bool> auto_confirm_used;
  Cell<std::optional<Instant>> app_url_seen_at;
  Cell<std::string> run_app_build_status;
  Cell<std::vector<markers::RunAppBuildError>> run_app_build_errors;
  Cell<std::optional<Instant>> last_output_at;
  Cell<std::optional<Instant>> last_input_at;
  Cell<std::uint64_t> drain_cursor;
  Cell<RunAppScanCache> run_app_scan;
  PacketSignal boundary_signal;
  PacketSignal completion_signal;
  // Reader threads still reading; at the end of a process its last output is
  // read to the end of its streams before the final packet is taken.
  std::atomic<int> open_readers{0};
  // Set when a person stopped the session from a window (the Terminal panel,
  // the remote), not the agent's own run or the program's way out: the run
  // that waits on it tells the turn who stopped its command.
  std::atomic<bool> stopped_by_person{false};
  // Stops the command when the program's tasks are told to stop.
  platform::runtime::CancelRegistration stop_with_the_program;
};

// Waits until every reader of the session has reached the end of its stream,
// at most `limit` (a grandchild may keep a stream open for ever).
void wait_for_readers(const SessionCells& cells, std::chrono::milliseconds limit);

struct NativeTerminalSession {
  std::string command;
  std::string cwd;
  std::optional<std::string> lane;
  std::optional<std::uint32_t> pid;
  bool long_running = false;
  bool stdin_open = false;
  bool is_pty = false;
  bool auto_confirm_on_block = false;
  std::shared_ptr<SessionCells> cells;
};

// Tri-state switches: unset lets the command's intent decide.
struct StartOptions {
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> lane;
  std::optional<bool> stdin_policy;  // true = open
  std::optional<bool> long_running;
  std::optional<bool> spawn_modality;  // true = pseudo-terminal
  std::optional<bool> auto_confirm_on_block;
};

// SHELL when set and valid UTF-8, else "/bin/bash".
std::string default_unix_shell();

// Environment variables of this program that carry secrets and never reach a
// child: provider keys, MCP and peer tokens.
bool is_secret_bearing_variable(std::string_view name);

// Starts the process; the session is not stored anywhere yet.
platform::Result<NativeTerminalSession> spawn_session(std::string_view command, std::string_view cwd,
                                                      const StartOptions& options,
                                                      const config::TerminalConfig& config);

// "desktoppty_"/"wrapper_" and 32 lowercase hex digits.
std::string new_session_id(std::string_view prefix);

// SIGTERM to everything the session's command started now, SIGKILL to what
// is left after `grace` (on a thread of its own, so the caller never waits).
void terminate_group(const std::shared_ptr<SessionCells>& cells, std::chrono::milliseconds grace);

// Quitting the program: every session still alive in this process gets
// SIGTERM, then SIGKILL after `grace`; waits a little longer than `grace`.
void stop_every_session(std::chrono::milliseconds grace);

}  // namespace terminal::session
