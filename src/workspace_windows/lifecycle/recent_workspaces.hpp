#pragma once

// The recent-workspaces list: "recent-workspaces.json" in the data root, the
// 8 newest folders first, pruned of folders that are gone whenever it is read.
// Every read-modify-write of the file runs under one process-wide lock, and
// the file is replaced atomically, so a listing, a remember and the gateway
// never interleave or leave half a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_windows::lifecycle {

inline constexpr std::string_view RECENT_WORKSPACES_FILE = "recent-workspaces.json";
inline constexpr std::size_t RECENT_WORKSPACES_LIMIT = 8;

struct RecentWorkspace {
  std::string name;
  std::string path;
  std::uint64_t opened_at = 0;
  friend bool operator==(const RecentWorkspace&, const RecentWorkspace&) = default;
  static const platform::json_record::RecordReader<RecentWorkspace>& json_reader();
};

// "name", "path", "openedAt".
platform::OrderedJson to_json(const RecentWorkspace& entry);
platform::OrderedJson to_json(const std::vector<RecentWorkspace>& list);

// The data root (created when missing) joined with the file name.
platform::Result<std::filesystem::path> recent_workspaces_path();

// The list with gone folders pruned, and the file rewritten when pruning
// removed any. A file that cannot be parsed is moved aside and the list
// starts empty, so one bad write cannot block the start screen for good.
platform::Result<std::vector<RecentWorkspace>> read_existing_recent_workspaces();
platform::Result<void> write_recent_workspaces(const std::vector<RecentWorkspace>& list);

// Puts the canonical form of `path` first, stamped now; the updated list.
platform::Result<std::vector<RecentWorkspace>> remember_workspace(std::string_view path);

// "virelo_list_recent_workspaces" and "virelo_remember_workspace".
platform::Result<void> register_recent_workspace_commands(app_shell::CommandTable& table);

}  // namespace workspace_windows::lifecycle
