/*
 * Stores snippets in SQLite and implements every operation on them. A connection comes from
 * open_in, which creates the folder and migrates the schema before handing it out, so the
 * operations can rely on all columns being there. Writes check their input first, run one
 * statement and return the resulting snippet; the three updates fetch it again through read_back.
 * Reads share one column list and one row decoder. Archived rows stay in the table and are
 * filtered out by the queries.
 */
#include "snippets/snippets.hpp"

#include <system_error>

#include "app_shell/shell_config.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace snippets {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::Statement;

// Runs on every open, and IF NOT EXISTS makes it leave an existing table alone. Editing a column
// here therefore changes new files only. agent_visible is absent because ADD_VISIBILITY_SQL adds
// it to new and old files alike.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  creator TEXT NOT NULL,
  conversation_id TEXT,
  message_id TEXT,
  source_role TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snippets_created ON snippets(archived, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_snippets_conversation ON snippets(conversation_id, created_at DESC);
)sql";

// SQLite accepts a new NOT NULL column only with a non-null default, which also becomes the value
// of the rows already stored.
constexpr std::string_view ADD_VISIBILITY_SQL =
    "ALTER TABLE snippets ADD COLUMN agent_visible INTEGER NOT NULL DEFAULT 1";

// The order is a contract with snippet_from_row, which reads by position: id is 0 and
// agent_visible is 9. Add new columns at the end and extend both together.
constexpr std::string_view COLUMNS =
    "id, content, note, creator, conversation_id, message_id, source_role, created_at, "
    "updated_at, agent_visible";

std::string prefixed(std::string_view prefix, const platform::sqlite::Error& error) {
  return std::string(prefix) + ": " + error.message;
}

std::string now_text() { return platform::time::format_rfc3339_utc_ns(platform::time::now_ns()); }

// Turns blank text into an absent value, so an id of only spaces is not kept and to_json leaves
// its key out.
std::optional<std::string> clean_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = platform::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Checks shared by stashing and text updates; returns the trimmed note.
platform::Result<std::string> checked_text(std::string_view content, std::string_view note) {
  // Content is only tested for blankness. It is never trimmed, so leading indentation survives and
  // counts towards the limit.
  if (platform::text::is_blank(content)) return platform::fail("snippet content is empty");
  // The limit is inclusive: 100000 characters pass and 100001 fail.
  if (platform::text::count_chars(content) > MAX_CONTENT_CHARS) {
    return platform::fail("snippet content exceeds " + std::to_string(MAX_CONTENT_CHARS) +
                          " characters");
  }
  // The note is trimmed before it is counted, so surrounding whitespace cannot push it over the
  // limit. An empty note is allowed.
  auto trimmed_note = platform::text::trim(note);
  if (platform::text::count_chars(trimmed_note) > MAX_NOTE_CHARS) {
    return platform::fail("snippet note exceeds " + std::to_string(MAX_NOTE_CHARS) + " characters");
  }
  return std::string(trimmed_note);
}

// Decodes the row the statement currently stands on, so step() must have reported a row first. The
// indexes follow COLUMNS.
platform::sqlite::DbResult<Snippet> snippet_from_row(const Statement& row) {
  Snippet snippet;
  auto text = [&](int index, std::string& out) -> platform::sqlite::DbResult<void> {
    auto value = row.column_text(index);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  };
  auto optional_text = [&](int index,
                           std::optional<std::string>& out) -> platform::sqlite::DbResult<void> {
    auto value = row.column_optional_text(index);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  };
  platform::sqlite::DbResult<void> read;
  // The chain stops at the first column that fails, leaving that column's error in read for the
  // return below.
  if (!(read = text(0, snippet.id)) || !(read = text(1, snippet.content)) ||
      !(read = text(2, snippet.note)) || !(read = text(3, snippet.creator)) ||
      !(read = optional_text(4, snippet.conversation_id)) ||
      !(read = optional_text(5, snippet.message_id)) ||
      !(read = optional_text(6, snippet.source_role)) || !(read = text(7, snippet.created_at)) ||
      !(read = text(8, snippet.updated_at))) {
    return std::unexpected(std::move(read.error()));
  }
  auto visible = row.column_int64(9);
  if (!visible) return std::unexpected(std::move(visible.error()));
  snippet.agent_visible = *visible != 0;
  return snippet;
}

