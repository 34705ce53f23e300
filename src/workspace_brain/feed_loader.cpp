// Loads a thread's feed items. It calls feed_observations.cpp for the
// observations its items show, which in turn calls back here to restore the
// completed changes they carry, so the two files call each other.

#include "workspace_brain/feed_loader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/feed_json_text.hpp"
#include "workspace_brain/feed_observations.hpp"
#include "workspace_brain/feed_turn_items.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/usage.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::OrderedJson;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

// The feed of one thread: the rows the feed view gives for it, read without
// the view. The view builds the items of every thread before the filter
// applies, and a query per kind of item scans every event of the file once
// per kind. Here the thread's turns are walked in order through
// idx_turns_thread_order and each turn's events through
// idx_raw_events_turn_order: the access path of a plain join, and its
// order, so no sort either. Observations are read per table in step with
// it, turn by turn (`FeedObservationWalk`). The engine still says which
// item an event gives (the view's conditions, its JSON test included, so
// that the engine's JSON rules keep deciding it); a turn's events arrive
// together, and its calls are paired with their latest results in code
// once the turn is read.
//
// The turn's rowid is in the order so that the rows of two turns with the
// same index cannot interleave; their items are put in event order in code.
// Only the thread's turns are walked: an event is shown when it is of the
// thread, and pairs with the tool rows of its turn whatever their thread.
// Of those, only the turns whose items are not kept are read.
constexpr std::string_view FEED_SCAN = R"sql(
SELECT t.rowid, t.id, t.turn_index,
       e.rowid, e.thread_id = ?1,
       CASE
         WHEN e.type = 'tool_call' THEN 1
         WHEN e.type = 'tool_result' THEN 2
         WHEN e.type = 'system' THEN 4
         WHEN e.type IS NOT 'message' THEN 0
         WHEN e.role IS NULL OR e.role = '' THEN CASE WHEN e.name IS NOT NULL AND e.name <> '' THEN 3 ELSE 0 END
         WHEN e.role = 'user' THEN 5
         WHEN e.role IS NOT 'assistant' THEN 0
         WHEN json_valid(e.metadata_json)
              AND IFNULL(json_extract(e.metadata_json, '$.ephemeralForModel') = 1, 0) THEN 0
         ELSE 6
       END,
       e.tool_call_id, e.id, e.event_index, e.status, e.name, e.content, e.args_json, e.result, e.error,
       e.metadata_json, e.images_json, e.created_at, e.storage_id
FROM turns t
JOIN raw_events e ON e.turn_id = t.id
WHERE t.thread_id = ?1)sql" VV_FEED_RENDERED_TURNS_SQL R"sql(
ORDER BY t.turn_index, t.rowid, e.event_index
)sql";

enum ScanColumn : int {
  TURN_ROW, TURN_ID, TURN_INDEX,
  EVENT_ROW, OF_THREAD, SHAPE, TOOL_CALL_ID, EVENT_ID, EVENT_INDEX,
  STATUS, NAME, CONTENT, ARGS_JSON, RESULT, ERROR, METADATA_JSON, IMAGES_JSON, CREATED_AT, STORAGE_ID,
};

// The turn's columns that only an assistant's metadata shows, read once per
// turn that has one. In the scan they would be produced again for every
// event of the turn.
constexpr std::string_view TURN_MEMBERS_QUERY =
    "SELECT completed_at, model, token_usage_json, tool_count FROM turns WHERE rowid = ?1";

enum TurnMembersColumn : int { MEMBER_COMPLETED_AT, MEMBER_MODEL, MEMBER_TOKEN_USAGE_JSON, MEMBER_TOOL_COUNT };

// What an event gives, as the scan's CASE numbers it; the view's branches
// are: calls, results without their call, named tool messages, texts. The
// view tells reasoning from other assistant text, but both are "text"
// items here, so the scan does not look at that part of the metadata.
enum Shape : int {
  NO_ITEM = 0, TOOL_CALL = 1, TOOL_RESULT = 2, NAMED_TOOL_MESSAGE = 3, SYSTEM = 4, USER_MESSAGE = 5,
  ASSISTANT_TEXT = 6,
};

// The view's branch of a shape: items at the same place keep its order.
int branch_of(int shape) { return shape >= SYSTEM ? 3 : shape - 1; }

// A column as read, kept with its error: an event is read before it is
// known whether the feed uses it (a superseded result is not shown), and a
// column that cannot be read fails the load only when an item shows it.
using Cell = DbResult<std::optional<std::string>>;

