/*
 * Walks an open folder and hands its directories and regular files to a callback, without
 * descending into them. The entry walk is built on the name walk and adds a stat for files whose
 * listing gave only the type. Names that vanish between the listing and the stat are passed over,
 * while other stat errors are reported. Two further functions probe whether a folder can be opened
 * and searched, and give the system's error text if not.
 */
#include "workspace_files/tree/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.hpp"

namespace workspace_files::tree {

// Takes over dir_fd: closedir closes it with the stream, and the failure branch closes it by hand.
// The caller must not use it afterwards.
platform::Result<void> for_each_folder_name(
    int dir_fd, const std::function<platform::Result<void>(int dir_fd, const FolderName& entry)>& take) {
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(dir_fd);
    return platform::fail(platform::fs::os_text(error));
  }
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return platform::fail(platform::fs::os_text(errno));
      return {};
    }
    // Points into the stream's own entry, which the next readdir may overwrite.
    const char* raw = entry->d_name;
    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
    bool is_dir = entry->d_type == DT_DIR;
    struct stat info {};
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing; only a stat tells.
      if (::fstatat(dir_fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return platform::fail(platform::fs::os_text(errno));
      }
      is_dir = S_ISDIR(info.st_mode);
      if (!is_dir && !S_ISREG(info.st_mode)) continue;
    } else if (!is_dir && entry->d_type != DT_REG) {
      continue;  // links, sockets, pipes, devices
    }
    VV_TRY(take(dir_fd, FolderName{raw, is_dir, entry->d_type == DT_UNKNOWN ? &info : nullptr}));
  }
}

platform::Result<void> for_each_folder_entry(
    int dir_fd, const std::function<platform::Result<void>(int dir_fd, const FolderEntry& entry)>& take) {
  return for_each_folder_name(dir_fd, [&](int folder, const FolderName& listed) -> platform::Result<void> {
    if (listed.is_dir || listed.info != nullptr) {
      // A folder whose type came from the listing gets this all-zero stat, so its info holds no
      // real times or sizes.
      static const struct stat NONE {};
      return take(folder, FolderEntry{listed.name, listed.is_dir, listed.info != nullptr ? *listed.info : NONE});
    }
    struct stat info {};
    auto found = stat_listed_file(folder, listed.name, info);
    if (!found) return platform::fail(found.error());
    if (!*found) return {};
    return take(folder, FolderEntry{listed.name, false, info});
  });
}

// False covers both a name that is gone and one that is no longer a regular file, such as a link
// put in its place.
platform::Result<bool> stat_listed_file(int dir_fd, const char* name, struct stat& info) {
  if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return platform::fail(platform::fs::os_text(errno));
  }
  return S_ISREG(info.st_mode);
}

std::optional<std::string> unsearchable_reason(int fd) {
  // Looking up "." needs search permission, which listing the names does not, so this finds
  // folders that open but whose entries cannot be reached.
  struct stat seen {};
  if (::fstatat(fd, ".", &seen, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  return platform::fs::os_text(errno);
}

std::optional<std::string> folder_unreadable_reason(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // These errors mean the folder is gone or replaced, or the process is short of descriptors or
    // memory. An empty result therefore does not prove the folder readable.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EMFILE || error == ENFILE ||
        error == ENOMEM) {
      return std::nullopt;
    }
    return platform::fs::os_text(error);
  }
  auto reason = unsearchable_reason(fd);
  ::close(fd);
  return reason;
}

std::optional<std::uint64_t> mtime_ms(const struct stat& info) {
  // A negative second count would wrap in the unsigned result. Nanoseconds are cut, not rounded: 2
  // s and 1999999 ns give 2001.
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
}

}  // namespace workspace_files::tree
