/*
 * Gives a test a real folder that lives as long as one object: made on construction, filled by
 * relative name, removed with its contents on destruction.
 */
#pragma once

// Temporary folders for the ignore, tree and watcher tests.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/folder_chain.hpp"

namespace tree_test {

namespace stdfs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-tree-XXXXXX").string();
    // `mkdtemp` fills in the pattern in place; links in the temp path are resolved so that paths
    // built from it equal resolved ones.
    path_ = stdfs::canonical(::mkdtemp(pattern.data()));
  }
  ~Scratch() {
    std::error_code ignored;
    // A test may have taken away the owner's rights on the top folder, which would block the
    // removal.
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    stdfs::remove_all(path_, ignored);
  }
  // A copy's destructor would remove the folder while the other still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const stdfs::path& path() const { return path_; }

  stdfs::path dir(const std::string& relative) const {
    stdfs::create_directories(path_ / relative);
    return path_ / relative;
  }
  stdfs::path file(const std::string& relative, const std::string& content = "x") const {
    stdfs::create_directories((path_ / relative).parent_path());
    // Replaces an existing file's content; the temporary stream closes here, before the path is
    // returned.
    std::ofstream(path_ / relative, std::ios::binary) << content;
    return path_ / relative;
  }

 private:
  stdfs::path path_;
};

using support::make_folder_chain;
using support::remove_folder_chain;

}  // namespace tree_test
