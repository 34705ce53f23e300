#include "workspace_brain/opener.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/time/clock.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/schema.hpp"
#include "workspace_brain/schema_checks.hpp"
#include "workspace_brain/trace_requests.hpp"
#include "workspace_brain/feed_turn_items.hpp"
#include "workspace_brain/turn_revisions.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace workspace_brain {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::ErrorKind;

// Paths (as callers spell them) whose legacy check has started in this run.
// A path stays "in progress" until its check and any rename are over, and
// other opens of that path wait for it: without the wait a second open could
// hand out a connection to a file that is about to be renamed away, and its
// writes would vanish with the archive.
class LegacyCheckRegistry {
 public:
  // True when the caller is the first and must run the check.
  bool claim(const std::string& path) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto [it, inserted] = done_.try_emplace(path, false);
      if (inserted) return true;
      if (it->second) return false;
      changed_.wait(lock);
    }
  }

  // A check that could not look at the file (no descriptor, a lock held too
  // long) decided nothing, so the path is given back for the next open.
  void finish(const std::string& path, bool decided) {
    {
      std::lock_guard lock(mutex_);
      if (decided) {
        done_[path] = true;
      } else {
        done_.erase(path);
      }
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, bool> done_;
};

// Never destroyed: a store write still running on a pool thread when the
// program exits must not find the registry's map and mutex already gone.
LegacyCheckRegistry& legacy_blob_archive_checked() {
  static LegacyCheckRegistry* const registry = new LegacyCheckRegistry();
  return *registry;
}

// Finishes the claim however the check ends, so waiting opens never hang.
class ClaimRelease {
 public:
  explicit ClaimRelease(std::string path) : path_(std::move(path)) {}
  ~ClaimRelease() { legacy_blob_archive_checked().finish(path_, decided_); }
  ClaimRelease(const ClaimRelease&) = delete;
  ClaimRelease& operator=(const ClaimRelease&) = delete;

  void decided() { decided_ = true; }

 private:
  std::string path_;
  bool decided_ = false;
};

// What the first look found; `failure` is set when the engine could not look
// for a reason that says nothing about the file itself.
struct LegacyFindings {
  bool unreadable = false;
  bool has_threads = false;
  bool has_raw_events = false;
  bool has_legacy = false;
  std::optional<platform::sqlite::Error> failure;
};

// Only the engine's verdict that the file is no database (or a damaged one)
// condemns it. Running out of descriptors, memory or lock time says nothing
// about the file, and moving a healthy history aside for it would hide every
// thread in it from the user.
bool is_verdict_on_file(const platform::sqlite::Error& error) { return error.kind == ErrorKind::UnreadableDatabase; }

bool exists_or_false(Connection& connection, std::string_view table, LegacyFindings& findings) {
  if (findings.unreadable || findings.failure) return false;
  auto exists = connection.table_exists(table);
  if (!exists) {
    if (is_verdict_on_file(exists.error())) {
      findings.unreadable = true;
    } else {
      findings.failure = std::move(exists.error());
    }
    return false;
  }
  return *exists;
}

platform::Result<void> archive_workspace_brain_cache(const std::filesystem::path& path, std::string_view tag);

// The first look at an existing file in this run: a file of the legacy layout
// and a file that is no database at all are moved aside so that a fresh one
// can take their place. Any other failure is returned with the file left
// where it is, and the look is made again by the next open.
platform::Result<void> legacy_check(const std::filesystem::path& path, ClaimRelease& claim) {
  LegacyFindings findings;
  {
    auto connection = Connection::open(path, {.create = false});
    if (!connection) {
      if (!is_verdict_on_file(connection.error())) return platform::fail(error_string(connection.error()));
      findings.unreadable = true;
    } else {
      findings.has_threads = exists_or_false(*connection, "threads", findings);
      findings.has_raw_events = exists_or_false(*connection, "raw_events", findings);
      findings.has_legacy = exists_or_false(*connection, "desktop_threads", findings);
    }
  }  // the connection is closed before any rename
  if (findings.failure) return platform::fail(error_string(*findings.failure));
  claim.decided();
  if (findings.unreadable) return archive_workspace_brain_cache(path, UNREADABLE_ARCHIVE_TAG);
  if (findings.has_legacy && !(findings.has_threads && findings.has_raw_events)) {
    return archive_workspace_brain_cache(path, LEGACY_ARCHIVE_TAG);
  }
  return {};
}

bool meta_is_integer(Connection& connection, std::string_view key, std::int64_t wanted) {
  auto value = read_meta(connection, key);
  if (!value || !*value) return false;
  const platform::Json& json = **value;
  if (!json.is_number_integer()) return false;
  auto number = json_i64(&json);
  return number && *number == wanted;
}

bool schema_is_current(Connection& connection) {
  auto threads = table_exists(connection, "threads");
  if (!threads || !*threads) return false;
  auto raw_events = table_exists(connection, "raw_events");
  if (!raw_events || !*raw_events) return false;
  auto view = view_exists(connection, FEED_VIEW_NAME);
  if (!view || !*view) return false;
  return meta_is_integer(connection, SHAPE_VERSION_META_KEY, SHAPE_VERSION);
}

bool is_racing_view_create(const std::string& message) {
  if (message.find(FEED_VIEW_NAME) == std::string::npos) return false;
  return platform::text::ascii_lower(message).find("already exists") != std::string::npos;
}

struct AddedColumn {
  SqlName table;
  SqlName column;
};

// Columns later builds added to tables of earlier ones.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"turns", "remote_tunnel_run_id"},
    {"threads", "metadata_json"},
    {"raw_event_observation_files", "old_content"},
    {"raw_event_observation_files", "new_content"},
    {"raw_event_observation_files", "disk_diff"},
    // The process storing a running turn (turn_owner.hpp).
    {"turns", "owner_process"},
    // The copy kept for Undo of a file that held no text before the change.
    {"workspace_mutation_files", "before_kept"},
    // The whole owner, where older builds do not look (turn_owner.hpp).
    {"turns", "owner_process_space"},
};

