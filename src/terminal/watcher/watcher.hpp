#pragma once

// The session watcher: one thread per watched session that looks at it every
// poll interval and decides when the command has reached a boundary (it
// finished, waits for input, or runs on in the background as a server), and
// reports each boundary through two callbacks and two signals.
//
// Beyond the first boundary every later settling is reported as a completion:
// a prompt answered by input that blocks again, an app that comes back up
// after input, and a long-running command that stays busy after input for
// its deadline. A watcher that fails wakes its waiters with a failed packet
// rather than leaving them to their own time-outs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "terminal/config/config.hpp"
#include "terminal/markers/markers.hpp"
#include "terminal/session/session.hpp"
#include "workspace_files/paths/services.hpp"

namespace terminal::watcher {

using session::Instant;

inline constexpr std::string_view RUN_APP_PENDING = "pending";

struct RunAppEvaluation {
  std::string state;  // "pending", "ready" or "failed"
  bool reached = false;
  std::optional<Instant> url_seen_at;
  std::vector<markers::RunAppBuildError> build_errors;
};

// Over output already free of ANSI sequences.
// The rule the watcher applies to each scan, in one call for its table of outputs.
RunAppEvaluation evaluate_run_app_boundary(std::string_view visible, std::optional<Instant> url_seen_at,
                                           Instant now, config::Millis settle);

// Polls the child once; an ended child sets the exit code and "completed" or
// "failed" (128 + the signal for a signal death), but never overwrites
// "stopped".
platform::Result<void> update_status(const session::NativeTerminalSession& session);

platform::Result<void> maybe_promote_run_app_readiness(const session::NativeTerminalSession& session,
                                                       const config::TerminalTimings& timings);

// Paths written as if the workspace were the file-system root ("/src/a.ts")
// become the real path under `root` when something exists there. A token
// whose literal path exists is left alone (`ls /usr` stays `ls /usr`).
std::string rewrite_workspace_root_urls(const workspace_files::paths::BrainDataFolders& brain,
                                        std::string_view command, const std::filesystem::path& root);

using PacketCallback = std::function<void(const std::string& session_id, const std::string& packet)>;

struct WatchCallbacks {
  PacketCallback on_boundary;
  PacketCallback on_completion;
};

// The deadline of a long-running session, when it gets one. A command that
// installs and then serves gets the deadline of an app start that shows no
// sign of being up.
std::optional<config::Millis> session_deadline(const session::NativeTerminalSession& session,
                                               const session::StartOptions& options,
                                               const config::TerminalTimings& timings);

// Starts the detached watcher thread. Fails only when no thread can start.
platform::Result<void> start_watcher(std::string session_id, session::NativeTerminalSession session,
                                     std::optional<config::Millis> deadline, WatchCallbacks callbacks,
                                     config::TerminalTimings timings);

}  // namespace terminal::watcher
