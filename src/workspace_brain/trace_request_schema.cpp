#include "workspace_brain/trace_request_schema.hpp"


namespace workspace_brain {
namespace {

// The counts live in a narrow table of their own: a trace touches the count
// of what it uses, and counts kept beside the message texts would make each
// new trace rewrite those pages. `trace_count` (named when only traces used
// parts) counts every user of a part: each trace that lists it (a tool list,
// or a message of a request stored by an earlier build) and each chain link
// that adds it. A chain link is counted once per trace body that ends on it
// and once per link that continues it; its id is AUTOINCREMENT so that a
// writer's memory of a link cannot be taken for a later link.
constexpr std::string_view TABLES = R"sql(
CREATE TABLE IF NOT EXISTS model_call_request_parts (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  part_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS model_call_request_part_uses (
  part_id INTEGER PRIMARY KEY,
  trace_count INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS model_call_request_chains (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_id INTEGER NOT NULL,
  part_id INTEGER NOT NULL,
  length INTEGER NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (parent_id, part_id)
);

DROP TRIGGER IF EXISTS model_call_traces_take_request_parts;
DROP TRIGGER IF EXISTS model_call_traces_release_request_parts;
DROP TRIGGER IF EXISTS model_call_traces_move_request_parts;

CREATE TRIGGER IF NOT EXISTS model_call_request_parts_counted
AFTER INSERT ON model_call_request_parts
BEGIN
  INSERT OR IGNORE INTO model_call_request_part_uses (part_id) VALUES (NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS model_call_request_chain_link_counted
AFTER INSERT ON model_call_request_chains
BEGIN
  UPDATE model_call_request_chains SET use_count = use_count + 1 WHERE id = NEW.parent_id;
  UPDATE model_call_request_part_uses SET trace_count = trace_count + 1 WHERE part_id = NEW.part_id;
END;

CREATE TRIGGER IF NOT EXISTS model_call_request_chain_link_released
AFTER DELETE ON model_call_request_chains
BEGIN
  UPDATE model_call_request_part_uses SET trace_count = trace_count - 1 WHERE part_id = OLD.part_id;
  DELETE FROM model_call_request_parts WHERE id = OLD.part_id
  AND EXISTS (SELECT 1 FROM model_call_request_part_uses WHERE part_id = OLD.part_id AND trace_count <= 0);
  DELETE FROM model_call_request_part_uses WHERE part_id = OLD.part_id AND trace_count <= 0;
END;
)sql";

// The parts a trace row lists itself: every integer of its parts record but
// the chain links.
std::string listed_parts_of(std::string_view row) {
  return "SELECT atom FROM json_tree(" + std::string(row) +
         ".request_parts_json) WHERE type = 'integer' AND key IS NOT '" + std::string(MESSAGE_CHAIN_KEY) + "'";
}

std::string chain_of(std::string_view row, std::string_view member) {
  return "json_extract(" + std::string(row) + ".request_parts_json, '$." + std::string(member) + "." +
         std::string(MESSAGE_CHAIN_KEY) + "')";
}

std::string take_sql(std::string_view row) {
  std::string sql = "UPDATE model_call_request_part_uses SET trace_count = trace_count + 1 WHERE part_id IN (" +
                    listed_parts_of(row) + ");\n";
  for (std::string_view member : TRACE_REQUEST_BODY_MEMBERS) {
    sql += "UPDATE model_call_request_chains SET use_count = use_count + 1 WHERE id = " + chain_of(row, member) +
           ";\n";
  }
  return sql;
}

// The links a body's chain loses when its last link loses a user: from
// that link up, each link no one else uses. They are first marked (count
// 0), so that the link above them, which loses one user, is not taken for
// one of them; then that link is let go of, and the marked links deleted.
std::string release_sql(std::string_view row) {
  std::string sql = "UPDATE model_call_request_part_uses SET trace_count = trace_count - 1 WHERE part_id IN (" +
                    listed_parts_of(row) + ");\n";
  sql += "DELETE FROM model_call_request_parts WHERE id IN (SELECT part_id FROM model_call_request_part_uses "
         "WHERE trace_count <= 0 AND part_id IN (" +
         listed_parts_of(row) + "));\n";
  sql += "DELETE FROM model_call_request_part_uses WHERE trace_count <= 0 AND part_id IN (" + listed_parts_of(row) +
         ");\n";
  for (std::string_view member : TRACE_REQUEST_BODY_MEMBERS) {
    const std::string tail = chain_of(row, member);
    const auto unused_from_tail = [&](std::string_view above) {
      return "WITH RECURSIVE unused(id, parent_id) AS (SELECT id, parent_id FROM model_call_request_chains "
             "WHERE id = " +
             tail +
             " AND use_count <= 0 UNION ALL SELECT c.id, c.parent_id FROM model_call_request_chains c "
             "JOIN unused u ON c.id = u.parent_id WHERE c.use_count " +
             std::string(above) + ")";
    };
    sql += "UPDATE model_call_request_chains SET use_count = use_count - 1 WHERE id = " + tail + ";\n";
    sql += "UPDATE model_call_request_chains SET use_count = 0 WHERE id IN (" + unused_from_tail("= 1") +
           " SELECT id FROM unused);\n";
    sql += "UPDATE model_call_request_chains SET use_count = use_count - 1 WHERE use_count > 0 AND id IN (" +
           unused_from_tail("<= 0") + " SELECT parent_id FROM unused);\n";
    sql += "DELETE FROM model_call_request_chains WHERE id IN (" + unused_from_tail("<= 0") +
           " SELECT id FROM unused);\n";
  }
  return sql;
}

}  // namespace

// An upsert moves the counts from the old record to the new one, taking
// before letting go, so that what both use is never dropped on the way.
std::string trace_request_schema_sql() {
  std::string sql(TABLES);
  sql += "CREATE TRIGGER IF NOT EXISTS model_call_traces_take_request_chains\n"
         "AFTER INSERT ON model_call_traces WHEN NEW.request_parts_json IS NOT NULL\nBEGIN\n" +
         take_sql("NEW") + "END;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS model_call_traces_release_request_chains\n"
         "AFTER DELETE ON model_call_traces WHEN OLD.request_parts_json IS NOT NULL\nBEGIN\n" +
         release_sql("OLD") + "END;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS model_call_traces_move_request_chains\n"
         "AFTER UPDATE OF request_parts_json ON model_call_traces\nBEGIN\n" +
         take_sql("NEW") + release_sql("OLD") + "END;\n";
  return sql;
}

}  // namespace workspace_brain