platform::Result<bool> any_column_missing(Connection& connection) {
  for (const AddedColumn& added : ADDED_COLUMNS) {
    auto names = connection.column_names(added.table.text());
    if (!names) return platform::fail(error_string(names.error()));
    if (std::find(names->begin(), names->end(), added.column.text()) == names->end()) return true;
  }
  return false;
}

// Two first opens of one file may both find a column missing, and the
// second add would fail; so the columns are added under the write lock,
// looked for again there.
platform::Result<void> add_missing_columns(Connection& connection) {
  if (!VV_TRY(any_column_missing(connection))) return {};
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  for (const AddedColumn& added : ADDED_COLUMNS) VV_TRY(ensure_column(connection, added.table, added.column));
  return db(transaction->commit());
}

platform::Result<void> strip_model_call_traces_from_turn_metadata(Connection& connection);

platform::Result<void> strip_traces_once(Connection& connection) {
  auto stripped = read_meta(connection, STRIPPED_TRACES_META_KEY);
  if (stripped && *stripped && **stripped == platform::Json(true)) return {};
  VV_TRY(strip_model_call_traces_from_turn_metadata(connection));
  return write_meta(connection, STRIPPED_TRACES_META_KEY, platform::Json(true));
}

platform::Result<void> fold_legacy_table(Connection& connection, std::string_view legacy, std::string_view copy_sql) {
  auto exists = table_exists(connection, legacy);
  if (!exists) return platform::fail(exists.error());
  if (!*exists) return {};
  return db(connection.execute(copy_sql));
}

platform::Result<void> drop_if_exists(Connection& connection, std::string_view table, std::string_view drop_sql) {
  auto exists = table_exists(connection, table);
  if (!exists) return platform::fail(exists.error());
  if (!*exists) return {};
  return db(connection.execute(drop_sql));
}

}  // namespace

// One transaction around the batch: a failure part-way leaves the file as it
// was, and the file is synced once instead of once per statement.
platform::Result<void> run_schema_batch(Connection& connection, std::string_view batch) {
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  auto ran = connection.execute(batch);
  // A view made by another connection is the view this batch wanted, so the
  // work before it stands. An engine that has already rolled everything back
  // left nothing to keep, and then the error stands too.
  const bool view_won_race = !ran && is_racing_view_create(ran.error().message) && connection.in_transaction();
  if (!ran && !view_won_race) return platform::fail(error_string(ran.error()));
  return db(transaction->commit());
}

namespace {

// Renames the file within its folder to "<stem>.<tag>-<unix ms>.sqlite";
// a file that cannot be examined is left alone and counts as done.
platform::Result<void> archive_workspace_brain_cache(const std::filesystem::path& path, std::string_view tag) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  if (error) return {};
  const std::int64_t now = platform::time::system_clock().now_ms();
  std::filesystem::path target = path;
  target.replace_extension(std::string(tag) + "-" + std::to_string(now < 0 ? 0 : now) + ".sqlite");
  std::filesystem::rename(path, target, error);
  if (error) return platform::fail(error_string(error));
  return {};
}

