#include "platform/fs/temp_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ids/ids.hpp"

namespace platform::fs {
namespace {

constexpr std::string_view TEMP_MARK = ".vv-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::size_t UUID_CHARS = 36;
// Deep enough for any real tree; each level holds one descriptor open.
constexpr int MAX_SWEEP_DEPTH = 64;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lowercase hex digits, version 4, variant 10xx.
bool is_uuid_v4(std::string_view text) {
  if (text.size() != UUID_CHARS) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

// A live write holds the advisory lock of its folder from the moment it
// creates its temporary file until the file is renamed or removed, in this
// process or another. While the sweep holds that lock, every temporary file
// in the folder belongs to a write that was killed, however new it is.
enum class FolderLock { Held, Busy, Unavailable };

FolderLock lock_folder_now(int folder_fd) {
  for (;;) {
    if (::flock(folder_fd, LOCK_EX | LOCK_NB) == 0) return FolderLock::Held;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? FolderLock::Busy : FolderLock::Unavailable;
  }
}

void remove_temp_files(int folder_fd, const std::vector<std::string>& names, std::time_t cutoff,
                       std::size_t& removed) {
  const FolderLock lock = lock_folder_now(folder_fd);
  for (const auto& name : names) {
    // Looked at again under the lock: the name may have been renamed away.
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Where the lock cannot be had, only age tells a killed write's file
    // from a live one's.
    if (lock != FolderLock::Held && st.st_mtim.tv_sec > cutoff) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  if (lock == FolderLock::Held) ::flock(folder_fd, LOCK_UN);
}

void sweep_folder(int folder_fd, std::time_t cutoff, int depth, std::size_t& removed) {
  DIR* folder = ::fdopendir(folder_fd);
  if (folder == nullptr) {
    ::close(folder_fd);
    return;
  }
  std::vector<std::string> temp_files;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name == ".git" || name == "node_modules" || depth >= MAX_SWEEP_DEPTH) continue;
      folders.emplace_back(name);
      continue;
    }
    if (S_ISREG(st.st_mode) && is_workspace_temp_name(name)) temp_files.emplace_back(name);
  }
  // The folder is locked only while its own files go, not while the folders
  // below it are walked: writers into it wait for the sweep.
  if (!temp_files.empty()) remove_temp_files(::dirfd(folder), temp_files, cutoff, removed);
  for (const auto& name : folders) {
    // O_NOFOLLOW: a folder swapped for a link since the look is not entered.
    const int child =
        ::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (child >= 0) sweep_folder(child, cutoff, depth + 1, removed);
  }
  ::closedir(folder);
}

}  // namespace

std::string workspace_temp_name(std::string_view file_name) {
  return "." + std::string(file_name) + std::string(TEMP_MARK) + ids::new_uuid_v4() + std::string(TEMP_SUFFIX);
}

bool is_workspace_temp_name(std::string_view name) {
  const std::size_t fixed = 1 + TEMP_MARK.size() + UUID_CHARS + TEMP_SUFFIX.size();
  if (name.size() <= fixed || name.front() != '.' || !name.ends_with(TEMP_SUFFIX)) return false;
  name.remove_suffix(TEMP_SUFFIX.size());
  if (!is_uuid_v4(name.substr(name.size() - UUID_CHARS))) return false;
  name.remove_suffix(UUID_CHARS);
  return name.ends_with(TEMP_MARK);
}

std::size_t sweep_stale_workspace_temp_files(const std::filesystem::path& root, std::chrono::seconds min_age) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(min_age.count());
  std::size_t removed = 0;
  sweep_folder(fd, cutoff, 0, removed);
  return removed;
}

}  // namespace platform::fs
