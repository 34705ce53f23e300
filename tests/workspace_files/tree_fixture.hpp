#pragma once

// Temporary folders for the ignore, tree and watcher tests.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tree_test {

namespace stdfs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-tree-XXXXXX").string();
    path_ = stdfs::canonical(::mkdtemp(pattern.data()));
  }
  ~Scratch() {
    std::error_code ignored;
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    stdfs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const stdfs::path& path() const { return path_; }

  stdfs::path dir(const std::string& relative) const {
    stdfs::create_directories(path_ / relative);
    return path_ / relative;
  }
  stdfs::path file(const std::string& relative, const std::string& content = "x") const {
    stdfs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << content;
    return path_ / relative;
  }

 private:
  stdfs::path path_;
};

// A chain `name`/`name`/... `depth` folders deep below `top`, made one
// folder at a time from the one above, so no path (nor descriptor) grows
// with the depth; a file "leaf.rs" in the deepest folder.
inline void make_folder_chain(const stdfs::path& top, const char* name, std::size_t depth) {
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
inline void remove_folder_chain(const stdfs::path& top, const char* name) {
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

}  // namespace tree_test