// Moves "modelCallTraces" out of every turn's metadata (the traces have
// their own table now).
platform::Result<void> strip_model_call_traces_from_turn_metadata(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT id, metadata_json FROM turns WHERE metadata_json LIKE '%\"modelCallTraces\"%'");
  if (!statement) return platform::fail(error_string(statement.error()));
  std::vector<std::pair<std::string, std::optional<std::string>>> changed;
  auto walked = statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto text = row.column_optional_text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    auto metadata = json_column(*text);
    if (!metadata || !metadata->is_object() || !metadata->contains("modelCallTraces")) return {};
    metadata->erase("modelCallTraces");
    std::optional<std::string> rewritten;
    if (!metadata->empty()) rewritten = json_string(*metadata);
    changed.emplace_back(std::move(*id), std::move(rewritten));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  for (const auto& [id, metadata] : changed) {
    auto updated = connection.execute("UPDATE turns SET metadata_json = ? WHERE id = ?", metadata, id);
    if (!updated) return platform::fail(error_string(updated.error()));
  }
  return {};
}

platform::Result<void> drop_desktop_prefixed_tables(Connection& connection) {
  if (auto dropped = drop_if_exists(connection, "desktop_threads", "DROP TABLE desktop_threads"); !dropped) {
    return dropped;
  }
  if (auto dropped = drop_if_exists(connection, "desktop_tab_thread_map", "DROP TABLE desktop_tab_thread_map");
      !dropped) {
    return dropped;
  }
  return drop_if_exists(connection, "desktop_meta", "DROP TABLE desktop_meta");
}

// The first open of a file in this process closes the turns a killed run
// left "running", before the caller reads them; later opens (and those
// waiting on the first) find them closed.
void close_left_turns_once(const std::string& key, Connection& connection) {
  static std::mutex* const mutex = new std::mutex();
  static auto* const closed = new std::unordered_map<std::string, std::shared_ptr<std::once_flag>>();
  std::shared_ptr<std::once_flag> flag;
  {
    std::lock_guard lock(*mutex);
    auto& slot = (*closed)[key];
    if (!slot) slot = std::make_shared<std::once_flag>();
    flag = slot;
  }
  std::call_once(*flag, [&] {
    if (auto left = close_turns_left_on(connection); !left) {
      std::fprintf(stderr, "[desktop] turns left running in %s not closed: %s\n", key.c_str(), left.error().c_str());
    }
  });
}

}  // namespace

platform::Result<Connection> open(const std::filesystem::path& path) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return platform::fail(error_string(error));
  }

  const auto status = std::filesystem::status(path, error);
  const bool existed = !error && std::filesystem::exists(status);
  if (existed) {
    const std::string key = path.string();
    if (legacy_blob_archive_checked().claim(key)) {
      ClaimRelease release(key);
      VV_TRY(legacy_check(path, release));
    }
  }

  auto opened = Connection::open(path);
  if (!opened) return platform::fail(error_string(opened.error()));
  Connection connection = std::move(*opened);

  if (!schema_is_current(connection)) {
    VV_TRY(run_schema_batch(connection, schema_batch()));
  }
  VV_TRY(add_missing_columns(connection));
  VV_TRY(strip_traces_once(connection));
  VV_TRY(share_trace_requests_once(connection, path.string()));
  VV_TRY(install_turn_revisions_once(connection));
  VV_TRY(install_feed_turn_items_once(connection));
  // Written only when it differs: an open that commits costs a sync of the
  // file, and reads open the file too.
  if (!meta_is_integer(connection, SHAPE_VERSION_META_KEY, SHAPE_VERSION)) {
    if (auto marked = write_meta(connection, SHAPE_VERSION_META_KEY, platform::Json(SHAPE_VERSION)); !marked) {
      return platform::fail(marked.error());
    }
  }
  if (auto folded = fold_legacy_table(
          connection, "desktop_tab_thread_map",
          "INSERT OR REPLACE INTO tab_thread_map (scope, thread_id) SELECT scope, thread_id FROM desktop_tab_thread_map");
      !folded) {
    return platform::fail(folded.error());
  }
  if (auto folded = fold_legacy_table(
          connection, "desktop_meta",
          "INSERT OR REPLACE INTO meta (key, value_json) SELECT key, value_json FROM desktop_meta");
      !folded) {
    return platform::fail(folded.error());
  }
  VV_TRY(drop_desktop_prefixed_tables(connection));
  if (existed) close_left_turns_once(path.string(), connection);
  return connection;
}

}  // namespace workspace_brain