void clear_cell(Cell& cell) {
  if (cell) {
    cell->reset();
  } else {
    cell = std::optional<std::string>();
  }
}

// A cell that holds nothing, for the columns an item's shape does not read.
const Cell& no_cell() {
  static const Cell none = std::optional<std::string>();
  return none;
}

// The columns an item shows (each null unless the item's shape reads it).
struct ItemCells {
  Cell status;
  Cell name;
  Cell content;
  Cell args_json;
  Cell result;
  Cell error;
  Cell metadata_json;
  Cell images_json;
  Cell created_at;
};

// One event of the scan, with the columns its shape can show.
struct FeedEvent {
  int shape = NO_ITEM;
  bool of_thread = false;
  std::int64_t row = 0;
  std::int64_t event_index = 0;
  // The item id of a tool row: its tool_call_id, or its id when that is
  // NULL or empty. A call's latest result is the one naming this key.
  std::string call_key;
  std::optional<std::string> tool_call_id;
  DbResult<std::string> item_id;
  ItemCells cells;
  // The key of the item's observation.
  Cell storage_id;
  // Where its item goes in the feed, for a tool row of the thread.
  std::size_t slot = 0;
};

// Reads a column into a cell, into the text it already holds when it holds
// one: a load reads most columns of tens of thousands of rows into the same
// few events.
void read_cell(const Statement& row, int column, Cell& cell) {
  auto text = row.column_optional_text_view(column);
  if (!text) {
    cell = std::unexpected(std::move(text.error()));
  } else if (!*text) {
    clear_cell(cell);
  } else if (cell && *cell) {
    (*cell)->assign(**text);
  } else {
    cell = std::optional<std::string>(std::string(**text));
  }
}

DbResult<void> read_event(const Statement& row, int shape, FeedEvent& event) {
  event.shape = shape;
  auto of_thread = row.column_optional_int64(OF_THREAD);
  if (!of_thread) return std::unexpected(std::move(of_thread.error()));
  event.of_thread = of_thread->value_or(0) != 0;
  auto rowid = row.column_int64(EVENT_ROW);
  if (!rowid) return std::unexpected(std::move(rowid.error()));
  event.row = *rowid;
  auto event_index = row.column_int64(EVENT_INDEX);
  if (!event_index) return std::unexpected(std::move(event_index.error()));
  event.event_index = *event_index;
  const bool tool_row = shape == TOOL_CALL || shape == TOOL_RESULT;
  if (tool_row) {
    auto call_id = row.column_optional_text_view(TOOL_CALL_ID);
    if (!call_id) return std::unexpected(std::move(call_id.error()));
    if (*call_id && !(*call_id)->empty()) {
      event.call_key.assign(**call_id);
    } else {
      auto id = row.column_text(EVENT_ID);
      if (!id) return std::unexpected(std::move(id.error()));
      event.call_key = std::move(*id);
    }
    if (*call_id) {
      event.tool_call_id.emplace(**call_id);
    } else {
      event.tool_call_id.reset();
    }
    event.item_id = event.call_key;
  } else {
    event.item_id = row.column_text(EVENT_ID);
  }
  // Every cell is set: the event is the one the previous row was read into.
  const bool text = shape >= SYSTEM;
  ItemCells& cells = event.cells;
  const auto read_if = [&](bool wanted, int column, Cell& cell) {
    if (wanted) {
      read_cell(row, column, cell);
    } else {
      clear_cell(cell);
    }
  };
  read_if(!text, STATUS, cells.status);
  read_if(!text, NAME, cells.name);
  read_if(shape != TOOL_CALL && !text, RESULT, cells.result);
  read_if(shape != TOOL_CALL && !text, ERROR, cells.error);
  read_if(shape == TOOL_CALL || shape == NAMED_TOOL_MESSAGE, ARGS_JSON, cells.args_json);
  read_if(text, CONTENT, cells.content);
  read_if(text, IMAGES_JSON, cells.images_json);
  read_cell(row, METADATA_JSON, cells.metadata_json);
  read_cell(row, CREATED_AT, cells.created_at);
  read_cell(row, STORAGE_ID, event.storage_id);
  return {};
}

