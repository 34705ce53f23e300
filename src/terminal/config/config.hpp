#pragma once

// Every duration and size the terminal core works by, in one record, so that
// tests can shrink them instead of waiting out production time-outs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "workspace_files/paths/services.hpp"

namespace terminal::config {

using Millis = std::chrono::milliseconds;

struct TerminalTimings {
  // How often a watcher looks at its session.
  Millis poll_interval{25};
  // A pipe session without a deadline can only end or be stopped, and its
  // end wakes the watcher at once; it looks this seldom otherwise.
  Millis exit_only_poll_interval{250};
  // Quiet after output (and after input) before a prompt counts as waiting.
  Millis quiet_for_input{600};
  // How long an app's URL must stand before the app counts as up.
  Millis app_url_settle{2000};
  // Deadline of a long-running command when the caller names none.
  Millis default_deadline{1200};
  // A run-app command that never prints an address (and a command that
  // installs and then serves) settles in the background after this long
  // instead of being watched as "running" for ever.
  Millis run_app_ready_deadline{90000};
  // Between SIGTERM and SIGKILL when a session is stopped.
  Millis stop_grace{2000};
  // At the end of a process, how long its final packet waits for the readers
  // to take the last output (a grandchild may hold the streams open).
  Millis reader_drain_limit{150};
  // The login shell that reports the user's PATH gets this long.
  Millis login_path_timeout{5000};
};

// Bytes of output a session keeps; older output is dropped from the front.
inline constexpr std::size_t DEFAULT_OUTPUT_CAP_BYTES = 1024 * 1024;
// Bytes one read takes from a session's stream.
inline constexpr std::size_t READ_CHUNK_BYTES = 4096;
// The pseudo-terminal's size.
inline constexpr unsigned short PTY_ROWS = 30;
inline constexpr unsigned short PTY_COLUMNS = 120;

struct TerminalConfig {
  TerminalTimings timings;
  std::size_t output_cap_bytes = DEFAULT_OUTPUT_CAP_BYTES;
  // The user's login PATH; unset means the process-wide cached probe.
  std::function<std::optional<std::string>()> login_path;
  // Where "/.WorkspaceBrain" leads when commands are prepared; unset means the
  // brain store's own folders.
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain;
};

}  // namespace terminal::config
