/*
 * Builds real files, folders and symlinks under a temporary folder, and answers the path code's
 * lookup interfaces from maps, lists and strings that the test fills in. A key that is absent from
 * a map gives nullopt, so a test gets an unknown chat or window by leaving it out. The public
 * containers are read at each call, so a change made during a test shows in the next lookup.
 */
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

#include "workspace_files/paths/services.hpp"
#include "workspace_files/leading_cd/terminal_intent_source.hpp"
#include "support/temp_home.hpp"

namespace paths_test {

namespace stdfs = std::filesystem;

// A folder for one test, with helpers that lay out its contents.
class TempDir : public support::TempDir {
 public:
  TempDir() : support::TempDir("vv-paths") {}

  stdfs::path folder(const std::string& relative) const {
    stdfs::create_directories(path() / relative);
    return path() / relative;
  }
  stdfs::path file(const std::string& relative, const std::string& content = "x") const {
    // An ofstream does not create missing parent folders.
    stdfs::create_directories((path() / relative).parent_path());
    // The stream is a temporary, so the content is flushed and the file closed before the path is
    // returned.
    std::ofstream(path() / relative) << content;
    return path() / relative;
  }
  // The target is stored as given and need not exist, so dangling links can be made. A relative
  // target resolves from the link's own folder, not from the temporary root.
  stdfs::path link(const std::string& relative, const stdfs::path& target) const {
    stdfs::create_directories((path() / relative).parent_path());
    stdfs::create_symlink(target, path() / relative);
    return path() / relative;
  }
};

using support::ScopedEnv;
using support::TempHome;

// The brain store's data folder, fixed: one folder per root under `base`,
// named by the root's last name.
class FixedBrainFolders : public workspace_files::paths::BrainDataFolders {
 public:
  explicit FixedBrainFolders(stdfs::path base) : base_(std::move(base)) {}
  // Only the last name counts: "/a/site" and "/b/site" both give "key-site", so roots that need
  // separate data need different last names.
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path& root) const override {
    // Checked first, so a call that fails creates no folder.
    if (failure_) return platform::fail(*failure_);
    const stdfs::path dir = base_ / ("key-" + root.filename().string());
    stdfs::create_directories(dir);
    return dir;
  }
  // Lasts for the object's life: each later data_dir_for_root() fails with this text.
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  stdfs::path base_;
  std::optional<std::string> failure_;
};

class FixedLanes : public workspace_files::paths::LaneBindingLookup {
 public:
  std::map<std::string, workspace_files::paths::ChatBinding> bindings;
  std::map<std::string, std::string> desks;

  std::optional<workspace_files::paths::ChatBinding> binding(std::string_view chat_id) const override {
    // The map's default ordering cannot search by string_view, hence the string built for the
    // lookup.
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

class FixedWindowRoots : public workspace_files::paths::WindowRootLookup {
 public:
  std::map<std::string, stdfs::path> roots;
  std::optional<stdfs::path> workspace_root(std::string_view window_label) const override {
    auto it = roots.find(std::string(window_label));
    if (it == roots.end()) return std::nullopt;
    return it->second;
  }
};

class FixedOpenFolders : public workspace_files::paths::OpenFolderList {
 public:
  std::vector<stdfs::path> folders;
  std::vector<stdfs::path> open_folders() const override { return folders; }
};

// Gives the same intent whatever it is asked about.
class FixedIntent : public workspace_files::leading_cd::TerminalIntentSource {
 public:
  explicit FixedIntent(std::string intent) : intent_(std::move(intent)) {}
  std::string terminal_intent(std::string_view) const override { return intent_; }

 private:
  std::string intent_;
};

// With only a main folder given, the binding is writable and has nothing attached. Each one
// carries the same "thread-1", so tests that need to tell bindings apart do it by their folders.
inline workspace_files::paths::ChatBinding binding_of(std::string main, bool main_writable = true,
                                                    std::vector<workspace_files::paths::BoundFolder> attached = {}) {
  return {"thread-1", {std::move(main), main_writable}, std::move(attached)};
}

}  // namespace paths_test