// The columns of the turn that its items carry. An item's "threadId" is the
// thread asked for (an event is of the thread
// when its thread_id equals it) and its "turnId" the id of the turn it was
// joined to, so neither is read again for every event.
struct FeedTurn {
  std::int64_t row = 0;
  DbResult<std::string> id;
  DbResult<std::int64_t> turn_index;
  // Read from TURN_MEMBERS_QUERY by the turn's first assistant item.
  bool columns_read = false;
  Cell completed_at;
  Cell model;
  Cell token_usage_json;
  DbResult<std::int64_t> tool_count;
  // The turn id as JSON text, once an item has written it.
  std::optional<std::string> id_text;
  // The members an assistant's metadata takes from the turn, as keys and
  // value texts in key order, once an assistant item has read them.
  bool members_read = false;
  std::array<std::pair<std::string_view, std::string>, 4> members;
  std::size_t member_count = 0;
};

// The last turn usage read, with the text it was read from: consecutive
// turns often carry the same text.
struct UsageMemo {
  bool read = false;
  std::optional<std::string> text;
  // The usage object's JSON text.
  std::optional<std::string> usage;
};

std::string_view feed_type_of(int shape) {
  if (shape <= NAMED_TOOL_MESSAGE) return "tool";
  if (shape == SYSTEM) return "system";
  if (shape == USER_MESSAGE) return "user";
  return "text";
}

std::string_view feed_role_of(int shape) {
  if (shape == SYSTEM) return "system";
  if (shape == USER_MESSAGE) return "user";
  return "assistant";
}

// An item of the feed with its place: (turn, event) order, and at the same
// place the view's branch, then the event's rowid.
struct FeedEntry {
  std::int64_t turn_index = 0;
  std::int64_t event_index = 0;
  int branch = 0;
  std::int64_t row = 0;
  bool shown = false;
  // The item's text in the load's scratch buffer.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The thread's observations, read turn by turn from when the first item
// asks for one.
class ObservationSource {
 public:
  ObservationSource(platform::sqlite::Connection& connection, std::string_view thread_id,
                    const std::optional<std::string>& rendered_turns)
      : connection_(connection), thread_id_(thread_id), rendered_turns_(rendered_turns) {}

  // The observation an item of this turn with this key shows, if any.
  DbResult<const FeedObservation*> shown_for(FeedTurnPlace turn, const std::optional<std::string>& key) {
    if (!key) return nullptr;
    if (!walk_) {
      auto started = FeedObservationWalk::start(connection_, thread_id_, rendered_turns_);
      if (!started) return std::unexpected(std::move(started.error()));
      walk_.emplace(std::move(*started));
    }
    if (turn_read_ != turn) {
      if (auto read = walk_->read_turn(turn); !read) return std::unexpected(std::move(read.error()));
      turn_read_ = turn;
    }
    return walk_->shown_for(*key);
  }

 private:
  platform::sqlite::Connection& connection_;
  std::string_view thread_id_;
  const std::optional<std::string>& rendered_turns_;
  std::optional<FeedObservationWalk> walk_;
  std::optional<FeedTurnPlace> turn_read_;
};

// What a load shares between its items: the buffer their texts go to, the
// thread id's text, the last usage read and the JSON reader.
struct FeedScratch {
  explicit FeedScratch(platform::sqlite::Connection& connection) : connection(connection) {}

  // Reads the turn's columns that its assistants' metadata carries.
  DbResult<void> read_turn_columns(FeedTurn& turn) {
    if (turn.columns_read) return {};
    if (!turn_members) {
      auto prepared = connection.prepare(TURN_MEMBERS_QUERY);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      turn_members.emplace(std::move(*prepared));
    }
    Statement& statement = *turn_members;
    statement.reset();
    if (auto bound = statement.bind(1, turn.row); !bound) return bound;
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    // The load reads one snapshot, so the turn its events were joined to
    // is there.
    if (*row) {
      turn.completed_at = statement.column_optional_text(MEMBER_COMPLETED_AT);
      turn.model = statement.column_optional_text(MEMBER_MODEL);
      turn.token_usage_json = statement.column_optional_text(MEMBER_TOKEN_USAGE_JSON);
      turn.tool_count = statement.column_int64(MEMBER_TOOL_COUNT);
    }
    statement.reset();
    turn.columns_read = true;
    return {};
  }

  platform::sqlite::Connection& connection;
  std::optional<Statement> turn_members;
  std::string items;
  std::string thread_id_text;
  UsageMemo usage_memo;
  platform::SortedJsonReader json_reader;
};

// A feed item, written from the columns its row in the view would hold; the
// first unreadable column fails it. Its members are written in ascending key
// order, the order of a sorted object.
class ItemBuilder {
 public:
  ItemBuilder(FeedTurn& turn, FeedScratch& scratch, ObservationSource& observations)
      : turn_(turn), scratch_(scratch), observations_(observations) {}

