#include "workspace_files/tree/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.hpp"

namespace workspace_files::tree {

platform::Result<void> for_each_folder_entry(
    int dir_fd, const std::function<platform::Result<void>(int dir_fd, const FolderEntry& entry)>& take) {
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return platform::fail(platform::fs::os_text(error));
  }
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return platform::fail(platform::fs::os_text(errno));
      return {};
    }
    const char* raw = entry->d_name;
    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
    // The listing's type saves a stat for folders and for what is skipped
    // anyway; files need one for their size and time.
    bool is_dir = entry->d_type == DT_DIR;
    struct stat info {};
    if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
      if (::fstatat(dir_fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return platform::fail(platform::fs::os_text(errno));
      }
      is_dir = S_ISDIR(info.st_mode);
      if (!is_dir && !S_ISREG(info.st_mode)) continue;
    } else if (!is_dir) {
      continue;  // links, sockets, pipes, devices
    }
    VV_TRY(take(dir_fd, FolderEntry{raw, is_dir, info}));
  }
}

std::optional<std::uint64_t> mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
}

}  // namespace workspace_files::tree
