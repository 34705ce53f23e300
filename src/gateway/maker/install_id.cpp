#include "gateway/maker/install_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/roots/data_roots.hpp"

namespace gateway::maker {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::string> canonical_uuid(std::string_view text) {
  std::string lowered = platform::text::ascii_lower(text);
  std::string_view rest = lowered;
  if (rest.starts_with("urn:uuid:")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with('{') && rest.ends_with('}')) {
    rest = rest.substr(1, rest.size() - 2);
  }
  std::string digits;
  if (rest.size() == 36) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (rest[i] == '-')) return std::nullopt;
      if (!dash_place) digits.push_back(rest[i]);
    }
  } else if (rest.size() == 32) {
    digits = std::string(rest);
  } else {
    return std::nullopt;
  }
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
  }
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

std::optional<std::string> read_install_id(const std::filesystem::path& path) {
  auto text = platform::fs::read_file(path);
  if (!text || !platform::text::is_valid_utf8(*text)) return std::nullopt;
  return canonical_uuid(platform::text::trim(*text));
}

platform::Result<std::string> load_or_mint(const std::filesystem::path& path) {
  if (auto id = read_install_id(path)) return *id;
  const std::string id = platform::ids::new_uuid_v4();
  // The id is written whole to a file of its own and then linked into place:
  // link() fails when another start got there first, and a start that reads
  // the file never sees it half-written.
  std::filesystem::path staged = path;
  staged += "." + id + ".tmp";
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return platform::fail("Could not create desktop install id: " + platform::fs::os_text(errno));
  const std::string line = id + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(staged.c_str());
      return platform::fail("Could not write desktop install id: " + platform::fs::os_text(error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::fsync(fd);
  ::close(fd);
  const int linked = ::link(staged.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(staged.c_str());
  if (linked == 0) return id;
  if (link_error == EEXIST) {
    if (auto theirs = read_install_id(path)) return *theirs;
    return platform::fail(std::string(UNREADABLE_ID_TEXT));
  }
  return platform::fail("Could not create desktop install id: " + platform::fs::os_text(link_error));
}

DesktopInstall::DesktopInstall(DataDir data_dir) : data_dir_(std::move(data_dir)) {}

platform::Result<std::string> DesktopInstall::ensure() {
  {
    std::lock_guard lock(mutex_);
    if (id_) return *id_;
  }
  auto dir = data_dir_();
  if (!dir) return platform::fail("Virelo app data dir unavailable: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return platform::fail("Could not create Virelo app data folder: " + ec.message());
  auto id = load_or_mint(*dir / INSTALL_ID_FILE);
  if (!id) return id;
  std::lock_guard lock(mutex_);
  if (!id_) id_ = std::move(*id);
  return *id_;
}

DesktopInstall& desktop_install() {
  static DesktopInstall install([] { return workspace_files::roots::virelo_app_data_root(); });
  return install;
}

platform::Result<std::string> ensure_desktop_install_id() { return desktop_install().ensure(); }

}  // namespace gateway::maker
