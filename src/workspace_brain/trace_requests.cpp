#include "workspace_brain/trace_requests.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <system_error>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/hashes/hashes.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/schema_checks.hpp"
#include "workspace_brain/trace_request_schema.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::StatementCache;

constexpr std::string_view MESSAGES = "messages";
constexpr std::string_view TOOLS = "tools";

// Set once a file's traces are in the chained form; files of earlier builds
// hold their requests whole or list every message id of every request.
constexpr std::string_view CHAINED_META_KEY = "chainedModelCallRequests";
// The key of a parts record that lists the frame's long texts by their
// places (JSON pointers), and the length from which a text is one: a
// trace repeats its answer three times, and the answer is a part of the
// chat's later requests anyway, so even a short one costs less kept once.
constexpr std::string_view FRAME_TEXTS = "frameTexts";
constexpr std::size_t LONG_TEXT_BYTES = 64;
constexpr std::string_view DAMAGED_PART_TEXT = "a stored request part is missing or damaged";
// A part is found by the first 16 hex digits of its text's SHA-256: a long
// chat keeps two parts a turn, and the whole digest with its index entry
// was a tenth of the file. Of two texts that share those digits, the later
// keeps its whole digest. Files made before keyed every part by the whole
// digest; their keys are cut once, when the file is opened, and the meta
// key says so.
constexpr std::size_t PART_KEY_HEX_DIGITS = 16;
constexpr std::string_view SHORT_PART_KEYS_META_KEY = "shortRequestPartKeys";

constexpr std::string_view PUT_PART_SQL = "INSERT INTO model_call_request_parts (sha256, part_json) VALUES (?1, ?2)";
constexpr std::string_view PART_ID_SQL = "SELECT id, part_json FROM model_call_request_parts WHERE sha256 = ?1";
constexpr std::string_view PARTS_OF_TRACE_SQL =
    "SELECT id, part_json FROM model_call_request_parts "
    "WHERE id IN (SELECT atom FROM json_tree(?1) WHERE type = 'integer' AND key IS NOT 'messageChain')";
constexpr std::string_view LINK_SQL =
    "SELECT id, length FROM model_call_request_chains WHERE parent_id = ?1 AND part_id = ?2";
constexpr std::string_view PUT_LINK_SQL =
    "INSERT INTO model_call_request_chains (parent_id, part_id, length) VALUES (?1, ?2, ?3)";
constexpr std::string_view LINK_EXISTS_SQL = "SELECT 1 FROM model_call_request_chains WHERE id = ?1 AND length = ?2";
// A chain from its last link up; each step must be one message shorter, so
// a damaged file cannot make the walk go round.
constexpr std::string_view CHAIN_SQL =
    "WITH RECURSIVE chain(id, parent_id, part_id, length) AS ("
    "SELECT id, parent_id, part_id, length FROM model_call_request_chains WHERE id = ?1 "
    "UNION ALL SELECT c.id, c.parent_id, c.part_id, c.length FROM model_call_request_chains c "
    "JOIN chain ON c.id = chain.parent_id WHERE c.length = chain.length - 1) "
    "SELECT chain.length, p.part_json FROM chain LEFT JOIN model_call_request_parts p ON p.id = chain.part_id";

