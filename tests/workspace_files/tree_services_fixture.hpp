#pragma once

// Fixed neighbours for the tree and watcher tests: the brain store's data
// folder and the code index's code-file test.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "workspace_files/tree/largest_code_files.hpp"
#include "workspace_files/paths/services.hpp"

namespace tree_test {

// One data folder per root under `base`, named by the root's last name.
class FixedBrain : public workspace_files::paths::BrainDataFolders {
 public:
  explicit FixedBrain(std::filesystem::path base) : base_(std::move(base)) {}
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override {
    if (failure) return platform::fail(*failure);
    auto dir = base_ / ("key-" + root.filename().string());
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::optional<std::string> failure;

 private:
  std::filesystem::path base_;
};

// Code files end in ".rs" or ".ts".
class SuffixCodeFiles : public workspace_files::tree::LargestCodeFileRules {
 public:
  bool is_largest_code_file_path(std::string_view path) const override {
    return path.ends_with(".rs") || path.ends_with(".ts");
  }
};

class FixedLanes : public workspace_files::paths::LaneBindingLookup {
 public:
  std::map<std::string, workspace_files::paths::ChatBinding> bindings;
  std::optional<workspace_files::paths::ChatBinding> binding(std::string_view chat_id) const override {
    auto found = bindings.find(std::string(chat_id));
    if (found == bindings.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> desk_chat_id(std::string_view) const override { return std::nullopt; }
};

}  // namespace tree_test
