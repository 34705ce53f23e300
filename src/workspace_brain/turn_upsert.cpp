#include "workspace_brain/turn_upsert.hpp"

#include <cstdint>
#include <string>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/raw_event_sync.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/title_rule.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;

platform::Result<std::int64_t> turn_index_for(Connection& connection, const std::string& thread_id,
                                              const std::string& turn_id) {
  auto existing = connection.query("SELECT turn_index FROM turns WHERE id = ?", turn_id);
  if (!existing) return platform::fail(error_string(existing.error()));
  auto row = existing->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (*row) {
    auto index = existing->column_int64(0);
    if (!index) return platform::fail(error_string(index.error()));
    return *index;
  }
  auto counted = connection.query("SELECT COUNT(*) FROM turns WHERE thread_id = ?", thread_id);
  if (!counted) return 0;
  auto counted_row = counted->step();
  if (!counted_row || !*counted_row) return 0;
  return counted->column_int64(0).value_or(0);
}

platform::Result<void> store_turn(Connection& connection, const std::string& thread_id, const std::string& turn_id,
                                  const Json& turn, const platform::time::Clock& clock) {
  const std::string title = title_from_user_content(user_content_from_message(platform::find_member(turn, "userMessage")));
  const std::string now = brain_time_text(clock);
  if (auto created = db(connection.execute(
          "INSERT OR IGNORE INTO threads (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", thread_id,
          title.empty() ? std::string(DEFAULT_THREAD_TITLE) : title, now, now));
      !created) {
    return created;
  }
  if (!title.empty()) {
    if (auto titled = apply_title_if_unlocked(connection, thread_id, title, std::nullopt); !titled) {
      return platform::fail(titled.error());
    }
  }
  auto index = turn_index_for(connection, thread_id, turn_id);
  if (!index) return platform::fail(index.error());
  // Updated in place: replacing the row would drop every event under it
  // through the cascade, and a live turn stored after each event would then
  // be written whole every time.
  VV_TRY(write_turn_row_in_place(connection, thread_id, turn_id, *index, turn));
  if (auto events = sync_raw_event_rows(connection, thread_id, turn_id, platform::find_member(turn, "rawEvents"));
      !events) {
    return events;
  }
  return write_model_call_trace_rows(connection, turn_id, platform::find_member(turn, "modelCallTraces"));
}

}  // namespace

platform::Result<void> upsert_turn(const std::filesystem::path& database, std::string_view thread_id,
                                   const Json& turn, const platform::time::Clock& clock) {
  const std::string trimmed_thread_id(platform::text::trim(thread_id));
  auto turn_id = platform::get_string(turn, "id");
  if (!turn_id) return platform::fail(std::string(UPSERT_TURN_ID_REQUIRED_TEXT));

  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  auto transaction = platform::sqlite::Transaction::begin(*connection, platform::sqlite::TransactionMode::Deferred);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  VV_TRY(store_turn(*connection, trimmed_thread_id, *turn_id, turn, clock));
  return db(transaction->commit());
}

}  // namespace workspace_brain
