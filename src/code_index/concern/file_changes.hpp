#pragma once

// Which files' concern or source rows changed, and in what order: a row per
// path in workspace_file_changes, its generation raised past every other by
// triggers on both tables whenever a row of the path is written or removed.
// The triggers log every writer alike, so that a reader holding the tables
// in memory can bring them up to date by reading only the rows of the paths
// changed since, instead of every row of the workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::concern {

// Creates the log table and its triggers where missing.
platform::Result<void> ensure_file_change_log(platform::sqlite::Connection& connection);
// Whether the log and all its triggers are there.
platform::Result<bool> file_change_log_present(platform::sqlite::Connection& connection);
// A build into empty tables writes every row once; logging each one would
// only be read as "everything changed", which the new file says already.
// The build drops the triggers first and makes them again after its rows.
platform::Result<void> drop_file_change_triggers(platform::sqlite::Connection& connection);

// The highest generation logged (0 for none); none when the file has no log.
platform::Result<std::optional<std::int64_t>> latest_file_change(platform::sqlite::Connection& connection);

struct FileChanges {
  std::vector<std::string> paths;  // distinct, in the order last changed
  std::int64_t latest = 0;
};
// The paths changed after `generation`; none when there are more than
// `limit` of them (reading every row is then as cheap) or the file has no
// log.
platform::Result<std::optional<FileChanges>> file_changes_since(platform::sqlite::Connection& connection,
                                                                std::int64_t generation, std::size_t limit);

}  // namespace code_index::concern