  // The cells an item shows, read where its events hold them.
  struct Fields {
    int shape = NO_ITEM;
    FeedEvent* own = nullptr;
    const Cell* status = &no_cell();
    const Cell* name = &no_cell();
    const Cell* content = &no_cell();
    const Cell* args_json = &no_cell();
    const Cell* result = &no_cell();
    const Cell* error = &no_cell();
    const Cell* metadata_json = &no_cell();
    const Cell* images_json = &no_cell();
    const Cell* created_at = &no_cell();
    // A status no event holds, when `status` is null.
    Cell given_status;

    const Cell& status_cell() const { return status != nullptr ? *status : given_status; }
  };

  // Writes the entry's item, its observation keyed by `key`.
  DbResult<void> build(const Fields& fields, const Cell& key, FeedEntry& entry) {
    if (!key) return std::unexpected(key.error());
    FeedEvent& own = *fields.own;
    if (!own.item_id) return std::unexpected(own.item_id.error());
    if (!turn_.id) return std::unexpected(turn_.id.error());
    if (!turn_.turn_index) return std::unexpected(turn_.turn_index.error());
    const std::string_view role = feed_role_of(fields.shape);
    std::string& out = scratch_.items;
    const std::size_t begin = out.size();
    JsonObjectText item(out);
    if (!json_member(item, "args", *fields.args_json, true) ||
        !optional_text(item, "content", *fields.content) ||
        !optional_text(item, "createdAt", *fields.created_at) ||
        !optional_text(item, "error", *fields.error)) {
      return fail();
    }
    item.integer("eventIndex", own.event_index);
    item.text("id", *own.item_id);
    if (!json_member(item, "images", *fields.images_json, false)) return fail();
    if (!*fields.metadata_json) return fail(fields.metadata_json->error());
    std::optional<OrderedJson> metadata = json_column(scratch_.json_reader, **fields.metadata_json);
    if (metadata && !metadata->is_object()) metadata.reset();
    // A tool card's label and wire kind are lifted from its metadata.
    const bool tool = fields.shape <= NAMED_TOOL_MESSAGE;
    if (auto label = tool && metadata ? trimmed_text_field(*metadata, "label") : std::nullopt) {
      item.text("label", *label);
    }
    auto wire_kind = tool && metadata ? trimmed_text_field(*metadata, "wireKind") : std::nullopt;
    if (!write_metadata(item, metadata, role == "assistant")) return fail();
    if (!optional_text(item, "name", *fields.name)) return fail();
    auto observation = observations_.shown_for({*turn_.turn_index, turn_.row}, *key);
    if (!observation) return std::unexpected(std::move(observation.error()));
    if (*observation != nullptr) {
      if (auto written = append_feed_observation(**observation, item.key("observation")); !written) {
        return written;
      }
    }
    if (!optional_text(item, "result", *fields.result)) return fail();
    item.text("role", role);
    if (!optional_text(item, "status", fields.status_cell())) return fail();
    item.key("threadId") += scratch_.thread_id_text;
    item.key("turnId") += turn_id_text();
    item.integer("turnOrdinal", *turn_.turn_index);
    item.text("type", feed_type_of(fields.shape));
    if (wire_kind) item.text("wireKind", *wire_kind);
    item.close();
    entry.begin = begin;
    entry.end = out.size();
    entry.shown = true;
    return {};
  }

 private:
  std::unexpected<platform::sqlite::Error> fail() { return std::unexpected(std::move(error_)); }
  std::unexpected<platform::sqlite::Error> fail(const platform::sqlite::Error& error) {
    return std::unexpected(error);
  }

  bool note(const platform::sqlite::Error& error) {
    error_ = error;
    return false;
  }

  bool optional_text(JsonObjectText& item, std::string_view key, const Cell& value) {
    if (!value) return note(value.error());
    if (*value) item.text(key, **value);
    return true;
  }

