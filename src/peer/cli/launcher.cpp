#include "peer/cli/launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "peer/server/session_file.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/json.hpp"

namespace peer::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LAUNCHER_NAME = "vudovoveviz";
constexpr std::string_view CLI_FILE_NAME = "cli.json";
constexpr std::string_view SHEBANG = "#!/bin/sh\nexec \"";
// Larger than any launcher we write; a bigger file cannot be ours.
constexpr std::size_t LAUNCHER_MAX_BYTES = 64 * 1024;

enum class Place { free, ours, taken };

// What is at `path`, looked at without following a link. A regular file
// counts as ours when `is_ours` accepts its content.
template <class IsOurs>
Place place_at(const fs::path& path, IsOurs is_ours) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Place::free : Place::taken;
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > LAUNCHER_MAX_BYTES) return Place::taken;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Place::taken;
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  const ssize_t got = ::read(fd, content.data(), content.size());
  ::close(fd);
  if (got != static_cast<ssize_t>(content.size())) return Place::taken;
  return is_ours(content) ? Place::ours : Place::taken;
}

bool is_our_launcher(std::string_view content) {
  return content.starts_with(SHEBANG) && content.ends_with("\" \"$@\"\n") &&
         content.find('\n', SHEBANG.size()) == content.size() - 1;
}

bool is_our_cli_file(std::string_view content) {
  auto parsed = platform::parse_json(content);
  if (!parsed || !parsed->is_object() || parsed->size() != 2) return false;
  const auto* commands = platform::find_member(*parsed, "commands");
  return commands != nullptr && commands->is_array() && platform::find_member(*parsed, "bin") != nullptr;
}

// A fresh file beside `path` with `bytes` and `mode`, flushed, then renamed
// over `path`; rename replaces the entry itself and never follows a link.
bool replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".launcher-" +
                                              platform::ids::new_uuid_v4());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t at = 0;
  while (ok && at < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote <= 0) ok = false;
    else at += static_cast<std::size_t>(wrote);
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// "#!/bin/sh\nexec \"<target>\" \"$@\"\n".
std::string launcher_text(const fs::path& target) {
  return std::string(SHEBANG) + target.string() + "\" \"$@\"\n";
}

// Writes the launcher at `path` (mode 0755) unless the place is taken by
// something that is not one of our launchers; true when written.
bool write_shim(const fs::path& path, const fs::path& target) {
  if (path.lexically_normal() == target.lexically_normal() || same_file(path, target)) return false;
  if (place_at(path, is_our_launcher) == Place::taken) return false;
  return replace_file(path, launcher_text(target), 0755);
}

}  // namespace

void install_path_shim(const fs::path& executable) {
  std::error_code error;
  fs::path target = executable.empty() ? fs::read_symlink("/proc/self/exe", error) : executable;
  if (error) return;
  target = fs::canonical(target, error);
  if (error) return;
  // A target whose path would break out of the script's quotes is not
  // written into a script at all.
  const std::string text = target.string();
  if (text.find_first_of("\"$`\\\n") != std::string::npos) return;

  if (auto folder = server::support_dir()) {
    fs::create_directories(*folder / "bin", error);
    (void)write_shim(*folder / "bin" / LAUNCHER_NAME, target);
    const fs::path cli = *folder / CLI_FILE_NAME;
    const platform::OrderedJson description{{"bin", platform::fs::path_to_text_lossy(target)},
                                            {"commands", {"oneshot", "handle", "handleit", "tavrin"}}};
    if (place_at(cli, is_our_cli_file) != Place::taken) (void)replace_file(cli, platform::dump_pretty(description), 0644);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const fs::path bin = fs::path(home) / ".local" / "bin";
    fs::create_directories(bin, error);
    (void)write_shim(bin / LAUNCHER_NAME, target);
  }
}

}  // namespace peer::cli
