#pragma once

// The mutation journal: every file change the front end applies in a
// workspace, with the whole text of each file before and after, kept in the
// workspace's brain database so that the latest change of the workspace or of
// one file can be found and undone, and so that what a person undid stays
// undone (and is told to the chat's next turn) after a restart.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "workspace_brain/brain_error.hpp"

namespace workspace_brain::journal {

using workspace_brain::error_string;

inline constexpr std::string_view ID_REQUIRED_TEXT = "mutation.id is required";
inline constexpr std::string_view FILES_REQUIRED_TEXT = "mutation.files is required";
inline constexpr std::string_view FILE_PATH_REQUIRED_TEXT = "mutation file path is required";
// The tool name an undo is recorded under. An undo is journalled like any
// change, but it is never the change a later undo reverses: reversing it
// would write back the very edit the person took away.
inline constexpr std::string_view UNDO_TOOL_NAME = "workspace_undo";

// One content-addressed file text, after CR LF became LF.
struct SnapshotRecord {
  std::string id;  // "sha256:" + sha256
  std::string sha256;
  std::string content;
  std::uint64_t byte_length = 0;
  std::uint64_t line_count = 0;
};

// In this header for its table of cases.
platform::Result<SnapshotRecord> snapshot_record(std::string_view text);

// "/" + the path with backslashes as slashes, trimmed, without leading
// slashes and with doubled slashes halved. In this header for its table of
// cases.
std::string normalize_mutation_path(std::string_view path);

// Stores the front end's mutation record, replacing one with the same id.
// Once the record is committed the call succeeds, even when the clean-up of
// snapshots nobody uses any more fails afterwards (that is only logged).
platform::Result<void> record_mutation(const std::filesystem::path& database,
                                       const platform::Json& mutation);

// The newest applied mutation, of the workspace or of the file at
// `file_path`, with all its files; null when there is none. Undo records are
// never returned: after an undo the latest is the change before the undone
// one, or none. Newest means the latest creation time to the millisecond,
// and among equal times the one recorded last.
platform::Result<platform::Json> latest_mutation(const std::filesystem::path& database,
                                                 const std::optional<std::string>& file_path);

// Marks the mutation undone; an unknown id changes nothing and succeeds.
platform::Result<void> mark_rolled_back(const std::filesystem::path& database,
                                        std::string_view mutation_id,
                                        const std::optional<std::string>& rollback_mutation_id,
                                        const std::optional<std::string>& rolled_back_at);

// One file of a chat's change that the person undid.
struct UndoneChange {
  std::string turn_id;
  std::string path;  // as the journal stores paths: "/src/a.c"
  std::string rolled_back_at;
};

// The changes of the chat `thread_id` that were undone, one entry per turn
// and file (undo records themselves are not changes), ordered by path; a
// change recorded without a turn is left out.
platform::Result<std::vector<UndoneChange>> undone_changes(const std::filesystem::path& database,
                                                           std::string_view thread_id);

// Deletes the mutations of these threads on the caller's connection (and so
// inside its transaction, if it holds one), then their unused snapshots.
platform::Result<void> delete_mutations_for_threads_conn(platform::sqlite::Connection& connection,
                                                         const std::vector<std::string>& thread_ids);

}  // namespace workspace_brain::journal