// The row with `id`; with `active_only` an archived one counts as absent.
platform::Result<std::optional<Snippet>> read_by_id(Connection& db, std::string_view id,
                                                    bool active_only, bool for_agent) {
  // Only fixed text is joined into the statement; the id is bound as ?1.
  std::string sql = "SELECT " + std::string(COLUMNS) + " FROM snippets WHERE id = ?1";
  if (active_only) sql += " AND archived = 0";
  if (for_agent) sql += " AND agent_visible = 1";
  constexpr std::string_view PREFIX = "could not read snippet";
  auto statement = db.query(sql, id);
  if (!statement) return platform::fail(prefixed(PREFIX, statement.error()));
  auto has_row = statement->step();
  if (!has_row) return platform::fail(prefixed(PREFIX, has_row.error()));
  // No row is a successful, empty result, which lets callers tell an absent snippet from a failed
  // read. One step is enough because id is the primary key.
  if (!*has_row) return std::optional<Snippet>();
  auto snippet = snippet_from_row(*statement);
  if (!snippet) return platform::fail(prefixed(PREFIX, snippet.error()));
  return std::optional<Snippet>(std::move(*snippet));
}

// Fetches a snippet just updated, for which a missing row is an error. It ignores agent
// visibility, since otherwise hiding a snippet could not return the hidden record.
platform::Result<Snippet> read_back(Connection& db, std::string_view id, bool active_only) {
  auto found = read_by_id(db, id, active_only, false);
  if (!found) return platform::fail(std::move(found.error()));
  if (!*found) return platform::fail("snippet not found after update: " + std::string(id));
  return std::move(**found);
}

}  // namespace

// The archived state is not part of the record, because Snippet carries no field for it.
platform::OrderedJson to_json(const Snippet& snippet) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["id"] = snippet.id;
  out["content"] = snippet.content;
  out["note"] = snippet.note;
  out["creator"] = snippet.creator;
  if (snippet.conversation_id) out["conversationId"] = *snippet.conversation_id;
  if (snippet.message_id) out["messageId"] = *snippet.message_id;
  if (snippet.source_role) out["sourceRole"] = *snippet.source_role;
  out["createdAt"] = snippet.created_at;
  out["updatedAt"] = snippet.updated_at;
  out["agentVisible"] = snippet.agent_visible;
  return out;
}

const platform::json_record::RecordReader<StashSnippetInput>& StashSnippetInput::json_reader() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto reader =
      platform::json_record::RecordReader<StashSnippetInput>("StashSnippetInput")
          .required("content", &StashSnippetInput::content)
          .optional("note", &StashSnippetInput::note)
          .optional("conversationId", &StashSnippetInput::conversation_id)
          .optional("messageId", &StashSnippetInput::message_id)
          .optional("sourceRole", &StashSnippetInput::source_role)
          .optional("agentVisible", &StashSnippetInput::agent_visible)
          .deny_unknown_fields();
  return reader;
}

namespace {

// The shell's own folder under the user's data directory, where the library
// lives (not the data root of the rest of the program).
platform::Result<std::filesystem::path> application_data_dir() {
  auto base = platform::fs::data_root();
  if (!base) return base;
  return *base / app_shell::APPLICATION_ID;
}

}  // namespace

namespace {

// Declared early because open_in calls it ahead of its definition further down.
platform::Result<void> migrate(Connection& db);

}  // namespace