  // An absent value, null, [] and {} are left out; text that is not JSON
  // too.
  bool json_member(JsonObjectText& item, std::string_view key, const Cell& text, bool compact) {
    if (!text) return note(text.error());
    // Most stored texts were written by this program in the very form the
    // feed writes them: they are copied as they are.
    if (*text && is_written_form(**text, compact ? is_bulky : nullptr)) {
      const std::string_view stored = **text;
      if (stored != "null" && stored != "[]" && stored != "{}") item.key(key) += stored;
      return true;
    }
    std::optional<OrderedJson> value = json_column(scratch_.json_reader, *text);
    if (!value) return true;
    if (compact) value = compact_ui_payload(std::move(*value));
    if (value->is_null() || (value->is_structured() && value->empty())) return true;
    append_json_value(item.key(key), *value);
    return true;
  }

  const std::string& turn_id_text() {
    if (!turn_.id_text) {
      turn_.id_text.emplace();
      append_json_string(*turn_.id_text, *turn_.id);
    }
    return *turn_.id_text;
  }

  // The members an assistant's metadata carries from its turn, in key
  // order, as texts; written once per turn.
  bool read_turn_members() {
    if (turn_.members_read) return true;
    if (auto read = scratch_.read_turn_columns(turn_); !read) return note(read.error());
    if (!turn_.completed_at) return note(turn_.completed_at.error());
    if (!turn_.model) return note(turn_.model.error());
    // Every assistant item of a turn carries the turn's usage: it is read
    // once for a run of turns with the same text.
    if (!turn_.token_usage_json) return note(turn_.token_usage_json.error());
    UsageMemo& memo = scratch_.usage_memo;
    if (!memo.read || memo.text != *turn_.token_usage_json) {
      auto usage = usage_from_token_usage_json(*turn_.token_usage_json);
      memo = {true, *turn_.token_usage_json, std::nullopt};
      if (usage) append_json_value(memo.usage.emplace(), *usage);
    }
    if (!turn_.tool_count) return note(turn_.tool_count.error());
    const auto add = [&](std::string_view key) -> std::string& {
      auto& member = turn_.members[turn_.member_count++];
      member.first = key;
      member.second.clear();
      return member.second;
    };
    if (*turn_.model) append_json_string(add("model"), **turn_.model);
    if (*turn_.tool_count > 0) append_json_integer(add("toolCount"), *turn_.tool_count);
    if (*turn_.completed_at) append_json_string(add("turnCompletedAt"), **turn_.completed_at);
    if (memo.usage) add("usage") = *memo.usage;
    turn_.members_read = true;
    return true;
  }

  // The event's own metadata object; an assistant's also carries its turn's
  // completion time, model, usage and tool count over its own.
  bool write_metadata(JsonObjectText& item, const std::optional<OrderedJson>& own, bool assistant) {
    if (assistant && !read_turn_members()) return false;
    const std::size_t turn_count = assistant ? turn_.member_count : 0;
    const bool own_empty = !own || own->empty();
    if (own_empty && turn_count == 0) return true;
    std::string& out = item.key("metadata");
    JsonObjectText metadata(out);
    static const OrderedJson NO_MEMBERS = OrderedJson::object();
    const OrderedJson& members = own_empty ? NO_MEMBERS : *own;
    auto a = members.begin();
    const auto a_end = members.end();
    std::size_t b = 0;
    while (a != a_end || b < turn_count) {
      if (b == turn_count || (a != a_end && a.key() < turn_.members[b].first)) {
        append_json_value(metadata.stored_key(a.key()), a.value());
        ++a;
        continue;
      }
      // On a tie the turn's member wins, as a later insert into a sorted
      // object would.
      if (a != a_end && a.key() == turn_.members[b].first) ++a;
      metadata.key(turn_.members[b].first);
      out += turn_.members[b].second;
      ++b;
    }
    metadata.close();
    return true;
  }

