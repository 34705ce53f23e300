#include "peer/cli/desktop_launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/fs/fs.hpp"
#include "platform/process/detached.hpp"
#include "platform/process/wait.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/roots/data_roots.hpp"

namespace peer::cli {

namespace {

namespace fs = std::filesystem;

// Enough for twenty lines of any message a desktop prints while starting; a
// longer log is read from this far before its end.
constexpr std::streamoff LOG_TAIL_BYTES = 64 * 1024;

// A fresh, empty log for this launch (the last one kept as the previous),
// readable by the user alone; empty when there is no place for it.
fs::path fresh_desktop_log() {
  auto cache = workspace_files::roots::virelo_cache_root();
  if (!cache) return {};
  std::error_code error;
  fs::create_directories(*cache, error);
  if (error) return {};
  const fs::path log = *cache / DESKTOP_LOG_NAME;
  // rename moves a link itself, never what it points at.
  (void)::rename(log.c_str(), (*cache / PREVIOUS_DESKTOP_LOG_NAME).c_str());
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::close(fd);
  return log;
}

platform::Result<fs::path> this_executable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return platform::fail(error.message());
  return self;
}

}  // namespace

platform::Result<WokenDesktop> WokenDesktop::launch(const fs::path& program) {
  platform::process::Command command(program.string());
  command.stdin_null();
  const fs::path log = fresh_desktop_log();
  if (log.empty()) {
    command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
  } else {
    command.stdout_to_file(log).stderr_to_stdout();
  }
  const pid_t pid = VV_TRY(platform::process::launch_detached(command));
  // The reaper waits for the process; a pidfd of our own only watches it.
  // When it has already ended and been reaped, there is no pidfd and the
  // pid is gone, which has_exited reads the same way.
  return WokenDesktop(pid, platform::process::detail::open_pidfd(pid), log);
}

bool WokenDesktop::has_exited() const {
  if (pidfd_) {
    pollfd watch{pidfd_.get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return ::kill(pid_, 0) != 0 && errno == ESRCH;
}

std::string WokenDesktop::log_report() const {
  if (log_.empty()) return {};
  std::string report = "\n  Desktop log  " + platform::fs::path_to_text_lossy(log_);
  const std::vector<std::string> lines = last_lines(log_, DESKTOP_LOG_TAIL_LINES);
  if (lines.empty()) return report + " (empty)";
  report += ", its last lines:";
  for (const std::string& line : lines) report += "\n    " + line;
  return report;
}

platform::Result<WokenDesktop> launch_gui(const fs::path& program) {
  return WokenDesktop::launch(program.empty() ? VV_TRY(this_executable()) : program);
}

std::vector<std::string> last_lines(const fs::path& path, std::size_t count) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  const std::streamoff size = file.tellg();
  const std::streamoff from = size > LOG_TAIL_BYTES ? size - LOG_TAIL_BYTES : 0;
  file.seekg(from);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  // A read that starts inside the file starts inside a line, too.
  if (from > 0) {
    const std::size_t first_break = bytes.find('\n');
    bytes.erase(0, first_break == std::string::npos ? bytes.size() : first_break + 1);
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(platform::text::decode_utf8_lossy(line));
    at = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace peer::cli
