#pragma once

// Temporary folders, environment and fixed neighbours for the path tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib_sections/path_services.hpp"
#include "lib_sections/terminal_intent_source.hpp"

namespace paths_test {

namespace stdfs = std::filesystem;

// Owns one unique folder and deletes it with its contents on destruction. Copying is off because
// two owners would delete the same tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-paths-XXXXXX").string();
    // `mkdtemp` rewrites the X characters in place, hence the mutable string. `canonical` resolves
    // links in the temporary path itself, so comparisons with resolved paths match.
    path_ = stdfs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempDir() {
    std::error_code ignored;
    // The error code overload keeps the destructor from throwing. Links inside are removed as
    // links; their targets stay.
    stdfs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const stdfs::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

  stdfs::path folder(const std::string& relative) const {
    stdfs::create_directories(path_ / relative);
    return path_ / relative;
  }
  stdfs::path file(const std::string& relative, const std::string& content = "x") const {
    stdfs::create_directories((path_ / relative).parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the path is returned.
    std::ofstream(path_ / relative) << content;
    return path_ / relative;
  }
  stdfs::path link(const std::string& relative, const stdfs::path& target) const {
    stdfs::create_directories((path_ / relative).parent_path());
    // The target need not exist, which allows dangling links. A relative target is resolved from
    // the link's own folder, and an existing entry at the link path makes this throw.
    stdfs::create_symlink(target, path_ / relative);
    return path_ / relative;
  }

 private:
  stdfs::path path_;
};

// Sets or unsets environment variables for one test and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first matters when a name was set twice: the later entry holds the first test value,
    // the earlier one the original, which must be applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // `nullopt` records that the variable was unset, which differs from set but empty. The text is
    // copied because `setenv` may invalidate the pointer from `getenv`.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Names are kept as bare pointers, so they must outlive this object; string literals do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// HOME and the XDG folders inside a temporary folder for the test's life.
class TempHome {
 public:
  TempHome() {
    env_.set("HOME", dir_.text());
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
  }
  const TempDir& dir() const { return dir_; }
  ScopedEnv& env() { return env_; }

 private:
  // Declared before `env_`, so it is destroyed after it: the variables are restored before the
  // folder they point into disappears.
  TempDir dir_;
  ScopedEnv env_;
};

// The brain store's data folder, fixed: one folder per root under `base`,
// named by the root's last name.
class FixedBrainFolders : public lib_sections::BrainDataFolders {
 public:
  explicit FixedBrainFolders(stdfs::path base) : base_(std::move(base)) {}
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path& root) const override {
    // A set failure wins before any folder is created, and it stays in force for later calls.
    if (failure_) return platform::fail(*failure_);
    // Root `/a/proj` gives `key-proj`, and so does `/b/proj`: roots with equal last names share a
    // folder.
    const stdfs::path dir = base_ / ("key-" + root.filename().string());
    stdfs::create_directories(dir);
    return dir;
  }
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  stdfs::path base_;
  std::optional<std::string> failure_;
};

class FixedLanes : public lib_sections::LaneBindingLookup {
 public:
  std::map<std::string, chat_lanes::identity::ChatBinding> bindings;
  std::map<std::string, std::string> desks;

  std::optional<chat_lanes::identity::ChatBinding> binding(std::string_view chat_id) const override {
    // The map compares `std::string` keys only, so the view has to be copied for the lookup.
    auto it = bindings.find(std::string(chat_id));
    if (it == bindings.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> desk_chat_id(std::string_view window_label) const override {
    auto it = desks.find(std::string(window_label));
    if (it == desks.end()) return std::nullopt;
    return it->second;
  }
};

class FixedWindowRoots : public lib_sections::WindowRootLookup {
 public:
  std::map<std::string, stdfs::path> roots;
  std::optional<stdfs::path> workspace_root(std::string_view window_label) const override {
    auto it = roots.find(std::string(window_label));
    if (it == roots.end()) return std::nullopt;
    return it->second;
  }
};

class FixedOpenFolders : public lib_sections::OpenFolderList {
 public:
  std::vector<stdfs::path> folders;
  std::vector<stdfs::path> open_folders() const override { return folders; }
};

class FixedIntent : public lib_sections::TerminalIntentSource {
 public:
  explicit FixedIntent(std::string intent) : intent_(std::move(intent)) {}
  std::string terminal_intent(std::string_view) const override { return intent_; }

 private:
  std::string intent_;
};

// Builds a binding with the fixed id `thread-1`, for tests where only the folders matter.
inline chat_lanes::identity::ChatBinding binding_of(std::string main, bool main_writable = true,
                                                    std::vector<chat_lanes::identity::BoundFolder> attached = {}) {
  return {"thread-1", {std::move(main), main_writable}, std::move(attached)};
}

}  // namespace paths_test
