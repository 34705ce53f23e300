#pragma once

// The desktop that the client starts when none answers. Its standard output
// and error go to a log file in the cache folder, so that a desktop which
// cannot come up (no display, a broken install) leaves its reason where the
// client can show it; and the client can tell as soon as it has ended
// instead of waiting out the whole wake.
//
// The log is "desktop-launch.log" under $XDG_CACHE_HOME/VudovoVeviz (else
// ~/.cache/VudovoVeviz), begun afresh at every launch; the one before it is
// kept beside it as "desktop-launch.previous.log".

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/fd.hpp"
#include "platform/result.hpp"

namespace peer::cli {

inline constexpr std::string_view DESKTOP_LOG_NAME = "desktop-launch.log";
inline constexpr std::string_view PREVIOUS_DESKTOP_LOG_NAME = "desktop-launch.previous.log";
inline constexpr std::size_t DESKTOP_LOG_TAIL_LINES = 20;
inline constexpr std::string_view DESKTOP_EXITED_TEXT = "VudovoVeviz desktop exited before it became ready.";

class WokenDesktop {
 public:
  // Starts `program` without arguments in a session of its own, with the
  // environment and working directory of the client, and does not wait for
  // it. Without a cache folder the desktop still starts, with no log.
  static platform::Result<WokenDesktop> launch(const std::filesystem::path& program);

  // True once the process has ended; never blocks.
  bool has_exited() const;

  // Empty when there is no log.
  const std::filesystem::path& log_path() const { return log_; }

  // The lines that follow a failure: "\n  Desktop log  <path>" and its last
  // lines indented beneath, or " (empty)"; nothing when there is no log.
  std::string log_report() const;

 private:
  WokenDesktop(pid_t pid, platform::process::UniqueFd pidfd, std::filesystem::path log)
      : pid_(pid), pidfd_(std::move(pidfd)), log_(std::move(log)) {}

  pid_t pid_;
  platform::process::UniqueFd pidfd_;
  std::filesystem::path log_;
};

// Starts the desktop: `program`, or this executable when it is empty.
platform::Result<WokenDesktop> launch_gui(const std::filesystem::path& program = {});

// The last `count` lines of the file, without their line breaks and as valid
// UTF-8; none when it is missing or empty.
std::vector<std::string> last_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace peer::cli
