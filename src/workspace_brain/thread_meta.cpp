/*
 * Reads and changes a thread's title and metadata in its database row. The metadata column is one
 * JSON object shared by several uses, among them the job stamp and the deposit, so writers read
 * it, change their own keys and write the whole object back. Functions that take a connection join
 * the caller's transaction and do not commit; those that take a path open the database themselves.
 * An unknown thread is mostly not an error: the functions then report that nothing changed or
 * nothing was found.
 */
#include "workspace_brain/thread_meta.hpp"

#include <system_error>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/title_rule.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;

// Row found: its metadata text (maybe NULL). No row: nothing.
platform::Result<std::optional<std::optional<std::string>>> stored_metadata(Connection& connection,
                                                                           std::string_view thread_id) {
  auto statement = connection.query("SELECT metadata_json FROM threads WHERE id = ?1", thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  // The empty outer optional lets callers skip a thread that does not exist, while a NULL column
  // still counts as a row whose metadata can be filled in.
  if (!*row) return std::optional<std::optional<std::string>>();
  auto text = statement->column_optional_text(0);
  if (!text) return platform::fail(error_string(text.error()));
  return std::optional<std::optional<std::string>>(std::move(*text));
}

// NULL, blank and unparsable text are an empty object; other JSON must be one.
platform::Result<Json> metadata_object(const std::optional<std::string>& text) {
  if (!text || platform::text::is_blank(*text)) return Json::object();
  auto parsed = json_column(text);
  if (!parsed) return Json::object();
  // Refusing here protects the stored value: adding a key to an array such as [1] is impossible,
  // and replacing it would lose data.
  if (!parsed->is_object()) return platform::fail(std::string(METADATA_NOT_OBJECT_TEXT));
  return std::move(*parsed);
}

std::optional<std::string> string_member(const Json& value, std::string_view key) { return string_field(value, key); }

// Without an "updatedAt" string this gives nothing, and the update then keeps the stored time.
std::optional<std::string> caller_time_member(const Json& value, const platform::time::Clock& clock) {
  auto text = string_field(value, "updatedAt");
  if (!text) return std::nullopt;
  return brain_time_from_caller(*text, clock);
}

// A null member is treated like an absent one. So "tags": [] is written as an empty list, while
// "tags": null leaves the stored tags alone.
std::optional<std::string> json_member(const Json& value, std::string_view key) {
  const Json* member = platform::find_member(value, key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  return json_string(*member);
}

// Takes the outcome of a title change: an error is passed on, an unchanged title gives nothing,
// and a change gives the header re-read on the same connection, so the caller sees the new row.
platform::Result<std::optional<Json>> header_if_changed(Connection& connection, std::string_view thread_id,
                                                        platform::Result<bool> applied) {
  if (!applied) return platform::fail(applied.error());
  if (!*applied) return std::optional<Json>();
  return read_thread_header(connection, thread_id);
}

bool file_exists(const std::filesystem::path& path) {
  // The overload with an error code does not throw; a path that cannot be checked counts as
  // missing.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

const platform::json_record::RecordReader<UpdateThreadMetaArgs>& UpdateThreadMetaArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<UpdateThreadMetaArgs>("UpdateThreadMetaArgs")
                                 .required("thread", &UpdateThreadMetaArgs::thread);
  return reader;
}

// Applies the members present in the given document as a patch to the stored thread, then returns
// the full thread as loaded. Turns in the document are not written by this function.
platform::Result<Json> update_thread_meta(const std::filesystem::path& database, const Json& thread,
                                          const platform::time::Clock& clock) {
  const auto id = string_field(thread, "id");
  if (!id) return platform::fail(std::string(META_THREAD_ID_REQUIRED_TEXT));
  {
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    // Read, merge and write under one write lock: a second writer waits its
    // turn instead of failing busy, and neither loses the other's metadata.
    auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    auto stored = stored_metadata(*connection, *id);
    if (!stored || !*stored) {
      (void)transaction->commit();
      // For an id without a row, nothing is inserted and the caller's own document comes back
      // unchanged.
      return thread;
    }
    // Stays empty when the document brings no metadata, which makes the update keep the stored
    // column. Otherwise the patch is merged with what is stored, so keys set elsewhere, such as
    // the job stamp, are not lost merely because the caller left them out.
    std::optional<std::string> metadata;
    if (const Json* patch = platform::find_member(thread, "metadata"); patch != nullptr && !patch->is_null()) {
      const Json base = json_column(**stored).value_or(Json::object());
      metadata = json_string(merge_json_objects(base, *patch));
    }
    // An empty optional is bound as NULL, and COALESCE then keeps the column. A document with only
    // an id and a title changes the title and nothing else, not even updated_at. It also follows
    // that no column can be set back to NULL this way.
    auto updated = connection->execute(
        "UPDATE threads SET title = COALESCE(?1, title), summary = COALESCE(?2, summary), "
        "tags_json = COALESCE(?3, tags_json), status = COALESCE(?4, status), model = COALESCE(?5, model), "
        "active_plan_json = COALESCE(?6, active_plan_json), ledger_json = COALESCE(?7, ledger_json), "
        "metadata_json = COALESCE(?8, metadata_json), updated_at = COALESCE(?9, updated_at) WHERE id = ?10",
        string_member(thread, "title"), string_member(thread, "summary"), json_member(thread, "tags"),
        string_member(thread, "status"), string_member(thread, "model"), json_member(thread, "activePlan"),
        json_member(thread, "ledger"), metadata, caller_time_member(thread, clock), *id);
    if (!updated) return platform::fail(error_string(updated.error()));
    if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  }
  // Runs after the block has closed its connection, so the load sees the committed row.
  auto loaded = load_thread(database, *id);
  if (!loaded) return platform::fail(loaded.error());
  if (!*loaded) return platform::fail(std::string(META_THREAD_VANISHED_TEXT));
  return std::move(**loaded);
}

// Derives the title from the user's message. If the id is blank or the text yields no title, it
// returns nothing without opening the database. No expected old title is passed on, unlike in
// seal_topic_thread_title.
platform::Result<std::optional<Json>> seal_untitled_thread_title(const std::filesystem::path& database,
                                                                std::string_view thread_id,
                                                                std::string_view user_text) {
  const std::string_view id = platform::text::trim(thread_id);
  const std::string title = title_from_user_content(user_text);
  if (id.empty() || title.empty()) return std::optional<Json>();
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  return header_if_changed(*connection, id, apply_title_if_unlocked(*connection, id, title, std::nullopt));
}

// Takes a ready title, trims it, and passes the caller's expected old title along to the shared
// title update. A blank id or title changes nothing.
platform::Result<std::optional<Json>> seal_topic_thread_title(const std::filesystem::path& database,
                                                             std::string_view thread_id, std::string_view topic_title,
                                                             const std::optional<std::string>& expected_old_title) {
  const std::string_view id = platform::text::trim(thread_id);
  const std::string_view title = platform::text::trim(topic_title);
  if (id.empty() || title.empty()) return std::optional<Json>();
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  return header_if_changed(*connection, id, apply_title_if_unlocked(*connection, id, title, expected_old_title));
}

// Only reads, and answers whether a topic title may replace the current one: yes for an empty or
// default title, or for one equal to the expected title. With "Budget" stored, an expected "
// Budget " gives true and "Plan" gives false.
platform::Result<bool> thread_title_accepts_topic(const std::filesystem::path& database, std::string_view thread_id,
                                                  std::string_view expected_title) {
  const std::string_view id = platform::text::trim(thread_id);
  if (id.empty()) return false;
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  auto header = read_thread_header(*connection, id);
  if (!header) return platform::fail(header.error());
  if (!*header) return false;
  // Kept in a named string because the trimmed title below is a view into it.
  const std::string stored = string_field(**header, "title").value_or("");
  const std::string_view title = platform::text::trim(stored);
  if (title.empty() || title == "New Chat" || title == "Side chat" || title == "New Thread") return true;
  const std::string_view expected = platform::text::trim(expected_title);
  // An empty expected title matches nothing, so a caller without an expectation can only replace a
  // default title.
  return !expected.empty() && expected == title;
}

// Returns true only when a row was written; a blank id or an unknown thread gives false. Metadata
// that is valid JSON but not an object is a failure, which ends the caller's operation.
platform::Result<bool> stamp_tavrin_slot(Connection& connection, std::string_view thread_id, std::string_view job_id,
                                         std::string_view slot, const platform::time::Clock& clock) {
  const std::string_view id = platform::text::trim(thread_id);
  if (id.empty()) return false;
  auto stored = stored_metadata(connection, id);
  if (!stored) return platform::fail(stored.error());
  if (!*stored) return false;
  auto metadata = metadata_object(**stored);
  if (!metadata) return platform::fail(metadata.error());
  (*metadata)["tavrinJobId"] = std::string(job_id);
  (*metadata)["tavrinSlot"] = std::string(slot);
  // Writes the whole object back, with the keys other than the two stamp keys as they were read.
  // The read and this write need the caller's transaction around them to keep another writer out.
  auto written = connection.execute("UPDATE threads SET metadata_json = ?1, updated_at = ?2 WHERE id = ?3",
                                    json_string(*metadata), brain_time_text(clock), id);
  if (!written) return platform::fail(error_string(written.error()));
  return true;
}

// Marks up to two threads as slots "a" and "b" of one job and returns the ids whose rows were
// updated. With job "J", thread "t1" and second thread " t2 ", t1 gets slot "a", t2 gets slot "b",
// and both are returned trimmed.
platform::Result<std::vector<std::string>> stamp_tavrin_job_on_conn(Connection& connection, std::string_view job_id,
                                                                    std::string_view thread_a,
                                                                    const std::optional<std::string>& thread_b,
                                                                    const platform::time::Clock& clock) {
  std::vector<std::string> stamped;
  const std::string_view job = platform::text::trim(job_id);
  // A blank job id does nothing and is no error, so callers may pass theirs without checking it.
  if (job.empty()) return stamped;
  const std::string_view a = platform::text::trim(thread_a);
  auto first = stamp_tavrin_slot(connection, a, job, "a", clock);
  if (!first) return platform::fail(first.error());
  if (*first) stamped.emplace_back(a);
  const std::string_view b = thread_b ? platform::text::trim(*thread_b) : std::string_view{};
  // When both ids name the same thread, a second stamp would overwrite its slot "a" with "b", so
  // it is skipped.
  if (!b.empty() && b != a) {
    auto second = stamp_tavrin_slot(connection, b, job, "b", clock);
    if (!second) return platform::fail(second.error());
    if (*second) stamped.emplace_back(b);
  }
  return stamped;
}

// A best-effort read: a missing database, a failed open or read, an unknown thread and unusable
// metadata all give nothing, so the caller cannot tell them apart.
std::optional<Json> thread_current_versions_deposit(const std::filesystem::path& database,
                                                    std::string_view thread_id) {
  const std::string_view id = platform::text::trim(thread_id);
  if (id.empty() || !file_exists(database)) return std::nullopt;
  auto connection = open(database);
  if (!connection) return std::nullopt;
  auto stored = stored_metadata(*connection, id);
  // The checks peel one layer at a time: the read succeeded, the row exists, the column is not
  // NULL, the text is not blank. Their order matters, since each dereference relies on the one
  // before.
  if (!stored || !*stored || !**stored || platform::text::is_blank(***stored)) return std::nullopt;
  auto parsed = json_column(**stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* deposit = platform::find_member(*parsed, DEPOSIT_KEY);
  if (deposit == nullptr || !deposit->is_object()) return std::nullopt;
  // Returned as a copy, because the parsed metadata it points into ends with this function.
  return *deposit;
}

platform::Result<void> set_thread_current_versions_deposit(const std::filesystem::path& database,
                                                           std::string_view thread_id,
                                                           const std::optional<Json>& deposit,
                                                           const platform::time::Clock& clock) {
  // Without a database file there is nothing to update, and this counts as success even for a
  // blank id, because it is tested first.
  if (!file_exists(database)) return {};
  const std::string_view id = platform::text::trim(thread_id);
  if (id.empty()) return platform::fail(std::string(DEPOSIT_THREAD_ID_REQUIRED_TEXT));
  // Written after every turn, so on the connection the turn's stores use.
  return write_on_store_connection(database, [&](Connection& connection) -> platform::Result<void> {
    auto stored = stored_metadata(connection, id);
    if (!stored) return platform::fail(stored.error());
    // An unknown thread is also a success; no row is created for it.
    if (!*stored) return {};
    auto metadata = metadata_object(**stored);
    if (!metadata) return platform::fail(metadata.error());
    if (deposit && deposit->is_object()) {
      (*metadata)[std::string(DEPOSIT_KEY)] = *deposit;
    } else {
      // No deposit, or one that is not an object, removes the key; if the key was not there, the
      // erase does nothing.
      metadata->erase(std::string(DEPOSIT_KEY));
    }
    // When the deposit was the only key, its removal leaves an empty object, which is stored as
    // NULL. Readers treat NULL as an empty object, so both forms mean the same.
    const std::optional<std::string> text =
        metadata->empty() ? std::nullopt : std::optional<std::string>(json_string(*metadata));
    auto written = connection.execute("UPDATE threads SET metadata_json = ?1, updated_at = ?2 WHERE id = ?3", text,
                                      brain_time_text(clock), id);
    if (!written) return platform::fail(error_string(written.error()));
    return {};
  });
}

}  // namespace workspace_brain