  FeedTurn& turn_;
  FeedScratch& scratch_;
  ObservationSource& observations_;
  platform::sqlite::Error error_;
};

bool entry_before(const FeedEntry& a, const FeedEntry& b) {
  if (a.turn_index != b.turn_index) return a.turn_index < b.turn_index;
  if (a.event_index != b.event_index) return a.event_index < b.event_index;
  if (a.branch != b.branch) return a.branch < b.branch;
  return a.row < b.row;
}
// An item's fields from its own event (every shape but a call that has a
// result): the cells its shape read, the status a result or a named tool
// message shows when it has none of its own.
ItemBuilder::Fields own_fields(FeedEvent& event) {
  ItemBuilder::Fields fields;
  fields.shape = event.shape;
  fields.own = &event;
  ItemCells& cells = event.cells;
  fields.status = &cells.status;
  if ((event.shape == TOOL_RESULT || event.shape == NAMED_TOOL_MESSAGE) && cells.status && !*cells.status) {
    const bool failed = cells.error && *cells.error && !(*cells.error)->empty();
    fields.status = nullptr;
    fields.given_status = std::optional<std::string>(failed ? "error" : "done");
  }
  fields.name = &cells.name;
  fields.content = &cells.content;
  fields.args_json = &cells.args_json;
  fields.result = &cells.result;
  fields.error = &cells.error;
  fields.metadata_json = &cells.metadata_json;
  fields.images_json = &cells.images_json;
  fields.created_at = &cells.created_at;
  return fields;
}

// A call's fields: its own, with what its latest result says over them
// (status, result, error and metadata; the observation is the result's).
ItemBuilder::Fields call_fields(FeedEvent& call, const FeedEvent* latest) {
  ItemBuilder::Fields fields;
  fields.shape = TOOL_CALL;
  fields.own = &call;
  const auto present = [](const Cell& cell) { return !cell || cell->has_value(); };
  if (latest != nullptr && present(latest->cells.status)) {
    fields.status = &latest->cells.status;
  } else if (present(call.cells.status)) {
    fields.status = &call.cells.status;
  } else {
    fields.status = nullptr;
    fields.given_status = std::optional<std::string>("running");
  }
  fields.name = &call.cells.name;
  fields.args_json = &call.cells.args_json;
  if (latest != nullptr) {
    fields.result = &latest->cells.result;
    fields.error = &latest->cells.error;
  }
  fields.metadata_json = latest != nullptr && present(latest->cells.metadata_json) ? &latest->cells.metadata_json
                                                                                    : &call.cells.metadata_json;
  fields.created_at = &call.cells.created_at;
  return fields;
}

// The tool rows of one turn (of every thread: a call of the turn hides a
// result of the turn whatever its thread), in event order. Once the turn is
// read, each call of the thread takes the latest result naming its key, and
// a result of the thread stands alone when no call of the turn has its key
// and no later result names the same call id (NULL ones alike).
class TurnTools {
 public:
  bool empty() const { return count_ == 0; }

  // The event the next tool row is read into; the events of earlier turns
  // are read over.
  FeedEvent& next() {
    if (count_ == events_.size()) events_.emplace_back();
    return events_[count_++];
  }

  DbResult<void> place(ItemBuilder& builder, std::vector<FeedEntry>& entries) {
    latest_.clear();
    call_keys_.clear();
    const std::span<FeedEvent> events(events_.data(), count_);
    count_ = 0;
    std::optional<std::int64_t> last_without_call_id;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const FeedEvent& event = events[i];
      if (event.shape == TOOL_CALL) {
        call_keys_.insert(event.call_key);
      } else if (!event.tool_call_id) {
        last_without_call_id = std::max(last_without_call_id.value_or(event.event_index), event.event_index);
      } else if (auto [found, added] = latest_.try_emplace(*event.tool_call_id, i);
                 !added && event.event_index > events[found->second].event_index) {
        // On a tie the first stays, as the engine's max() keeps it.
        found->second = i;
      }
    }
    for (FeedEvent& event : events) {
      if (!event.of_thread) continue;
      if (event.shape == TOOL_CALL) {
        const FeedEvent* latest = nullptr;
        if (auto found = latest_.find(event.call_key); found != latest_.end()) latest = &events[found->second];
        const Cell& key = latest != nullptr && present_key(latest->storage_id) ? latest->storage_id : event.storage_id;
        if (auto built = builder.build(call_fields(event, latest), key, entries[event.slot]); !built) {
          return built;
        }
        continue;
      }
      if (event.tool_call_id && call_keys_.contains(*event.tool_call_id)) continue;
      const std::int64_t last = event.tool_call_id ? events[latest_.at(*event.tool_call_id)].event_index
                                                   : *last_without_call_id;
      if (event.event_index < last) continue;
      if (auto built = builder.build(own_fields(event), event.storage_id, entries[event.slot]); !built) {
        return built;
      }
    }
    return {};
  }

 private:
  static bool present_key(const Cell& cell) { return !cell || cell->has_value(); }

  std::vector<FeedEvent> events_;
  std::size_t count_ = 0;
  std::unordered_map<std::string_view, std::size_t> latest_;
  std::unordered_set<std::string_view> call_keys_;
};