Json* member_of(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The part stored under `key`, when it holds `text`; none when no part has
// the key; nothing at all when another text has it.
platform::Result<std::optional<std::int64_t>> part_under(StatementCache& statements, const std::string& key,
                                                         const std::string& text, bool& other_text) {
  other_text = false;
  auto found = statements.query(PART_ID_SQL, key);
  if (!found) return platform::fail(error_string(found.error()));
  std::optional<std::int64_t> id;
  bool same_text = false;
  auto walked = (*found)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto number = row.column_int64(0);
    if (!number) return std::unexpected(std::move(number.error()));
    auto stored = row.column_text(1);
    if (!stored) return std::unexpected(std::move(stored.error()));
    id = *number;
    same_text = *stored == text;
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  if (id && !same_text) {
    other_text = true;
    return std::optional<std::int64_t>();
  }
  return id;
}

// Most parts of a new call were stored by earlier calls, so the lookup
// comes first and the insert only for a part never seen.
platform::Result<std::int64_t> stored_part_id(StatementCache& statements, const Json& part) {
  const std::string text = json_string(part);
  auto hash = platform::hashes::sha256_hex(text);
  if (!hash) return platform::fail(hash.error());
  const std::string short_key = hash->substr(0, PART_KEY_HEX_DIGITS);
  bool short_key_taken = false;
  if (auto id = VV_TRY(part_under(statements, short_key, text, short_key_taken))) return *id;
  if (short_key_taken) {
    bool whole_key_taken = false;
    if (auto id = VV_TRY(part_under(statements, *hash, text, whole_key_taken))) return *id;
    // Under the whole digest, other text was put there by hand; the
    // request would not come back as sent.
    if (whole_key_taken) return platform::fail(std::string(DAMAGED_PART_TEXT));
  }
  // The text is bound where it lies, not copied: a part may be a message
  // with an image in it, tens of MB.
  platform::sqlite::Statement* put = VV_TRY(db(statements.get(PUT_PART_SQL)));
  VV_TRY(db(put->bind(1, short_key_taken ? *hash : short_key)));
  VV_TRY(db(put->bind_text_unowned(2, text)));
  auto ran = put->for_each_row([](const platform::sqlite::Statement&) {});
  put->release_bindings();
  VV_TRY(db(std::move(ran)));
  return statements.connection().last_insert_rowid();
}

// Equal and written the same: JSON equality takes 1 and 1.0 for the same
// number, and a request must come back as the text it was sent as.
bool same_text(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        if (left.key() != right.key() || !same_text(left.value(), right.value())) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_text(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

platform::Result<std::optional<std::int64_t>> single_row_number(StatementCache& statements, std::string_view sql,
                                                                std::int64_t first, std::int64_t second,
                                                                std::optional<std::int64_t>* other = nullptr) {
  auto found = statements.query(sql, first, second);
  if (!found) return platform::fail(error_string(found.error()));
  std::optional<std::int64_t> value;
  auto walked = (*found)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto number = row.column_int64(0);
    if (!number) return std::unexpected(std::move(number.error()));
    value = *number;
    if (other != nullptr) {
      auto next = row.column_int64(1);
      if (!next) return std::unexpected(std::move(next.error()));
      *other = *next;
    }
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return value;
}

// The link that adds `part` to the chain `parent` ends (0: the empty list).
platform::Result<std::int64_t> stored_link_id(StatementCache& statements, std::int64_t parent, std::int64_t part,
                                              std::int64_t length) {
  std::optional<std::int64_t> stored_length;
  const std::optional<std::int64_t> id = VV_TRY(single_row_number(statements, LINK_SQL, parent, part, &stored_length));
  if (!id) {
    VV_TRY(db(statements.execute(PUT_LINK_SQL, parent, part, length)));
    return statements.connection().last_insert_rowid();
  }
  if (stored_length != length) return platform::fail(std::string(DAMAGED_PART_TEXT));
  return *id;
}

// The last link of the chain of `messages`, storing the links and parts not
// stored yet. The messages the memo's chain starts with are taken from it
// once its last shared link is found still stored.
platform::Result<std::int64_t> stored_chain_id(StatementCache& statements, Json& messages,
                                               RequestChainMemo& memo) {
  std::vector<RequestChainMemo::Link>& links = memo.links;
  std::size_t shared = 0;
  while (shared < links.size() && shared < messages.size() && same_text(links[shared].message, messages[shared])) {
    ++shared;
  }
  if (shared > 0) {
    const auto still = VV_TRY(single_row_number(statements, LINK_EXISTS_SQL, links[shared - 1].id,
                                                static_cast<std::int64_t>(shared)));
    if (!still) shared = 0;
  }
  links.erase(links.begin() + static_cast<std::ptrdiff_t>(shared), links.end());
  std::int64_t parent = shared > 0 ? links.back().id : 0;
  for (std::size_t i = shared; i < messages.size(); ++i) {
    const std::int64_t part = VV_TRY(stored_part_id(statements, messages[i]));
    parent = VV_TRY(stored_link_id(statements, parent, part, static_cast<std::int64_t>(i + 1)));
    // Moved, not copied: the caller drops the list once it is stored, and
    // a message may carry an image tens of MB.
    links.push_back({std::move(messages[i]), parent});
  }
  return parent;
}

// Moves the messages and tool list of one body into parts, leaving the frame.
// An empty message list stays a list: there is no link to end it.
platform::Result<Json> split_body(StatementCache& statements, Json& body, RequestChainMemo& memo) {
  Json ids = Json::object();
  if (Json* messages = member_of(body, MESSAGES); messages != nullptr && messages->is_array()) {
    if (messages->empty()) {
      ids[std::string(MESSAGES)] = Json::array();
    } else {
      ids[std::string(MESSAGE_CHAIN_KEY)] = VV_TRY(stored_chain_id(statements, *messages, memo));
    }
    body.erase(std::string(MESSAGES));
  }
  if (Json* tools = member_of(body, TOOLS); tools != nullptr && tools->is_array()) {
    ids[std::string(TOOLS)] = VV_TRY(stored_part_id(statements, *tools));
    body.erase(std::string(TOOLS));
  }
  return ids;
}

// The messages of a chain, first to last.
platform::Result<Json> chain_messages(Connection& connection, const Json& id) {
  const std::optional<std::int64_t> number = json_i64(&id);
  if (!number) return platform::fail(std::string(DAMAGED_PART_TEXT));
  auto statement = connection.query(CHAIN_SQL, *number);
  if (!statement) return platform::fail(error_string(statement.error()));
  std::vector<std::optional<std::string>> texts;
  bool damaged = false;
  auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto length = row.column_int64(0);
    if (!length) return std::unexpected(std::move(length.error()));
    auto text = row.column_optional_text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    // The first row is the last link, so the list's length is known first.
    if (texts.empty()) {
      if (*length <= 0) {
        damaged = true;
        return {};
      }
      texts.resize(static_cast<std::size_t>(*length));
    }
    if (*length <= 0 || static_cast<std::size_t>(*length) > texts.size() || !*text) {
      damaged = true;
      return {};
    }
    texts[static_cast<std::size_t>(*length) - 1] = std::move(*text);
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  if (damaged || texts.empty()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  Json messages = Json::array();
  for (const auto& text : texts) {
    std::optional<Json> message = text ? json_column(*text) : std::nullopt;
    if (!message) return platform::fail(std::string(DAMAGED_PART_TEXT));
    messages.push_back(std::move(*message));
  }
  return messages;
}

platform::Result<std::unordered_map<std::int64_t, Json>> parts_of(Connection& connection, const std::string& ids) {
  auto statement = connection.query(PARTS_OF_TRACE_SQL, ids);
  if (!statement) return platform::fail(error_string(statement.error()));
  std::unordered_map<std::int64_t, Json> parts;
  auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_int64(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto text = row.column_optional_text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto part = json_column(*text)) parts.emplace(*id, std::move(*part));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return parts;
}

platform::Result<Json> part_by_id(const std::unordered_map<std::int64_t, Json>& parts, const Json& id) {
  const std::optional<std::int64_t> number = json_i64(&id);
  auto found = number ? parts.find(*number) : parts.end();
  if (found == parts.end()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  return found->second;
}

// Puts the parts back into one body's frame.
platform::Result<void> join_body(Connection& connection, const std::unordered_map<std::int64_t, Json>& parts,
                                 const Json& ids, Json& body) {
  if (!ids.is_object() || !body.is_object()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  if (const Json* chain = platform::find_member(ids, MESSAGE_CHAIN_KEY)) {
    body[std::string(MESSAGES)] = VV_TRY(chain_messages(connection, *chain));
  } else if (const Json* messages = platform::find_member(ids, MESSAGES)) {
    if (!messages->is_array()) return platform::fail(std::string(DAMAGED_PART_TEXT));
    Json list = Json::array();
    for (const Json& id : *messages) list.push_back(VV_TRY(part_by_id(parts, id)));
    body[std::string(MESSAGES)] = std::move(list);
  }
  if (const Json* tools = platform::find_member(ids, TOOLS)) body[std::string(TOOLS)] = VV_TRY(part_by_id(parts, *tools));
  return {};
}

bool is_long_text(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() >= LONG_TEXT_BYTES;
}

bool is_request_body_member(std::string_view key) {
  return std::find(TRACE_REQUEST_BODY_MEMBERS.begin(), TRACE_REQUEST_BODY_MEMBERS.end(), key) !=
         TRACE_REQUEST_BODY_MEMBERS.end();
}

// A copy of `value` with its long texts left null: they are stored from the
// trace itself, so a huge answer is not copied three more times on its way
// to the file.
Json without_long_texts(const Json& value) {
  if (is_long_text(value)) return nullptr;
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = without_long_texts(member);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& member : value) out.push_back(without_long_texts(member));
    return out;
  }
  return value;
}

// The trace's frame: its request bodies whole (they are split into parts of
// their own first), everything else without its long texts.
Json frame_of(const Json& trace) {
  Json frame = Json::object();
  for (const auto& [key, member] : trace.items()) {
    frame[key] = is_request_body_member(key) ? member : without_long_texts(member);
  }
  return frame;
}

// A long text of the frame is kept as the assistant message that carries
// it: the call's answer, which its trace repeats three times, comes back
// trimmed as that message in every later request of the chat, and so the
// trace and those requests share the one part. What the trim took off is
// kept beside the part's id: [id, before, after]. Files of earlier builds
// hold the text itself as the part, under its id alone; both read back.
platform::Result<Json> stored_text_part(StatementCache& statements, const std::string& text) {
  const std::string_view rest = platform::text::trim_start(text);
  const std::string_view core = platform::text::trim_end(rest);
  const std::size_t before = text.size() - rest.size();
  const std::int64_t id = VV_TRY(stored_part_id(statements, Json{{"content", core}, {"role", "assistant"}}));
  if (core.size() == text.size()) return Json(id);
  return Json::array({id, text.substr(0, before), text.substr(before + core.size())});
}

// The text a frame-text part holds, in either form.
Json* text_of_part(Json& part) {
  if (part.is_string()) return &part;
  if (!part.is_object() || part.size() != 2) return nullptr;
  const Json* role = member_of(part, "role");
  Json* content = member_of(part, "content");
  if (role == nullptr || *role != "assistant" || content == nullptr || !content->is_string()) return nullptr;
  return content;
}

// Long texts of the frame (a call's answer, which a trace repeats as its
// content, its response's content and the message shown) become parts, each
// stored once, and their places in the frame are left null. A place the
// frame already left null is read from `original`, the same place in the
// trace, when that holds a long text.
platform::Result<void> split_long_texts(StatementCache& statements, Json& value, const Json* original,
                                        const Json::json_pointer& at, Json& texts) {
  if (value.is_null() && original != nullptr && is_long_text(*original)) {
    texts[at.to_string()] = VV_TRY(stored_text_part(statements, original->get_ref<const std::string&>()));
    return {};
  }
  if (value.is_string()) {
    if (!is_long_text(value)) return {};
    texts[at.to_string()] = VV_TRY(stored_text_part(statements, value.get_ref<const std::string&>()));
    value = nullptr;
    return {};
  }
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      const Json* was = nullptr;
      if (original != nullptr && original->is_object() && !(at.empty() && is_request_body_member(key))) {
        was = platform::find_member(*original, key);
      }
      VV_TRY(split_long_texts(statements, member, was, at / key, texts));
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Json* was = original != nullptr && original->is_array() && i < original->size() ? &(*original)[i] : nullptr;
      VV_TRY(split_long_texts(statements, value[i], was, at / i, texts));
    }
  }
  return {};
}

// The value a JSON pointer names ("/response/content"), or nothing.
Json* place_in(Json& frame, std::string_view place) {
  Json* at = &frame;
  if (place.empty() || place.front() != '/') return nullptr;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(place.find('/', start), place.size());
    std::string token;
    for (std::size_t i = start; i < end; ++i) {
      if (place[i] != '~') {
        token += place[i];
      } else if (i + 1 < end && (place[i + 1] == '0' || place[i + 1] == '1')) {
        token += place[++i] == '0' ? '~' : '/';
      } else {
        return nullptr;
      }
    }
    if (at->is_object()) {
      auto found = at->find(token);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else if (at->is_array()) {
      std::size_t index = 0;
      auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (error != std::errc() || rest != token.data() + token.size() || token.empty() || index >= at->size()) {
        return nullptr;
      }
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (end == place.size()) return at;
    start = end + 1;
  }
}

// Puts the long texts back in the places they were taken from.
platform::Result<void> join_long_texts(const std::unordered_map<std::int64_t, Json>& parts, const Json& texts,
                                       Json& frame) {
  if (!texts.is_object()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  for (const auto& [place, held] : texts.items()) {
    // An id alone, or [id, what the trim took off before, and after].
    const bool trimmed = held.is_array();
    if (trimmed && (held.size() != 3 || !held[1].is_string() || !held[2].is_string())) {
      return platform::fail(std::string(DAMAGED_PART_TEXT));
    }
    Json part = VV_TRY(part_by_id(parts, trimmed ? held[0] : held));
    Json* text = text_of_part(part);
    if (text == nullptr) return platform::fail(std::string(DAMAGED_PART_TEXT));
    Json* slot = place_in(frame, place);
    if (slot == nullptr || !slot->is_null()) return platform::fail(std::string(DAMAGED_PART_TEXT));
    if (trimmed) {
      *slot = held[1].get_ref<const std::string&>() + text->get_ref<const std::string&>() +
              held[2].get_ref<const std::string&>();
    } else {
      *slot = std::move(*text);
    }
  }
  return {};
}

}  // namespace


platform::Result<StoredTraceText> store_trace_requests(StatementCache& statements, const Json& trace,
                                                       RequestChainMemo& memo) {
  if (!trace.is_object()) return StoredTraceText{json_string(trace), std::nullopt};
  Json frame = frame_of(trace);
  Json ids = Json::object();
  for (std::string_view member : TRACE_REQUEST_BODY_MEMBERS) {
    Json* body = member_of(frame, member);
    if (body == nullptr || !body->is_object()) continue;
    Json split = VV_TRY(split_body(statements, *body, memo));
    if (!split.empty()) ids[std::string(member)] = std::move(split);
  }
  Json texts = Json::object();
  VV_TRY(split_long_texts(statements, frame, &trace, Json::json_pointer(), texts));
  if (!texts.empty()) ids[std::string(FRAME_TEXTS)] = std::move(texts);
  if (ids.empty()) return StoredTraceText{json_string(trace), std::nullopt};
  return StoredTraceText{json_string(frame), json_string(ids)};
}

platform::Result<std::optional<Json>> load_stored_trace(Connection& connection, std::string_view trace_json,
                                                        const std::optional<std::string>& request_parts_json) {
  std::optional<Json> trace = json_column(std::string(trace_json));
  if (!trace || !request_parts_json) return trace;
  const std::optional<Json> ids = json_column(*request_parts_json);
  if (!ids || !ids->is_object() || !trace->is_object()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  const auto parts = VV_TRY(parts_of(connection, *request_parts_json));
  for (const auto& [member, body_ids] : ids->items()) {
    if (member == FRAME_TEXTS) {
      VV_TRY(join_long_texts(parts, body_ids, *trace));
      continue;
    }
    Json* body = member_of(*trace, member);
    if (body == nullptr) return platform::fail(std::string(DAMAGED_PART_TEXT));
    VV_TRY(join_body(connection, parts, body_ids, *body));
  }
  return trace;
}

namespace {

// Paths whose traces a thread of this process is converting now. Another
// open of the same file goes on without waiting: the traces read back and
// are written in either form meanwhile.
class ConversionsRunning {
 public:
  bool claim(const std::string& path) {
    std::lock_guard lock(mutex_);
    return running_.insert(path).second;
  }
  void release(const std::string& path) {
    std::lock_guard lock(mutex_);
    running_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

// Never destroyed, like the opener's registry: an open may still run on a
// pool thread when the program exits.
ConversionsRunning& conversions_running() {
  static ConversionsRunning* const running = new ConversionsRunning();
  return *running;
}

bool meta_is_true(Connection& connection, std::string_view key) {
  auto value = read_meta(connection, key);
  return value && *value && **value == Json(true);
}

// The parts whose keys are still whole, from the id after `after` on, as
// many as one batch takes; cut in that order, so that of two parts that
// would share a key the later keeps its whole digest, as a cut of the whole
// table in one statement does.
constexpr std::string_view WHOLE_KEYED_PARTS_SQL =
    "SELECT id, length(part_json) FROM model_call_request_parts WHERE id > ?1 AND length(sha256) > ?2 ORDER BY id";
constexpr std::string_view SHORTEN_PART_KEYS_BETWEEN_SQL =
    "UPDATE OR IGNORE model_call_request_parts SET sha256 = substr(sha256, 1, ?1) "
    "WHERE id > ?2 AND id <= ?3 AND length(sha256) > ?1";

// Each batch ends once it holds `batch.rows` rows or `batch.bytes` bytes;
// true when the walk found no more.
template <class Take>
platform::Result<bool> take_batch(Statement& rows, const TraceConversionBatch& batch, Take take) {
  std::size_t taken = 0;
  std::size_t bytes = 0;
  for (;;) {
    if (taken >= batch.rows || bytes >= batch.bytes) {
      rows.reset();
      return false;
    }
    auto row = rows.step();
    if (!row) {
      rows.reset();
      return platform::fail(error_string(row.error()));
    }
    if (!*row) {
      rows.reset();
      return true;
    }
    auto size = take(rows);
    if (!size) {
      rows.reset();
      return platform::fail(size.error());
    }
    ++taken;
    bytes += *size;
  }
}

platform::Result<void> shorten_part_keys_once(Connection& connection, const TraceConversionBatch& batch) {
  if (meta_is_true(connection, SHORT_PART_KEYS_META_KEY)) return {};
  StatementCache statements(connection);
  std::int64_t after = 0;
  for (;;) {
    auto transaction = platform::sqlite::Transaction::begin(connection);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    if (meta_is_true(connection, SHORT_PART_KEYS_META_KEY)) return {};
    auto rows = statements.query(WHOLE_KEYED_PARTS_SQL, after, static_cast<std::int64_t>(PART_KEY_HEX_DIGITS));
    if (!rows) return platform::fail(error_string(rows.error()));
    std::int64_t last = after;
    const bool done = VV_TRY(take_batch(**rows, batch, [&](const Statement& row) -> platform::Result<std::size_t> {
      auto id = row.column_int64(0);
      if (!id) return platform::fail(error_string(id.error()));
      auto size = row.column_int64(1);
      if (!size) return platform::fail(error_string(size.error()));
      last = *id;
      return static_cast<std::size_t>(std::max<std::int64_t>(*size, 0));
    }));
    if (last > after) {
      VV_TRY(db(statements.execute(SHORTEN_PART_KEYS_BETWEEN_SQL, static_cast<std::int64_t>(PART_KEY_HEX_DIGITS),
                                   after, last)));
    }
    if (done) VV_TRY(write_meta(connection, SHORT_PART_KEYS_META_KEY, Json(true)));
    VV_TRY(db(transaction->commit()));
    if (done) return {};
    after = last;
    std::this_thread::sleep_for(batch.pause);
  }
}

// Traces still holding their requests whole, or listing each message of
// them, from the row after `after` on, in the order they were written, so
// that each call of a chat finds the one before it in the memo. A row's own
// form says whether it is done, so a conversion cut off anywhere (kill -9)
// goes on where its last commit left it.
constexpr std::string_view UNCHAINED_TRACES_SQL =
    "SELECT rowid, storage_id FROM model_call_traces WHERE rowid > ?1 AND "
    "((request_parts_json IS NULL AND trace_json LIKE '%equestBody%') OR request_parts_json LIKE '%\"messages\"%') "
    "ORDER BY rowid";
constexpr std::string_view TRACE_TEXT_SQL =
    "SELECT trace_json, request_parts_json FROM model_call_traces WHERE storage_id = ?1";
constexpr std::string_view CHAIN_TRACE_SQL =
    "UPDATE model_call_traces SET trace_json = ?1, request_parts_json = ?2 WHERE storage_id = ?3";

// Rewrites one listed trace into the chained form; the bytes it read.
// Each row is read just before it is rewritten, while its pages are still
// at hand: the rewrite walks the old text's pages to free them.
platform::Result<std::size_t> chain_trace(Connection& connection, StatementCache& statements,
                                          const std::string& storage_id, RequestChainMemo& memo) {
  auto read = statements.query(TRACE_TEXT_SQL, storage_id);
  if (!read) return platform::fail(error_string(read.error()));
  std::optional<std::string> text;
  std::optional<std::string> parts;
  auto walked = (*read)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto column = row.column_text(0);
    if (!column) return std::unexpected(std::move(column.error()));
    auto listed = row.column_optional_text(1);
    if (!listed) return std::unexpected(std::move(listed.error()));
    text = std::move(*column);
    parts = std::move(*listed);
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  if (!text) return 0;
  const std::size_t size = text->size() + (parts ? parts->size() : 0);
  // A row that does not read back (text that is not JSON, a part gone
  // missing) is left as it is: rewriting it could only lose more.
  auto trace = load_stored_trace(connection, *text, parts);
  if (!trace || !*trace) return size;
  StoredTraceText stored = VV_TRY(store_trace_requests(statements, **trace, memo));
  if (!stored.request_parts_json) return size;
  VV_TRY(db(statements.execute(CHAIN_TRACE_SQL, stored.trace_json, *stored.request_parts_json, storage_id)));
  return size;
}

platform::Result<void> chain_traces(Connection& connection, const TraceConversionBatch& batch) {
  StatementCache statements(connection);
  // Kept across batches: a link it remembers is looked up again before it
  // is used, and link ids are never given out twice.
  RequestChainMemo memo;
  std::int64_t after = 0;
  for (;;) {
    auto transaction = platform::sqlite::Transaction::begin(connection);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    // Another connection may have done the work while this one waited.
    if (meta_is_true(connection, CHAINED_META_KEY)) return {};
    // The rows are listed first and rewritten one at a time: a statement
    // should not walk a table it is changing.
    std::vector<std::pair<std::int64_t, std::string>> listed;
    auto rows = statements.query(UNCHAINED_TRACES_SQL, after);
    if (!rows) return platform::fail(error_string(rows.error()));
    const bool listed_all = VV_TRY(take_batch(
        **rows, {.rows = batch.rows, .bytes = SIZE_MAX}, [&](const Statement& row) -> platform::Result<std::size_t> {
          auto rowid = row.column_int64(0);
          if (!rowid) return platform::fail(error_string(rowid.error()));
          auto id = row.column_text(1);
          if (!id) return platform::fail(error_string(id.error()));
          listed.emplace_back(*rowid, std::move(*id));
          return 0;
        }));
    std::size_t bytes = 0;
    std::size_t done_rows = 0;
    for (const auto& [rowid, storage_id] : listed) {
      if (bytes >= batch.bytes) break;
      bytes += VV_TRY(chain_trace(connection, statements, storage_id, memo));
      after = rowid;
      ++done_rows;
    }
    if (listed_all && done_rows == listed.size()) {
      VV_TRY(write_meta(connection, CHAINED_META_KEY, Json(true)));
      return db(transaction->commit());
    }
    VV_TRY(db(transaction->commit()));
    std::this_thread::sleep_for(batch.pause);
  }
}

// The column and tables that traces of either form are read and written
// with; every open makes sure of them before it goes on, also while another
// thread converts. Changes nothing once they are there.
platform::Result<void> prepare_for_chains(Connection& connection) {
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  if (meta_is_true(connection, CHAINED_META_KEY)) return {};
  VV_TRY(ensure_column(connection, "model_call_traces", "request_parts_json"));
  VV_TRY(db(connection.execute(trace_request_schema_sql())));
  return db(transaction->commit());
}

platform::Result<void> convert(Connection& connection, const TraceConversionBatch& batch) {
  if (meta_is_true(connection, CHAINED_META_KEY)) return shorten_part_keys_once(connection, batch);
  // Cut first, so the parts the conversion stores find those already there.
  VV_TRY(shorten_part_keys_once(connection, batch));
  return chain_traces(connection, batch);
}

}  // namespace

platform::Result<void> share_trace_requests_once(Connection& connection, const std::string& path,
                                                 const TraceConversionBatch& batch) {
  const bool chained = meta_is_true(connection, CHAINED_META_KEY);
  if (chained && meta_is_true(connection, SHORT_PART_KEYS_META_KEY)) return {};
  if (!chained) VV_TRY(prepare_for_chains(connection));
  if (!conversions_running().claim(path)) return {};
  struct Release {
    const std::string& path;
    ~Release() { conversions_running().release(path); }
  } release{path};
  return convert(connection, batch);
}

}  // namespace workspace_brain
