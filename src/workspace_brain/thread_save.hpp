#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

// The argument record of `upsert_thread` (also readable as [thread, map,
// project]).
struct UpsertThreadArgs {
  platform::Json thread;
  std::optional<platform::Json> tab_thread_map;  // absent or null: left alone
  std::optional<platform::Json> project;         // absent or null: left alone
  static const platform::json_record::RecordReader<UpsertThreadArgs>& json_reader();
};

inline constexpr std::string_view DESK_SCOPE = "__workspace__";

// A whole thread with its turns, events, observations and traces, and
// optionally the tab map and project record, in one transaction.
platform::Result<void> upsert_thread(const std::filesystem::path& database, const UpsertThreadArgs& args);

// Replaces the whole tab map. Runs in one transaction, so a reader never
// sees the map emptied half-way and a failed insert keeps the old map.
platform::Result<void> save_thread_map(const std::filesystem::path& database, const platform::Json& map);
platform::Result<void> save_workspace_meta(const std::filesystem::path& database, const platform::Json& project);
// Records the desk chat of the folder: the tab map becomes exactly
// {"__workspace__": id}. A blank id changes nothing.
platform::Result<void> persist_desk_thread_id(const std::filesystem::path& database, std::string_view thread_id);

}  // namespace workspace_brain
