#include "platform/fs/temp_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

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

void sweep_folder(int folder_fd, std::time_t cutoff, int depth, std::size_t& removed) {
  DIR* folder = ::fdopendir(folder_fd);
  if (folder == nullptr) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name == ".git" || name == "node_modules" || depth >= MAX_SWEEP_DEPTH) continue;
      // O_NOFOLLOW: a folder swapped for a link since the look is not entered.
      const int child = ::openat(::dirfd(folder), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (child >= 0) sweep_folder(child, cutoff, depth + 1, removed);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !is_workspace_temp_name(name) || st.st_mtim.tv_sec > cutoff) continue;
    if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) ++removed;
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
