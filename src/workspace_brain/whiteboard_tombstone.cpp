/*
 * Marks a whiteboard tool result as deleted by merging a timestamp into its stored metadata,
 * leaving the event row in place. The ids are checked first, then the matching rows are found and
 * updated in one transaction. After the commit the thread and its feed are loaded again by path,
 * so the caller gets the state that includes the mark.
 */
#include "workspace_brain/whiteboard_tombstone.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/sqlite/sqlite.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Statement;

}  // namespace

// The reader is built on the first call and shared by later ones. The member names are the JSON
// spelling callers must send, and all three are required.
const platform::json_record::RecordReader<TombstoneWhiteboardArgs>& TombstoneWhiteboardArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<TombstoneWhiteboardArgs>("TombstoneWhiteboardArgs")
                                 .required("threadId", &TombstoneWhiteboardArgs::thread_id)
                                 .required("turnId", &TombstoneWhiteboardArgs::turn_id)
                                 .required("toolCallId", &TombstoneWhiteboardArgs::tool_call_id);
  return reader;
}

platform::Result<platform::OrderedJson> tombstone_whiteboard(const std::filesystem::path& database,
                                                             const TombstoneWhiteboardArgs& args,
                                                             const platform::time::Clock& clock) {
  const std::string thread_id(platform::text::trim(args.thread_id));
  const std::string turn_id(platform::text::trim(args.turn_id));
  const std::string call_id(platform::text::trim(args.tool_call_id));
  // Ids are trimmed before this test, so one made only of whitespace is refused before the
  // database is opened.
  if (thread_id.empty() || turn_id.empty() || call_id.empty()) {
    return platform::fail(std::string(TOMBSTONE_IDS_REQUIRED_TEXT));
  }
  // Built once, so all rows matched by this call carry the same deletion time.
  const Json patch = {{"whiteboardDeletedAt", brain_time_text(clock)}};
  {
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    auto transaction = platform::sqlite::Transaction::begin(*connection);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    // The caller may pass either the tool call id or the event's own id. A NULL tool_call_id
    // becomes '', which cannot equal the non-empty call id, so such a row matches by id only.
    auto statement = connection->query(
        "SELECT storage_id, metadata_json FROM raw_events WHERE type = 'tool_result' "
        "AND name IN ('user.explain_with_whiteboard', 'explain_with_whiteboard') AND turn_id = ?1 "
        "AND (COALESCE(tool_call_id, '') = ?2 OR id = ?2)",
        turn_id, call_id);
    if (!statement) return platform::fail(error_string(statement.error()));
    // Rows are gathered before any is changed, so the updates do not alter the table while the
    // query is still stepping through it.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto id = row.column_text(0);
      if (!id) return std::unexpected(id.error());
      auto metadata = row.column_optional_text(1);
      if (!metadata) return std::unexpected(metadata.error());
      rows.emplace_back(std::move(*id), std::move(*metadata));
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
    // Finding nothing is an error, raised before any update is made.
    if (rows.empty()) return platform::fail(std::string(TOMBSTONE_NO_MATCH_TEXT));
    for (const auto& [storage_id, metadata] : rows) {
      // Metadata that yields no JSON value starts from an empty object, so the mark can still be
      // stored.
      const Json merged = merge_json_objects(json_column(metadata).value_or(Json::object()), patch);
      auto written = connection->execute("UPDATE raw_events SET metadata_json = ?1 WHERE storage_id = ?2",
                                         json_string(merged), storage_id);
      if (!written) return platform::fail(error_string(written.error()));
    }
    if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  }
  // The block above has ended, so its transaction and connection are gone before these loads
  // start. The mark is already committed: a failure from here on means the reading back failed,
  // not that the deletion was undone.
  auto thread = load_thread(database, thread_id);
  if (!thread) return platform::fail(thread.error());
  if (!*thread) return platform::fail(std::string(TOMBSTONE_THREAD_VANISHED_TEXT));
  auto feed = load_feed_value(database, thread_id);
  if (!feed) return platform::fail(feed.error());
  platform::OrderedJson result = platform::OrderedJson::object();
  result["thread"] = std::move(**thread);
  result["feed"] = std::move(*feed);
  return result;
}

}  // namespace workspace_brain
