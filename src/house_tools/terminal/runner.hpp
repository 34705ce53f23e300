#pragma once

// The one place an agent-side caller starts a shell command on a window's
// terminal core and waits for it to reach a boundary. Commands are fixed up
// first (git pagers), every boundary and the completion are announced to the
// chat's window, an app start returns at its first ready boundary, and every
// other command is awaited in short slices and stopped once it has run for a
// minute while printing nothing for fifteen seconds.
//
// A runner keeps no session state: sessions belong to the core, which
// outlives every runner. Its waits end early when the runner's token fires
// (the turn was stopped): the session the wait was for is stopped with its
// whole process group, unless it had already settled as running in the
// background, which stays as it is. A command's wait (an app start's before
// it is up too) then hands back the stopped session, so that what it printed
// is kept; the wait after input ends with "cancelled".
//
// A session that settles in the background (a server after its install)
// ends the wait; after input the session is watched to its next boundary
// for at most a bounded time, then handed back as it stands.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/core/core.hpp"
#include "terminal/session/session.hpp"

namespace house_tools::terminal {

using ::terminal::boundary::TerminalBoundary;

inline constexpr std::string_view TERMINAL_BOUNDARY_EVENT = "virelo://terminal-boundary";
inline constexpr std::string_view TERMINAL_COMPLETION_EVENT = "virelo://terminal-completion";
inline constexpr std::string_view CORE_LOCK_PREFIX = "terminal core lock: ";
inline constexpr std::string_view BOUNDARY_CHANNEL_CLOSED_TEXT = "terminal boundary channel closed";
inline constexpr std::string_view SESSION_ID_EMPTY_TEXT = "Terminal session id is empty.";
inline constexpr std::string_view RUNNER_CANCELLED_TEXT = "cancelled";

bool is_runner_cancelled(std::string_view error);

// A run either reached a boundary by itself, or the host gave up on it
// (stopped a quiet finite command) with a diagnosis and a hint, or the
// runner's token fired while it was waited on.
struct WatchedOutcome {
  struct CannotComplete {
    std::string diagnosis;
    std::string hint;
  };
  TerminalBoundary boundary;
  std::optional<CannotComplete> cannot_complete;
  // The turn was stopped (or the program closed) during the wait: the
  // boundary is the command as the stop left it, what it printed included,
  // with the status "stopped" unless it completed first, and nothing more is
  // to be asked or run on its behalf.
  bool stopped = false;
  // A person stopped the command from a window (the Terminal panel, the
  // remote) while the turn runs on: `stopped` is set too, and the boundary
  // reads as the stop left it.
  bool stopped_by_person = false;
};

class TerminalRunner {
 public:
  virtual ~TerminalRunner() = default;
  virtual platform::Result<WatchedOutcome> run_watched(std::string_view command,
                                                       const std::optional<std::string>& cwd) = 0;
  virtual platform::Result<TerminalBoundary> send_input_and_reobserve(std::string_view session_id,
                                                                      std::string_view input) = 0;
};

struct RunnerTimings {
  std::chrono::milliseconds wait_slice{2000};
  std::chrono::milliseconds finite_run_limit{60000};
  std::chrono::milliseconds quiet_limit{15000};
  std::chrono::milliseconds reobserve_poll{50};
  // After input, the longest a session is watched for its next boundary
  // (an app start that shows no sign of being up settles no later).
  std::chrono::milliseconds reobserve_limit{90000};
};

// Emits one named event with its payload to the chat's window.
using WindowEmit = std::function<void(std::string_view event, const platform::Json& payload)>;

// "The process was still running after {}s and produced no new output for {}s. The host stopped it."
// In this header for its test of how the seconds round.
std::string host_stop_notice(std::chrono::milliseconds elapsed, std::chrono::milliseconds quiet);

class NativeTerminalCoreRunner final : public TerminalRunner {
 public:
  NativeTerminalCoreRunner(::terminal::core::SharedTerminalCore core, std::string thread_id, WindowEmit window = {},
                           platform::runtime::CancellationToken cancel = {}, RunnerTimings timings = {});

  // Nothing for a blank label or thread id, or when the window's core cannot
  // be had. Without an open window of that label the runner emits nothing.
  static std::optional<NativeTerminalCoreRunner> from_app(const app_shell::AppHandle& app,
                                                          const std::optional<std::string>& label,
                                                          std::string_view thread_id,
                                                          platform::runtime::CancellationToken cancel = {},
                                                          RunnerTimings timings = {});

  platform::Result<WatchedOutcome> run_watched(std::string_view command,
                                               const std::optional<std::string>& cwd) override;
  platform::Result<TerminalBoundary> send_input_and_reobserve(std::string_view session_id,
                                                              std::string_view input) override;

  // The caller's lane is always replaced by the runner's thread id.
  platform::Result<WatchedOutcome> run_with_options(std::string_view command, const std::optional<std::string>& cwd,
                                                    ::terminal::session::StartOptions options);
  platform::Result<WatchedOutcome> await_finite_completion(std::string_view session_id, std::string_view command);
  // The same wait on a session already held: a stop from the window may
  // have taken it out of the core meanwhile, and the run still owes the
  // turn its final packet.
  platform::Result<WatchedOutcome> await_held_completion(std::string_view session_id,
                                                         const ::terminal::session::NativeTerminalSession& held,
                                                         ::terminal::config::Millis drain_limit,
                                                         std::string_view command);
  // The stopped session's final packet JSON.
  platform::Result<std::string> stop_session(std::string_view session_id);
  // The stop of a wait that was cancelled: ends the session unless it runs on
  // in the background.
  void stop_unless_backgrounded(std::string_view session_id);
  // The end of a finite command's wait that was cancelled: the session
  // stopped as stop_unless_backgrounded() does and handed back as the stop
  // left it; "cancelled" for one that runs on in the background.
  platform::Result<WatchedOutcome> stopped_wait(std::string_view session_id,
                                                const ::terminal::session::NativeTerminalSession& held,
                                                ::terminal::config::Millis drain_limit);

  const ::terminal::core::SharedTerminalCore& core() const { return core_; }
  const std::string& thread_id() const { return thread_id_; }
  bool has_window() const { return static_cast<bool>(window_); }

 private:
  ::terminal::core::SharedTerminalCore core_;
  std::string thread_id_;
  WindowEmit window_;
  platform::runtime::CancellationToken cancel_;
  RunnerTimings timings_;
};

}  // namespace house_tools::terminal