// The JSON array of the rowids of the turns a load reads; nothing when it
// reads every turn of the thread (none is kept).
std::optional<std::string> rendered_turns_of(const std::vector<PlannedFeedTurn>& plan) {
  if (std::none_of(plan.begin(), plan.end(), [](const PlannedFeedTurn& turn) { return turn.kept; })) {
    return std::nullopt;
  }
  std::string rows = "[";
  for (const PlannedFeedTurn& turn : plan) {
    if (turn.kept) continue;
    if (rows.size() > 1) rows += ',';
    rows += std::to_string(turn.row);
  }
  rows += ']';
  return rows;
}

// The feed text a load wrote for one turn index, with the last turn read at
// that index: a keepable turn is the only one at its index, so the text is
// its items.
struct RenderedIndex {
  std::int64_t last_turn_row = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The rendered items of the plan's keepable turns, as views of the feed; a
// turn that wrote nothing (no events shown) keeps an empty text, so that it
// is not read again either.
std::vector<RenderedTurnItems> items_to_keep(const std::vector<PlannedFeedTurn>& plan,
                                             const std::vector<RenderedIndex>& rendered, std::string_view feed) {
  std::vector<RenderedTurnItems> keep;
  std::size_t next = 0;
  for (const PlannedFeedTurn& turn : plan) {
    std::string_view items;
    // Both are in feed order, and every rendered index names a turn of the
    // plan.
    if (next < rendered.size() && rendered[next].last_turn_row == turn.row) {
      items = feed.substr(rendered[next].begin, rendered[next].end - rendered[next].begin);
      ++next;
    }
    if (turn.keepable) keep.push_back({turn.id, turn.revision, items});
  }
  return keep;
}

std::optional<std::string> non_blank_trimmed(const Json& object, std::string_view key) {
  return trimmed_text_field(object, key);
}

}  // namespace

void lift_paint_face_from_metadata(Json& item) {
  const Json* metadata = platform::find_member(item, "metadata");
  if (metadata == nullptr) return;
  const auto label = non_blank_trimmed(*metadata, "label");
  const auto wire_kind = non_blank_trimmed(*metadata, "wireKind");
  if (label && !non_blank_trimmed(item, "label")) item["label"] = *label;
  if (wire_kind && !non_blank_trimmed(item, "wireKind")) item["wireKind"] = *wire_kind;
}

Json restore_completed_change_write_proof(Json change) {
  if (!change.is_object()) return change;
  if (!non_blank_trimmed(change, "kind")) {
    change["kind"] = non_blank_trimmed(change, "operation").value_or("edit");
  }
  if (json_i64(platform::find_member(change, "content_bytes"))) return change;
  if (auto chars = json_i64(platform::find_member(change, "contentChars")); chars && *chars > 0) {
    change["content_bytes"] = *chars;
    change["bytes_written"] = *chars;
  }
  return change;
}


