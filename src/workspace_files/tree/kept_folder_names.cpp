#include "workspace_files/tree/kept_folder_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

namespace workspace_files::tree {

namespace {

// File systems whose names match only byte for byte (a folder of them may
// still be set to fold case, which is asked of the folder itself). Every
// other kind (FAT, NTFS, network and layered ones among them) is asked name
// by name as before.
bool names_match_exactly(int dir_fd) {
  struct statfs info {};
  if (::fstatfs(dir_fd, &info) != 0) return false;
  constexpr long EXT_MAGIC = 0xEF53;
  constexpr long BTRFS_MAGIC = 0x9123683E;
  constexpr long TMPFS_MAGIC = 0x01021994;
  constexpr long F2FS_MAGIC = static_cast<long>(0xF2F52010);
  const long kind = static_cast<long>(info.f_type);
  if (kind != EXT_MAGIC && kind != BTRFS_MAGIC && kind != TMPFS_MAGIC && kind != F2FS_MAGIC) return false;
  int flags = 0;
  if (::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) != 0) return kind == BTRFS_MAGIC;
  constexpr int CASE_FOLDED = 0x40000000;  // FS_CASEFOLD_FL, missing from older headers
  return (flags & CASE_FOLDED) == 0;
}

// The names in the open folder `dir_fd` (taken over), or none when there
// are more than `most` or it cannot be read whole.
std::optional<std::unordered_set<std::string>> read_names(int dir_fd, std::size_t most) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::unordered_set<std::string> names;
  // The end of the folder is told from a failed read by errno, which
  // readdir sets only on failure.
  const auto next = [&] {
    errno = 0;
    return ::readdir(dir);
  };
  const dirent* entry = nullptr;
  while (names.size() <= most && (entry = next()) != nullptr) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace(name);
  }
  const bool whole = entry == nullptr && errno == 0 && names.size() <= most;
  ::closedir(dir);
  if (!whole) return std::nullopt;
  return names;
}

}  // namespace

KeptFolderNames::Names KeptFolderNames::names_in(const std::filesystem::path& folder,
                                                 const platform::time::Clock& clock) {
  const std::string key = folder.string();
  const ListingStamp::Mark now = mark_of(AT_FDCWD, key.c_str(), true);
  if (!now.exists) return nullptr;
  {
    auto state = state_.lock();
    if (!state) return nullptr;
    auto& kept = (*state)->kept;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& entry) { return entry.folder == key; });
    if (found != kept.end()) {
      if (found->mark == now) {
        found->used = ++(*state)->uses;
        return found->names;
      }
      kept.erase(found);
    }
  }
  const std::int64_t ms = clock.now_ms();
  const std::timespec read_at{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  ListingStamp stamp;
  stamp.folder = now;
  if (!listing_settled(stamp, read_at)) return nullptr;
  const int dir_fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return nullptr;
  // The folder opened must be the one marked, with the same times, and
  // still be after it was read: a change made while it was read shows.
  if (mark_of(dir_fd) != now || !names_match_exactly(dir_fd)) {
    ::close(dir_fd);
    return nullptr;
  }
  auto read = read_names(dir_fd, MOST_NAMES);
  if (!read || mark_of(AT_FDCWD, key.c_str(), true) != now) return nullptr;
  Names names = std::make_shared<const std::unordered_set<std::string>>(std::move(*read));
  auto state = state_.lock();
  if (!state) return names;
  auto& kept = (*state)->kept;
  std::erase_if(kept, [&](const Kept& entry) { return entry.folder == key; });
  if (kept.size() >= FOLDERS_KEPT) {
    kept.erase(std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; }));
  }
  kept.push_back({key, now, names, ++(*state)->uses});
  return names;
}

KeptFolderNames& kept_folder_names() {
  static KeptFolderNames names;
  return names;
}

}  // namespace workspace_files::tree