platform::Result<Connection> open_in(const std::filesystem::path& folder) {
  std::error_code error;
  // The error_code form reports failure without throwing, and a folder that already exists is no
  // error. It must come before the open, as SQLite does not create missing folders.
  std::filesystem::create_directories(folder, error);
  if (error) return platform::fail("Could not create Virelo app data folder: " + error.message());
  auto db = Connection::open(folder / DATABASE_FILE_NAME);
  if (!db) return platform::fail(prefixed("Could not open snippets database", db.error()));
  // Migration runs on each open, so it has to be repeatable and cheap.
  VV_TRY(migrate(*db));
  return std::move(*db);
}

platform::Result<Connection> snippets_db() {
  auto folder = application_data_dir();
  if (!folder) return platform::fail("Virelo snippets dir unavailable: " + folder.error());
  return open_in(*folder);
}

namespace {

platform::Result<void> migrate(Connection& db) {
  // The table must exist before the column can be added. A new file thus goes through both steps
  // and ends with the same columns as an upgraded one.
  if (auto created = db.execute(SCHEMA_SQL); !created) {
    return platform::fail(prefixed("snippet migration failed", created.error()));
  }
  // Fails once the column exists; older files gain it with every row visible.
  (void)db.execute(ADD_VISIBILITY_SQL);
  return {};
}

}  // namespace

platform::Result<std::string> settle_creator(const std::optional<std::string>& creator) {
  if (!creator) return std::string("user");
  auto trimmed = platform::text::trim(*creator);
  if (trimmed.empty()) return std::string("user");
  // The comparison is case-sensitive after trimming: " agent " gives "agent", while "Agent" is
  // refused.
  if (trimmed == "user" || trimmed == "agent") return std::string(trimmed);
  return platform::fail("invalid snippet creator: " + std::string(trimmed));
}

// Expects a creator already settled: only the exact words "user" and "agent" pass. All checks come
// before the insert, so refused input leaves the table untouched.
platform::Result<Snippet> stash(Connection& db, const StashSnippetInput& input,
                                std::string_view creator) {
  auto note = checked_text(input.content, input.note);
  if (!note) return platform::fail(std::move(note.error()));
  // Only the user can stash a hidden snippet. For "agent" the input's agent_visible is ignored and
  // the snippet is visible even if it says false.
  bool visible = true;
  if (creator == "user") {
    visible = input.agent_visible;
  } else if (creator != "agent") {
    return platform::fail("invalid snippet creator: " + std::string(creator));
  }
  if (input.source_role && *input.source_role != "user" && *input.source_role != "assistant") {
    return platform::fail("snippet sourceRole must be user or assistant");
  }
  Snippet snippet;
  snippet.id = platform::ids::new_uuid_v4();
  snippet.content = input.content;
  snippet.note = std::move(*note);
  snippet.creator = std::string(creator);
  snippet.conversation_id = clean_optional(input.conversation_id);
  snippet.message_id = clean_optional(input.message_id);
  snippet.source_role = clean_optional(input.source_role);
  snippet.created_at = now_text();
  // Copied rather than read from the clock again, so both times are equal until the first update.
  snippet.updated_at = snippet.created_at;
  snippet.agent_visible = visible;
  // New snippets start active through the literal 0. The other ten values are bound in the order
  // of the column list.
  auto inserted = db.execute(
      "INSERT INTO snippets (id, content, note, creator, conversation_id, message_id, source_role, "
      "archived, created_at, updated_at, agent_visible) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, "
      "?9, ?10)",
      snippet.id, snippet.content, snippet.note, snippet.creator, snippet.conversation_id,
      snippet.message_id, snippet.source_role, snippet.created_at, snippet.updated_at,
      snippet.agent_visible);
  if (!inserted) return platform::fail(prefixed("could not stash snippet", inserted.error()));
  return snippet;
}