platform::Result<std::string> load_feed(const std::filesystem::path& database, std::string_view thread_id) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  // One snapshot for the plan, the walk and the observation reads: a turn
  // stored between them would otherwise give items the lists of another
  // version, or kept items that no longer hold.
  auto snapshot = platform::sqlite::Transaction::begin(*connection, platform::sqlite::TransactionMode::Deferred);
  if (!snapshot) return platform::fail(error_string(snapshot.error()));
  auto plan = plan_feed_turns(*connection, thread_id);
  if (!plan) return platform::fail(error_string(plan.error()));
  const std::optional<std::string> rendered_turns = rendered_turns_of(*plan);
  auto statement = connection->query(FEED_SCAN, thread_id, rendered_turns);
  if (!statement) return platform::fail(error_string(statement.error()));
  // The items of the turns that share an index, put in feed order and
  // moved to the feed once the walk leaves that index. Only they can
  // interleave (by event index), and a tool row's item is written when its
  // turn ends, after the items of the texts that follow it.
  std::vector<FeedEntry> entries;
  entries.reserve(256);
  FeedScratch scratch(*connection);
  append_json_string(scratch.thread_id_text, thread_id);
  // The feed grows in large steps: a long chat's feed is megabytes, each
  // step copies what is written so far, and the pages a step reserves
  // beyond the text are never touched.
  constexpr std::size_t FIRST_FEED_BYTES = std::size_t{1} << 20;
  constexpr std::size_t FEED_GROWTH = 4;
  std::string feed;
  feed.reserve(FIRST_FEED_BYTES);
  feed += '[';
  std::vector<RenderedIndex> rendered;
  const auto flush = [&](std::int64_t last_turn_row) {
    std::erase_if(entries, [](const FeedEntry& entry) { return !entry.shown; });
    if (!std::is_sorted(entries.begin(), entries.end(), entry_before)) {
      std::sort(entries.begin(), entries.end(), entry_before);
    }
    const std::string_view items = scratch.items;
    const std::size_t needed = feed.size() + items.size() + entries.size() + 1;
    if (needed > feed.capacity()) feed.reserve(std::max(needed, feed.capacity() * FEED_GROWTH));
    std::optional<std::size_t> begin;
    for (const FeedEntry& entry : entries) {
      if (feed.size() > 1) feed += ',';
      if (!begin) begin = feed.size();
      feed += items.substr(entry.begin, entry.end - entry.begin);
    }
    if (begin) rendered.push_back({last_turn_row, *begin, feed.size()});
    entries.clear();
    scratch.items.clear();
  };
  // The plan's turns are passed in step with the walk; the kept items of
  // those the walk does not read go to the feed in their place.
  KeptFeedItems kept(*connection);
  std::size_t next_planned = 0;
  const auto append_kept_before = [&](std::optional<std::int64_t> turn_row) -> DbResult<void> {
    while (next_planned < plan->size()) {
      const PlannedFeedTurn& planned = (*plan)[next_planned++];
      if (turn_row && planned.row == *turn_row) return {};
      if (!planned.kept) continue;
      if (auto appended = kept.append(planned, feed); !appended) return appended;
    }
    return {};
  };
  FeedTurn turn;
  bool turn_read = false;
  ObservationSource observations(*connection, thread_id, rendered_turns);
  TurnTools tools;
  // The event a text row is read into: its item is written at once.
  FeedEvent text_event;
  const auto finish_turn = [&]() -> DbResult<void> {
    if (tools.empty()) return {};
    ItemBuilder builder(turn, scratch, observations);
    return tools.place(builder, entries);
  };
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto shape = row.column_int64(SHAPE);
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape == NO_ITEM) return {};
    const bool tool_row = *shape == TOOL_CALL || *shape == TOOL_RESULT;
    auto turn_row = row.column_int64(TURN_ROW);
    if (!turn_row) return std::unexpected(std::move(turn_row.error()));
    if (!turn_read || *turn_row != turn.row) {
      if (auto finished = finish_turn(); !finished) return finished;
      const std::int64_t last_index = turn.turn_index.value_or(0);
      const std::int64_t last_row = turn.row;
      turn = FeedTurn();
      turn.row = *turn_row;
      turn.id = row.column_text(TURN_ID);
      turn.turn_index = row.column_int64(TURN_INDEX);
      if (turn_read && turn.turn_index.value_or(0) != last_index) flush(last_row);
      // A kept turn is alone at its index, so it never falls between two
      // turns of one index, whose items are not yet in the feed.
      if (auto appended = append_kept_before(turn.row); !appended) return appended;
      turn_read = true;
    }
    FeedEvent& event = tool_row ? tools.next() : text_event;
    if (auto read = read_event(row, static_cast<int>(*shape), event); !read) return read;
    // Events of another thread in this thread's turns only pair tool rows.
    if (!event.of_thread) return {};
    auto& entry = entries.emplace_back();
    entry.turn_index = turn.turn_index.value_or(0);
    entry.event_index = event.event_index;
    entry.branch = branch_of(event.shape);
    entry.row = event.row;
    if (tool_row) {
      event.slot = entries.size() - 1;
      return {};
    }
    ItemBuilder builder(turn, scratch, observations);
    return builder.build(own_fields(event), event.storage_id, entry);
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  if (auto finished = finish_turn(); !finished) return platform::fail(error_string(finished.error()));
  flush(turn.row);
  if (auto appended = append_kept_before(std::nullopt); !appended) {
    return platform::fail(error_string(appended.error()));
  }
  feed += ']';
  // The keep is a write of its own, after the read: it must not hold the
  // file while the feed is built, nor turn a load into a writer's wait.
  if (auto ended = snapshot->commit(); !ended) return feed;
  const std::vector<RenderedTurnItems> to_keep = items_to_keep(*plan, rendered, feed);
  keep_rendered_turn_items(*connection, to_keep);
  return feed;
}

platform::Result<OrderedJson> load_feed_value(const std::filesystem::path& database, std::string_view thread_id) {
  auto feed = load_feed(database, thread_id);
  if (!feed) return platform::fail(feed.error());
  return platform::SortedJsonReader().read(*feed);
}

}  // namespace workspace_brain
