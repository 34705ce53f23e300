/*
 * Assembles the SQL script that brings a history database to the expected set of tables, indexes
 * and the feed view. The script comes in two halves: the first creates what is missing and ends by
 * dropping the view, the second creates the view from its current text. They are joined once, on
 * the first call, and later calls hand out the same string. Nothing here opens a database or runs
 * SQL, so errors in the script show up only where a caller executes it.
 */
#include "workspace_brain/schema.hpp"

#include <string>

namespace workspace_brain {
namespace {

// `IF NOT EXISTS` skips a table that is already there without comparing columns, so a column added
// to this text reaches only databases that lack the table; older ones need an ALTER such as
// `ensure_column` issues. Foreign keys chain threads to turns, turns to events and traces, and
// events to their observation rows, so one deleted thread clears them all, but SQLite does this
// only on a connection with foreign keys switched on, which this script does not do. Mutation rows
// carry plain thread and turn ids without a reference and outlive both. Each run sets
// `user_version` to 1 again.
constexpr std::string_view TABLES = R"sql(
PRAGMA user_version = 1;

CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS threads (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  tags_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'active',
  model TEXT,
  active_plan_json TEXT,
  ledger_json TEXT NOT NULL DEFAULT '[]',
  metadata_json TEXT,
  created_at TEXT,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS turns (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  turn_index INTEGER NOT NULL,
  user_message_json TEXT,
  started_at TEXT,
  completed_at TEXT,
  token_usage_json TEXT NOT NULL DEFAULT '{}',
  tool_count INTEGER NOT NULL DEFAULT 0,
  model TEXT,
  metadata_json TEXT,
  remote_tunnel_run_id TEXT,
  cloud_run_id TEXT
);

CREATE INDEX IF NOT EXISTS idx_turns_thread_order ON turns(thread_id, turn_index);

CREATE TABLE IF NOT EXISTS tab_thread_map (
  scope TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS raw_events (
  storage_id TEXT PRIMARY KEY,
  id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  turn_id TEXT NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
  event_index INTEGER NOT NULL,
  type TEXT NOT NULL,
  role TEXT,
  tool_call_id TEXT,
  name TEXT,
  status TEXT,
  content TEXT,
  args_json TEXT,
  result TEXT,
  error TEXT,
  metadata_json TEXT,
  images_json TEXT,
  created_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_raw_events_turn_order ON raw_events(turn_id, event_index);
CREATE INDEX IF NOT EXISTS idx_raw_events_tool_call ON raw_events(turn_id, tool_call_id);

CREATE TABLE IF NOT EXISTS raw_event_observations (
  storage_id TEXT PRIMARY KEY REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  kind TEXT,
  source TEXT,
  summary TEXT,
  code TEXT,
  path TEXT,
  scope TEXT,
  query TEXT,
  purpose TEXT,
  mode TEXT,
  command TEXT,
  terminal_status TEXT,
  terminal_session_id TEXT,
  terminal_reason TEXT,
  terminal_intent TEXT,
  input_prompt TEXT,
  failure_path TEXT,
  failure_detail TEXT,
  resolution TEXT,
  planned_item_id TEXT,
  searched_files INTEGER,
  match_count INTEGER,
  file_count INTEGER,
  block_count INTEGER,
  exit_code INTEGER,
  applied INTEGER,
  unavailable INTEGER,
  synthetic_proof INTEGER,
  rejected INTEGER,
  user_rejected INTEGER,
  internal_only INTEGER,
  model_visible INTEGER,
  covered_by_workspace_tree INTEGER,
  absorbed_into_workspace_tree INTEGER,
  post_edit_state INTEGER,
  chat_research_needs_more_research INTEGER,
  terminal_repair_attempt INTEGER
);

CREATE TABLE IF NOT EXISTS raw_event_observation_paths (
  storage_id TEXT NOT NULL REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  relation TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY (storage_id, relation, ordinal)
);

CREATE TABLE IF NOT EXISTS raw_event_observation_files (
  storage_id TEXT NOT NULL REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  relation TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  path TEXT,
  block_id TEXT,
  operation TEXT,
  mode TEXT,
  status TEXT,
  start_line INTEGER,
  end_line INTEGER,
  content_hash TEXT,
  content_chars INTEGER,
  replacement_chars INTEGER,
  old_content_chars INTEGER,
  old_content TEXT,
  new_content TEXT,
  disk_diff TEXT,
  PRIMARY KEY (storage_id, relation, ordinal)
);

CREATE TABLE IF NOT EXISTS raw_event_observation_blocks (
  storage_id TEXT NOT NULL REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  relation TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  block_id TEXT NOT NULL,
  path TEXT,
  lane TEXT,
  kind TEXT,
  name TEXT,
  block_role TEXT,
  start_line INTEGER,
  end_line INTEGER,
  total_lines INTEGER,
  complete_file INTEGER,
  edit_mode TEXT,
  content TEXT,
  PRIMARY KEY (storage_id, relation, ordinal)
);

CREATE TABLE IF NOT EXISTS raw_event_observation_sources (
  storage_id TEXT NOT NULL REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  title TEXT,
  url TEXT NOT NULL,
  PRIMARY KEY (storage_id, ordinal)
);

CREATE TABLE IF NOT EXISTS raw_event_observation_entries (
  storage_id TEXT NOT NULL REFERENCES raw_events(storage_id) ON DELETE CASCADE,
  relation TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  path TEXT NOT NULL,
  kind TEXT,
  line_count INTEGER,
  PRIMARY KEY (storage_id, relation, ordinal)
);

CREATE TABLE IF NOT EXISTS model_call_traces (
  storage_id TEXT PRIMARY KEY,
  turn_id TEXT NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
  trace_index INTEGER NOT NULL,
  iteration INTEGER,
  model TEXT,
  prompt_tokens INTEGER NOT NULL DEFAULT 0,
  completion_tokens INTEGER NOT NULL DEFAULT 0,
  total_tokens INTEGER NOT NULL DEFAULT 0,
  cached_tokens INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  assistant_chars INTEGER NOT NULL DEFAULT 0,
  had_tool_calls INTEGER NOT NULL DEFAULT 0,
  available_tools_json TEXT NOT NULL DEFAULT '[]',
  tool_calls_json TEXT NOT NULL DEFAULT '[]',
  trace_json TEXT NOT NULL DEFAULT '{}',
  request_parts_json TEXT
);

CREATE INDEX IF NOT EXISTS idx_model_call_traces_turn_order ON model_call_traces(turn_id, trace_index);

CREATE TABLE IF NOT EXISTS file_snapshots (
  id TEXT PRIMARY KEY,
  sha256 TEXT NOT NULL,
  content TEXT NOT NULL,
  byte_length INTEGER NOT NULL DEFAULT 0,
  line_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS workspace_mutations (
  id TEXT PRIMARY KEY,
  thread_id TEXT,
  turn_id TEXT,
  raw_event_storage_id TEXT,
  tool_call_id TEXT,
  tool_name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'applied',
  created_at TEXT NOT NULL,
  rolled_back_at TEXT,
  rollback_mutation_id TEXT,
  summary_json TEXT NOT NULL DEFAULT '{}'
);

CREATE INDEX IF NOT EXISTS idx_workspace_mutations_order ON workspace_mutations(created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_workspace_mutations_thread_turn ON workspace_mutations(thread_id, turn_id);

CREATE TABLE IF NOT EXISTS workspace_mutation_files (
  mutation_id TEXT NOT NULL REFERENCES workspace_mutations(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  operation TEXT NOT NULL,
  mode TEXT,
  block_id TEXT,
  range_json TEXT,
  before_snapshot_id TEXT,
  after_snapshot_id TEXT,
  before_sha256 TEXT,
  after_sha256 TEXT,
  args_json TEXT,
  PRIMARY KEY (mutation_id, path)
);

CREATE INDEX IF NOT EXISTS idx_workspace_mutation_files_path ON workspace_mutation_files(path);

DROP VIEW IF EXISTS conversation_feed_ui_v1;
)sql";

// The feed view. A call key is the call's tool_call_id, or its own id when
// that is NULL or empty; results join their call on it within one turn.
// Metadata is only probed with json_extract when it is valid JSON, so one
// damaged event cannot make the whole thread's feed fail to load.
constexpr std::string_view VIEW = R"sql(
CREATE VIEW IF NOT EXISTS conversation_feed_ui_v1 AS
WITH latest_results AS (
  SELECT * FROM (
    SELECT r.*,
           ROW_NUMBER() OVER (PARTITION BY r.turn_id, r.tool_call_id ORDER BY r.event_index DESC) AS result_rank
    FROM raw_events r
    WHERE r.type = 'tool_result'
  ) WHERE result_rank = 1
),
items AS (
  SELECT c.thread_id AS thread_id, c.turn_id AS turn_id,
         COALESCE(NULLIF(c.tool_call_id, ''), c.id) AS item_id,
         'tool' AS item_kind, 'assistant' AS item_role, c.event_index AS event_index,
         COALESCE(lr.status, c.status, 'running') AS status,
         c.name AS name, NULL AS content, c.args_json AS args_json,
         lr.result AS result, lr.error AS error,
         COALESCE(lr.metadata_json, c.metadata_json) AS metadata_json,
         NULL AS images_json, c.created_at AS created_at,
         lr.storage_id AS result_storage_id,
         COALESCE(lr.storage_id, c.storage_id) AS observation_key
  FROM raw_events c
  LEFT JOIN latest_results lr
    ON lr.turn_id = c.turn_id AND lr.tool_call_id = COALESCE(NULLIF(c.tool_call_id, ''), c.id)
  WHERE c.type = 'tool_call'

  UNION ALL

  SELECT lr.thread_id, lr.turn_id,
         COALESCE(NULLIF(lr.tool_call_id, ''), lr.id),
         'tool', 'assistant', lr.event_index,
         COALESCE(lr.status, CASE WHEN lr.error IS NOT NULL AND lr.error <> '' THEN 'error' ELSE 'done' END),
         lr.name, NULL, NULL, lr.result, lr.error, lr.metadata_json, NULL, lr.created_at,
         lr.storage_id, lr.storage_id
  FROM latest_results lr
  WHERE NOT EXISTS (
    SELECT 1 FROM raw_events c
    WHERE c.turn_id = lr.turn_id AND c.type = 'tool_call'
      AND COALESCE(NULLIF(c.tool_call_id, ''), c.id) = lr.tool_call_id
  )

  UNION ALL

  SELECT e.thread_id, e.turn_id, e.id, 'tool', 'assistant', e.event_index,
         COALESCE(e.status, CASE WHEN e.error IS NOT NULL AND e.error <> '' THEN 'error' ELSE 'done' END),
         e.name, NULL, e.args_json, e.result, e.error, e.metadata_json, NULL, e.created_at,
         e.storage_id, e.storage_id
  FROM raw_events e
  WHERE e.type = 'message' AND (e.role IS NULL OR e.role = '') AND e.name IS NOT NULL AND e.name <> ''

  UNION ALL

  SELECT e.thread_id, e.turn_id, e.id,
         CASE
           WHEN e.type = 'system' THEN 'system'
           WHEN e.role = 'user' THEN 'user_message'
           WHEN json_valid(e.metadata_json)
                AND (json_extract(e.metadata_json, '$.reasoning') = 1
                     OR json_extract(e.metadata_json, '$.liveKind') = 'reasoning') THEN 'reasoning'
           ELSE 'assistant_text'
         END,
         CASE WHEN e.type = 'system' THEN 'system' ELSE e.role END,
         e.event_index, NULL, NULL, e.content, NULL, NULL, NULL, e.metadata_json, e.images_json,
         e.created_at, NULL, e.storage_id
  FROM raw_events e
  WHERE (e.type = 'system' OR (e.type = 'message' AND e.role IN ('user', 'assistant')))
    AND NOT (e.type = 'message' AND e.role = 'assistant' AND json_valid(e.metadata_json)
             AND IFNULL(json_extract(e.metadata_json, '$.ephemeralForModel') = 1, 0))
)
SELECT i.thread_id AS thread_id,
       i.turn_id AS turn_id,
       i.item_id AS item_id,
       i.item_kind AS item_kind,
       i.item_role AS item_role,
       CASE WHEN i.item_role = 'assistant' THEN i.turn_id || ':assistant' ELSE i.item_id END AS display_group_id,
       t.turn_index AS turn_index,
       i.event_index AS event_index,
       printf('%012d.%012d', t.turn_index, i.event_index) AS sort_key,
       i.status AS status,
       i.name AS name,
       i.content AS content,
       i.args_json AS args_json,
       i.result AS result,
       i.error AS error,
       i.metadata_json AS metadata_json,
       i.images_json AS images_json,
       i.created_at AS created_at,
       t.completed_at AS turn_completed_at,
       t.model AS turn_model,
       t.token_usage_json AS token_usage_json,
       t.tool_count AS tool_count,
       o.kind AS observation_kind,
       o.source AS observation_source,
       o.summary AS observation_summary,
       o.code AS observation_code,
       o.path AS observation_path,
       o.scope AS observation_scope,
       o.query AS observation_query,
       o.purpose AS observation_purpose,
       o.mode AS observation_mode,
       o.command AS observation_command,
       o.terminal_status AS terminal_status,
       o.terminal_session_id AS terminal_session_id,
       o.terminal_reason AS terminal_reason,
       o.terminal_intent AS terminal_intent,
       o.input_prompt AS input_prompt,
       o.failure_path AS failure_path,
       o.failure_detail AS failure_detail,
       o.resolution AS resolution,
       o.planned_item_id AS planned_item_id,
       o.searched_files AS searched_files,
       o.match_count AS match_count,
       o.file_count AS file_count,
       o.block_count AS block_count,
       o.exit_code AS exit_code,
       o.applied AS applied,
       o.unavailable AS unavailable,
       o.synthetic_proof AS synthetic_proof,
       o.rejected AS rejected,
       o.user_rejected AS user_rejected,
       o.internal_only AS internal_only,
       o.model_visible AS model_visible,
       o.covered_by_workspace_tree AS covered_by_workspace_tree,
       o.absorbed_into_workspace_tree AS absorbed_into_workspace_tree,
       o.post_edit_state AS post_edit_state,
       o.chat_research_needs_more_research AS chat_research_needs_more_research,
       o.terminal_repair_attempt AS terminal_repair_attempt,
       (SELECT json_group_array(p.path) FROM (
          SELECT path FROM raw_event_observation_paths
          WHERE storage_id = i.observation_key AND relation = 'paths' ORDER BY ordinal) p
       ) AS observation_paths_json,
       (SELECT json_group_array(p.path) FROM (
          SELECT path FROM raw_event_observation_paths
          WHERE storage_id = i.observation_key AND relation = 'queries' ORDER BY ordinal) p
       ) AS observation_queries_json,
       (SELECT json_group_array(json_object(
            'path', f.path, 'editable_block_id', f.block_id, 'operation', f.operation,
            'mode', f.mode, 'status', f.status, 'contentHash', f.content_hash,
            'contentChars', f.content_chars, 'replacementChars', f.replacement_chars,
            'oldContentChars', f.old_content_chars)) FROM (
          SELECT * FROM raw_event_observation_files
          WHERE storage_id = i.observation_key AND relation = 'files' ORDER BY ordinal) f
       ) AS observation_files_json,
       (SELECT json_group_array(json_object(
            'path', f.path, 'editable_block_id', f.block_id, 'operation', f.operation,
            'mode', f.mode, 'status', f.status, 'contentHash', f.content_hash,
            'contentChars', f.content_chars, 'replacementChars', f.replacement_chars,
            'oldContentChars', f.old_content_chars)) FROM (
          SELECT * FROM raw_event_observation_files
          WHERE storage_id = i.observation_key AND relation = 'edits' ORDER BY ordinal) f
       ) AS observation_edits_json,
       (SELECT json_group_array(json_object(
            'path', f.path, 'editable_block_id', f.block_id, 'kind', f.operation,
            'operation', f.operation, 'mode', f.mode, 'status', f.status,
            'contentHash', f.content_hash, 'contentChars', f.content_chars,
            'content_bytes', f.content_chars, 'replacementChars', f.replacement_chars,
            'oldContentChars', f.old_content_chars)) FROM (
          SELECT * FROM raw_event_observation_files
          WHERE storage_id = i.observation_key AND relation = 'completed_changes' ORDER BY ordinal) f
       ) AS observation_completed_changes_json
FROM items i
JOIN turns t ON t.id = i.turn_id
LEFT JOIN raw_event_observations o ON o.storage_id = i.observation_key;
)sql";

// Never destroyed: a store still running on a detached task while the
// process exits (a chat's turn, an interjection's reply) opens the history
// after static destructors have run.
const std::string& batch_text() {
  // The order of the two halves matters: the table text ends with DROP VIEW and the view text
  // begins with CREATE VIEW IF NOT EXISTS, so the reverse order would keep an old definition and
  // then drop it. The view's name is spelled out in both halves and again in `FEED_VIEW_NAME`; if
  // only the CREATE were renamed, the DROP would miss the new view and later edits to it would
  // never be installed. Outside a transaction, a run that stops between the halves leaves no view
  // until the script runs again. Initialization of a function-local static happens once even when
  // threads race to the first call.
  static const std::string* const text = new std::string(std::string(TABLES) + std::string(VIEW));
  // The string is never changed after it is built, so references and views taken from it stay
  // valid until the process ends and can be read from several threads at once.
  return *text;
}

}  // namespace

// The script holds many statements, so it must go to a call that runs them all, not one that
// prepares a single statement. In the resulting feed, a tool call takes status, result and
// observations from its highest-indexed result in the turn; with no result it keeps its own
// status, or 'running' if that is NULL. A result without a matching call still gets its own row.
// Sort keys are zero-padded so that text order equals number order: turn 3, event 12 gives
// '000000000003.000000000012', which sorts before turn 10. Assistant items and tools of one turn
// share a display group, such as 't1:assistant'.
std::string_view schema_batch() { return batch_text(); }

}  // namespace workspace_brain
