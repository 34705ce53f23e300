#pragma once

// Folder chains far deeper than any project, for the walks' depth tests,
// made and taken apart without a path or a descriptor that grows with the
// depth; and a count of the descriptors the process holds.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace support {

// A chain `name`/`name`/... `depth` folders deep below `top`, made one
// folder at a time from the one above; a file "leaf.rs" in the deepest folder.
inline void make_folder_chain(const std::filesystem::path& top, const char* name, std::size_t depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, name, 0755);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  const int leaf = ::openat(fd, "leaf.rs", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (leaf >= 0) {
    (void)::write(leaf, "fn deep() {}\n", 13);
    ::close(leaf);
  }
  ::close(fd);
}

// Takes such a chain apart from the top: the second folder moves up beside
// the first, the first (now empty but for the leaf) goes, and the second
// takes its name; a recursive removal would need a descriptor per level.
inline void remove_folder_chain(const std::filesystem::path& top, const char* name) {
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string below = std::string(name) + "/" + name;
  const std::string leaf = std::string(name) + "/leaf.rs";
  for (;;) {
    ::unlinkat(fd, leaf.c_str(), 0);
    const bool more = ::renameat(fd, below.c_str(), fd, "chain-next") == 0;
    ::unlinkat(fd, name, AT_REMOVEDIR);
    if (!more || ::renameat(fd, "chain-next", fd, name) != 0) break;
  }
  ::close(fd);
}

// Removes the chain when it goes out of scope, before the folder it is in.
struct FolderChainGone {
  const std::filesystem::path& top;
  const char* name;
  ~FolderChainGone() { remove_folder_chain(top, name); }
};

// The descriptors open in this process now.
inline int open_descriptor_count() {
  int open_now = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open_now;
  }
  return open_now;
}

}  // namespace support