platform::Result<std::vector<Snippet>> search(Connection& db, std::string_view query,
                                              std::uint64_t limit, bool for_agent) {
  // Keeps the limit within 1 to 50. This also makes the later cast to a signed integer harmless;
  // SQLite would take a negative LIMIT as no limit.
  const std::uint64_t clamped = limit == 0 ? 1 : std::min(limit, MAX_SEARCH_LIMIT);
  const std::string trimmed(platform::text::trim(query));
  std::string pattern = "%";
  // Escapes LIKE's wildcards and the escape character itself so they match literally. The query
  // 50% becomes the pattern %50\%%, which finds texts containing "50%" and not every text
  // containing "50".
  for (char c : trimmed) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  std::string sql = "SELECT " + std::string(COLUMNS) + " FROM snippets WHERE archived = 0";
  if (for_agent) sql += " AND agent_visible = 1";
  // The parentheses keep the OR terms from bypassing the archived and visibility filters. A blank
  // query gives the pattern %%, which matches any text, so the newest active snippets are listed.
  sql +=
      " AND (?1 = '' OR content LIKE ?2 ESCAPE '\\' OR note LIKE ?2 ESCAPE '\\') "
      "ORDER BY created_at DESC LIMIT ?3";
  auto statement = db.prepare(sql);
  if (!statement) return platform::fail(prefixed("could not prepare snippet search", statement.error()));
  if (auto bound = statement->bind_all(trimmed, pattern, static_cast<std::int64_t>(clamped));
      !bound) {
    return platform::fail(prefixed("could not search snippets", bound.error()));
  }
  std::vector<Snippet> found;
  // Rows are collected until the statement is done. An error midway discards those already read,
  // so callers never get a partial list.
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) {
      // A failure on the first step is the query failing to start.
      return platform::fail(prefixed(found.empty() ? "could not search snippets"
                                                   : "could not read snippets",
                                     has_row.error()));
    }
    if (!*has_row) break;
    auto snippet = snippet_from_row(*statement);
    if (!snippet) return platform::fail(prefixed("could not read snippets", snippet.error()));
    found.push_back(std::move(*snippet));
  }
  return found;
}

// Archived snippets count as absent here for the user as well as for the agent.
platform::Result<std::optional<Snippet>> get(Connection& db, std::string_view id, bool for_agent) {
  return read_by_id(db, id, true, for_agent);
}

platform::Result<Snippet> update_text(Connection& db, std::string_view id, std::string_view content,
                                      std::string_view note) {
  auto trimmed_note = checked_text(content, note);
  if (!trimmed_note) return platform::fail(std::move(trimmed_note.error()));
  auto updated = db.execute(
      "UPDATE snippets SET content = ?2, note = ?3, updated_at = ?4 WHERE id = ?1 AND archived = 0",
      id, content, *trimmed_note, now_text());
  if (!updated) return platform::fail(prefixed("could not update snippet text", updated.error()));
  // SQLite counts matched rows even when the values stay the same, so saving identical text
  // succeeds. Zero means the id is unknown or archived.
  if (db.changes() == 0) return platform::fail("active snippet not found: " + std::string(id));
  return read_back(db, id, true);
}

// Has no archived condition, unlike the other two updates, because it must also reach archived
// rows to restore them. Repeating the same state still moves updated_at.
platform::Result<Snippet> set_archived(Connection& db, std::string_view id, bool archived) {
  auto updated = db.execute("UPDATE snippets SET archived = ?2, updated_at = ?3 WHERE id = ?1", id,
                            archived, now_text());
  if (!updated) return platform::fail(prefixed("could not update snippet", updated.error()));
  if (db.changes() == 0) return platform::fail("snippet not found: " + std::string(id));
  // Reads archived rows too; with active_only the snippet just archived would be reported as
  // missing.
  return read_back(db, id, false);
}

// An archived snippet keeps its visibility and must be restored before it can be changed.
platform::Result<Snippet> set_agent_visible(Connection& db, std::string_view id, bool visible) {
  auto updated = db.execute(
      "UPDATE snippets SET agent_visible = ?2, updated_at = ?3 WHERE id = ?1 AND archived = 0", id,
      visible, now_text());
  if (!updated) return platform::fail(prefixed("could not update snippet visibility", updated.error()));
  if (db.changes() == 0) return platform::fail("active snippet not found: " + std::string(id));
  return read_back(db, id, true);
}

}  // namespace snippets
