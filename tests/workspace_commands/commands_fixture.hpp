#pragma once

// A recording application with the workspace commands registered, a private
// HOME (the cache folders live there), one workspace folder as the main
// window's root, and fixed neighbours: chat bindings, the brain data folder
// and a code index that records what it is asked.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "workspace_commands/files/diff_review.hpp"
#include "workspace_commands/files/file_commands.hpp"
#include "workspace_commands/services.hpp"

namespace commands_test {

namespace stdfs = std::filesystem;

class Folder : public support::TempDir {
 public:
  Folder() : support::TempDir("vv-wc") {}
  // Creates missing parent folders and replaces existing content. The stream is a temporary, so it
  // is closed and flushed before the path is returned. Binary mode keeps line endings exactly as
  // given.
  stdfs::path file(const std::string& relative, const std::string& content = "x") const {
    stdfs::create_directories((path() / relative).parent_path());
    std::ofstream(path() / relative, std::ios::binary) << content;
    return path() / relative;
  }
  // A missing file reads as an empty string, so this cannot tell it from an empty one.
  std::string read(const std::string& relative) const {
    std::ifstream in(path() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// One map answers both interfaces, so binding a chat also makes its folders count as open.
class FixedLanes : public workspace_files::paths::LaneBindingLookup, public workspace_files::paths::OpenFolderList {
 public:
  std::map<std::string, workspace_files::paths::ChatBinding> bindings;
  std::optional<workspace_files::paths::ChatBinding> binding(std::string_view chat_id) const override {
    auto found = bindings.find(std::string(chat_id));
    if (found == bindings.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> desk_chat_id(std::string_view) const override { return std::nullopt; }
  // Lists the main folder and then the attached ones for each chat, in order of chat id. A folder
  // used by two chats appears twice.
  std::vector<stdfs::path> open_folders() const override {
    std::vector<stdfs::path> out;
    for (const auto& [id, b] : bindings) {
      out.emplace_back(b.main.folder);
      for (const auto& a : b.attached) out.emplace_back(a.folder);
    }
    return out;
  }
  // Binding the same id again replaces the earlier entry as a whole, attached folders included.
  // The main folder gets true where an attached one gets its writable flag.
  void bind(const std::string& id, const stdfs::path& main, std::vector<std::pair<stdfs::path, bool>> attached = {}) {
    workspace_files::paths::ChatBinding b;
    b.chat_id = id;
    b.main = {main.string(), true};
    for (const auto& [folder, writable] : attached) b.attached.push_back({folder.string(), writable});
    bindings[id] = b;
  }
};

// The key is the last component of the root: /tmp/abc maps to key-abc under the base. Roots that
// end in the same name therefore share a folder, and asking for one creates it.
class FixedBrain : public workspace_files::paths::BrainDataFolders {
 public:
  explicit FixedBrain(stdfs::path base) : base_(std::move(base)) {}
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path& root) const override {
    auto dir = base_ / ("key-" + root.filename().string());
    stdfs::create_directories(dir);
    return dir;
  }

 private:
  stdfs::path base_;
};

struct IndexCall {
  std::string op;  // "index" or "remove"
  stdfs::path root;
  std::string path;
  // Stays false for removals, which have no such option.
  bool skip_ignore = false;
};

// The interface methods are const, so the log and its mutex are mutable. The mutex lets commands
// record from other threads while a test reads.
class RecordingIndex : public workspace_files::watcher::WorkspaceCodeIndex {
 public:
  platform::Result<stdfs::path> database_path(const stdfs::path& root) const override {
    return root / "unused.sqlite";
  }
  platform::Result<void> index_workspace_path_inner(const stdfs::path& root, const stdfs::path&,
                                                    std::string_view relative, bool skip_ignore) const override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a call that is made to fail still shows up in calls().
    calls_.push_back({"index", root, std::string(relative), skip_ignore});
    if (failure) return platform::fail(*failure);
    return {};
  }
  platform::Result<void> remove_workspace_path(const stdfs::path& root, const stdfs::path&,
                                               std::string_view relative) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"remove", root, std::string(relative), false});
    if (failure) return platform::fail(*failure);
    return {};
  }
  std::vector<IndexCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Once set, both operations fail with this text until it is reset.
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<IndexCall> calls_;
};

// As start() initialises app from the members above it, they must stay declared before it.
struct CommandsTest : ::testing::Test {
  support::TempHome home{"vv-wc-home"};
  Folder root;
  std::shared_ptr<FixedLanes> lanes = std::make_shared<FixedLanes>();
  std::shared_ptr<RecordingIndex> index = std::make_shared<RecordingIndex>();
  support::RecordingApp app = start();

  support::RecordingApp start() {
    auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
    // The same object fills both slots, so a test's bind() reaches the binding lookup and the open
    // folder list together.
    services->lanes = lanes;
    services->bound_folders = lanes;
    services->brain = std::make_shared<FixedBrain>(home.root() / "brain");
    services->code_index = index;
    auto table = std::make_shared<app_shell::CommandTable>();
    EXPECT_TRUE(workspace_commands::files::register_file_commands(*table, services));
    EXPECT_TRUE(workspace_commands::files::register_diff_review_command(*table, services));
    auto started = support::RecordingApp::start(table);
    (**started.state->get<app_shell::AppRegistry>()->windows.lock())["main"].workspace_root = root.path();
    return started;
  }

  void set_window_root(const std::string& label, const stdfs::path& path) {
    (**app.state->get<app_shell::AppRegistry>()->windows.lock())[label].workspace_root = path;
  }

  // Returns a copy taken while the lock is held, so it stays valid afterwards. An unknown label
  // gets a new, empty window entry.
  std::map<std::string, std::string> originals(const std::string& label = "main") {
    auto windows = app.state->get<app_shell::AppRegistry>()->windows.lock();
    return (**windows)[label].pre_change_contents;
  }

  app_shell::CommandReply call(std::string name, platform::Json args) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
  // The arguments with the workspace folder as "workspaceRootPath".
  platform::Json in_root(platform::Json args) {
    // Works on a by-value copy and overwrites any workspaceRootPath already given.
    args["workspaceRootPath"] = root.text();
    return args;
  }
};

}  // namespace commands_test
