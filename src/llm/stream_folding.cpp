#include "llm/stream_folding.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "llm/tool_markup/markup_cut.hpp"

namespace llm {

namespace {

bool non_empty_string(const Json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// The visible text as the settled part followed by the part stripped for
// this delta, so that a long reply is not copied whole for every delta.
struct VisibleText {
  std::string_view head;
  std::string_view tail;

  std::size_t size() const { return head.size() + tail.size(); }
  char at(std::size_t pos) const { return pos < head.size() ? head[pos] : tail[pos - head.size()]; }
  bool is_char_boundary(std::size_t pos) const {
    return pos == 0 || pos >= size() || (static_cast<unsigned char>(at(pos)) & 0xC0) != 0x80;
  }
  std::string from(std::size_t pos) const {
    if (pos >= head.size()) return std::string(tail.substr(pos - head.size()));
    std::string out(head.substr(pos));
    out += tail;
    return out;
  }
  bool ends_at_with(std::size_t end, std::string_view piece) const {
    if (piece.size() > end) return false;
    const std::size_t start = end - piece.size();
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (at(start + i) != piece[i]) return false;
    }
    return true;
  }
};

std::string tail_of(const VisibleText& visible) {
  if (visible.size() <= SHOWN_TAIL_BYTES) return visible.from(0);
  std::size_t start = visible.size() - SHOWN_TAIL_BYTES;
  while (start > 0 && !visible.is_char_boundary(start)) --start;
  return visible.from(start);
}

constexpr std::string_view XML_MARKS[] = {"<tool_call", "</tool_call", "<arg_key",
                                          "</arg_key", "<arg_value", "</arg_value"};
constexpr std::size_t XML_MARK_OVERLAP = 11;  // longest mark less one
constexpr std::uint32_t DSML_LETTERS = ('d' << 24) | ('s' << 16) | ('m' << 8) | 'l';

// Scans the content added since the last call for anything that could make
// the stripper change the text: NUL, the letters "dsml" in a row (blanks and
// other marks between them ignored, which only errs towards a full strip),
// an XML tool tag, or a '<' still open at the end.
void scan_for_markup(std::string_view content, VisibleSpeechState& state) {
  if (content.size() < state.scanned_len) {
    VisibleSpeechState fresh;
    fresh.shown_tail = std::move(state.shown_tail);
    fresh.shown_len = state.shown_len;
    state = std::move(fresh);
  }
  const std::size_t from = state.scanned_len;
  state.scanned_len = content.size();
  // Once markup may be there the whole content is stripped anyway, and
  // nothing the scan notes is asked again.
  if (state.may_hold_markup) return;
  for (std::size_t i = from; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\0') state.may_hold_markup = true;
    if (c == '<') state.last_open = i;
    if (c == '>') state.last_open.reset();
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower >= 'a' && lower <= 'z') {
      state.letters = (state.letters << 8) | static_cast<unsigned char>(lower);
      if (state.letters == DSML_LETTERS) state.may_hold_markup = true;
    }
  }
  // Every mark starts with '<', so only the text at each '<' is compared:
  // an answer of HTML or XML has one every few bytes.
  const std::size_t window_start = from > XML_MARK_OVERLAP ? from - XML_MARK_OVERLAP : 0;
  for (std::size_t lt = content.find('<', window_start); lt != std::string_view::npos && !state.may_hold_markup;
       lt = content.find('<', lt + 1)) {
    for (std::string_view mark : XML_MARKS) {
      if (platform::text::ascii_eq_ignore_case(content.substr(lt, mark.size()), mark)) state.may_hold_markup = true;
    }
  }
}

// The stripper also cuts a trailing "<|" or "<" U+FF5C, blanks allowed between.
bool open_tag_may_be_cut(std::string_view content, const VisibleSpeechState& state) {
  if (!state.last_open) return false;
  std::size_t pos = *state.last_open + 1;
  while (pos < content.size()) {
    const auto step = platform::text::utf8_step(content, pos);
    const std::string_view piece = content.substr(pos, step.length);
    if (!platform::text::is_blank(piece)) return piece == "|" || piece == "\xEF\xBD\x9C";
    pos += step.length;
  }
  return false;
}

// The whole content stripped, as the settled part followed by `stripped`,
// the strip of only the content after it. What a later delta cannot change
// joins the settled part, so a reply with markup early strips in time that
// grows with the delta, not with the reply.
VisibleText strip_unsettled(std::string_view content, VisibleSpeechState& state, std::string& stripped) {
  auto cut = tool_markup::cut_tool_transport_markup(content.substr(state.settled_len));
  const bool anything_cut = state.settled_len > 0 || cut.changed;
  if (!anything_cut) {
    stripped = std::move(cut.text);
    return {{}, stripped};
  }
  tool_markup::SpliceHoleCloser closer = state.settled_closer;
  closer.feed(cut.text, stripped);
  if (cut.sealed) {
    state.settled_visible += stripped;
    state.settled_closer = std::move(closer);
    state.settled_len = content.size();
    stripped.clear();
  }
  return {state.settled_visible, stripped};
}

const Json* pointer(const Json& value, const char* path) {
  const Json::json_pointer ptr(path);
  if (!value.is_object() || !value.contains(ptr)) return nullptr;
  return &value.at(ptr);
}

bool same_type(const Json& a, const Json& b) {
  const Json* ta = platform::find_member(a, "type");
  const Json* tb = platform::find_member(b, "type");
  if (ta == nullptr || tb == nullptr) return ta == tb;
  return *ta == *tb;
}

// A hash under which JSON values that compare equal collide. nlohmann
// compares numbers of different kinds loosely (an unsigned value equals the
// negative integer it wraps to, and any float of the same double value), so
// negative numbers and those from 2^63 up share one hash; every hit is
// checked with == anyway.
std::size_t json_hash(const Json& value) {
  const auto mix = [](std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  switch (value.type()) {
    case Json::value_t::null:
      return 0x51;
    case Json::value_t::boolean:
      return value.get<bool>() ? 0x52 : 0x53;
    case Json::value_t::string:
      return mix(0x54, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!(number >= 0.0 && number < 9223372036854775808.0)) return 0x55;
      return mix(0x56, std::hash<double>{}(number == 0.0 ? 0.0 : number));
    }
    case Json::value_t::array: {
      std::size_t seed = 0x57;
      for (const Json& element : value) seed = mix(seed, json_hash(element));
      return seed;
    }
    case Json::value_t::object: {
      std::size_t seed = 0x58;
      for (const auto& [key, member] : value.items()) {
        seed = mix(mix(seed, std::hash<std::string>{}(key)), json_hash(member));
      }
      return seed;
    }
    default:
      return 0x59;
  }
}

// Folds in place: copying the gathered text out and back for every item
// would make a long run of small items quadratic.
void fold_member(Json& entry, const char* key, std::string_view piece, StreamPieceForm& form) {
  Json& member = entry[key];
  if (!member.is_string()) member = std::string();
  fold_stream_piece(member.get_ref<std::string&>(), piece, form);
}

// `forms`: the entry's forms of "text", "summary", "data" and
// "encrypted_content".
void merge_detail(Json& entry, const Json& item, std::array<StreamPieceForm, 4>& forms) {
  for (const auto& [key, value] : item.items()) {
    if (key == "text" || key == "summary") {
      if (non_empty_string(&value)) {
        fold_member(entry, key.c_str(), value.get_ref<const std::string&>(), forms[key == "text" ? 0 : 1]);
      }
    } else if (key == "signature") {
      if (!value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty())) {
        entry[key] = value;
      }
    } else if ((key == "data" || key == "encrypted_content") && value.is_string()) {
      if (!value.get_ref<const std::string&>().empty()) {
        fold_member(entry, key.c_str(), value.get_ref<const std::string&>(), forms[key == "data" ? 2 : 3]);
      }
    } else if (!entry.contains(key) || entry[key].is_null()) {
      entry[key] = value;
    }
  }
}

}  // namespace

namespace {

using Reading = StreamPieceForm::Reading;

void close_form(StreamPieceForm& form, Reading reading) {
  form.reading = reading;
  form.last_piece = std::string();
  form.held = 0;
}

// A piece while the form is open. The gathered text is kept as deltas read
// it, the reading that holds unless the stream proves cumulative.
std::string fold_open_piece(std::string& gathered, std::string_view piece, StreamPieceForm& form) {
  // Before the first piece folded here the text so far is the first piece
  // (a reasoning entry starts out holding its first item's text).
  const std::string_view before = form.last_piece.empty() ? std::string_view(gathered) : form.last_piece;
  if (before.empty()) {
    gathered.append(piece);
    form.last_piece = std::string(piece);
    return std::string(piece);
  }
  const bool same = piece == before;
  const bool extends = !same && piece.size() > before.size() && piece.starts_with(before);
  const bool proven =
      extends && form.extensions + 1 >= CUMULATIVE_EVIDENCE_PIECES && before.size() >= CUMULATIVE_EVIDENCE_BYTES;
  gathered.append(piece);  // `before` may point into it: not read after this
  if (same) {
    if (form.last_piece.empty()) form.last_piece = std::string(piece);
    form.held += piece.size();
    if (form.held < HELD_BACK_LIMIT_BYTES) return {};
    std::string released = gathered.substr(gathered.size() - form.held);
    close_form(form, Reading::deltas);
    return released;
  }
  if (!extends) {
    std::string released = gathered.substr(gathered.size() - form.held - piece.size());
    close_form(form, Reading::deltas);
    return released;
  }
  ++form.extensions;
  form.held += piece.size();
  form.last_piece = std::string(piece);
  if (!proven) return {};
  // What was shown is the first piece, which the whole text starts with.
  const std::size_t shown = gathered.size() - form.held;
  gathered = std::move(form.last_piece);
  close_form(form, Reading::cumulative);
  return gathered.substr(shown);
}

}  // namespace

std::string fold_stream_piece(std::string& gathered, std::string_view piece, StreamPieceForm& form) {
  if (piece.empty()) return {};
  if (form.reading == Reading::open) return fold_open_piece(gathered, piece, form);
  const bool repeats_all = !gathered.empty() && piece.starts_with(gathered);
  const bool cumulative =
      repeats_all && (form.reading == Reading::cumulative || gathered.size() >= RESEND_EVIDENCE_BYTES);
  if (cumulative) {
    const std::string added(piece.substr(gathered.size()));
    gathered.append(added);
    return added;
  }
  gathered.append(piece);
  return std::string(piece);
}

std::string settle_stream_pieces(const std::string& gathered, StreamPieceForm& form) {
  if (form.reading != Reading::open) return {};
  std::string released = gathered.substr(gathered.size() - form.held);
  close_form(form, Reading::deltas);
  return released;
}

std::optional<std::string> reasoning_delta_text(const Json& delta) {
  for (const char* key : {"reasoning", "reasoning_content"}) {
    if (const Json* value = platform::find_member(delta, key); non_empty_string(value)) return value->get<std::string>();
  }
  const Json* details = platform::find_member(delta, "reasoning_details");
  if (details == nullptr || !details->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Json& item : *details) {
    std::optional<std::string> text;
    if (const Json* t = platform::find_member(item, "text"); non_empty_string(t)) {
      text = t->get<std::string>();
    } else if (const Json* s = platform::find_member(item, "summary"); non_empty_string(s)) {
      text = s->get<std::string>();
    }
    if (text && std::find(texts.begin(), texts.end(), *text) == texts.end()) texts.push_back(std::move(*text));
  }
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& text : texts) joined += text;
  return joined;
}

std::optional<std::pair<std::string, bool>> visible_speech_delta(std::string_view content,
                                                                 VisibleSpeechState& state) {
  scan_for_markup(content, state);
  std::string stripped;
  VisibleText visible{{}, content};
  if (state.may_hold_markup || open_tag_may_be_cut(content, state)) {
    visible = strip_unsettled(content, state, stripped);
  }
  const std::size_t shown = state.shown_len;
  const bool continues = visible.size() >= shown && visible.is_char_boundary(shown) &&
                         ((shown == 0 && state.shown_tail.empty()) || visible.ends_at_with(shown, state.shown_tail));
  std::optional<std::pair<std::string, bool>> out;
  if (!continues) {
    out = std::make_pair(visible.from(0), true);
  } else if (visible.size() > shown) {
    out = std::make_pair(visible.from(shown), false);
  }
  state.shown_len = visible.size();
  state.shown_tail = tail_of(visible);
  return out;
}

bool stream_delta_is_alive(const Json& delta) {
  if (non_empty_string(platform::find_member(delta, "content"))) return true;
  if (const Json* calls = platform::find_member(delta, "tool_calls"); calls && calls->is_array() && !calls->empty()) {
    return true;
  }
  for (const char* key : {"reasoning", "reasoning_content"}) {
    const Json* value = platform::find_member(delta, key);
    if (value != nullptr && (value->is_string() || value->is_array() || value->is_object()) && !value->empty() &&
        !(value->is_string() && value->get_ref<const std::string&>().empty())) {
      return true;
    }
  }
  const Json* details = platform::find_member(delta, "reasoning_details");
  return details != nullptr && details->is_array() && !details->empty();
}

std::optional<std::string> tool_arguments_delta_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_array() || value->is_object()) return platform::dump_compact(*value);
  if (non_empty_string(value)) return value->get<std::string>();
  return std::nullopt;
}

std::string assemble_tool_arguments(std::string& arguments, std::string_view piece) {
  if (piece.empty() || piece == arguments) return {};
  if (!arguments.empty() && piece.starts_with(arguments)) {
    const std::string added(piece.substr(arguments.size()));
    arguments.append(added);
    return added;
  }
  arguments.append(piece);
  return std::string(piece);
}

std::size_t ReasoningDetails::type_hash(const Json& entry) {
  const Json* type = platform::find_member(entry, "type");
  return type == nullptr ? ABSENT_TYPE_HASH : json_hash(*type);
}

ReasoningDetails::Keys ReasoningDetails::keys_of(const Json& entry) {
  return Keys{platform::get_u64(entry, "index"), type_hash(entry)};
}

void ReasoningDetails::index_entry(std::size_t pos) {
  const Keys& keys = keys_[pos];
  by_type_[keys.type].insert(pos);
  if (keys.index) by_index_type_[IndexTypeKey{*keys.index, keys.type}].insert(pos);
}

void ReasoningDetails::unindex_entry(std::size_t pos) {
  const Keys& keys = keys_[pos];
  by_type_[keys.type].erase(pos);
  if (keys.index) by_index_type_[IndexTypeKey{*keys.index, keys.type}].erase(pos);
}

Json* ReasoningDetails::find_entry(const Json& item) {
  if (const Json* id = platform::find_member(item, "id"); non_empty_string(id)) {
    const auto found = by_id_.find(id->get_ref<const std::string&>());
    return found == by_id_.end() ? nullptr : &list_[found->second];
  }
  const std::size_t type = type_hash(item);
  if (const auto index = platform::get_u64(item, "index")) {
    const auto bucket = by_index_type_.find(IndexTypeKey{*index, type});
    if (bucket == by_index_type_.end()) return nullptr;
    for (const std::size_t pos : bucket->second) {
      if (same_type(list_[pos], item)) return &list_[pos];
    }
    return nullptr;
  }
  const auto bucket = by_type_.find(type);
  if (bucket == by_type_.end()) return nullptr;
  for (auto pos = bucket->second.rbegin(); pos != bucket->second.rend(); ++pos) {
    if (same_type(list_[*pos], item)) return &list_[*pos];
  }
  return nullptr;
}

namespace {

// What one member of an entry holds: a string's length, another value as written.
std::size_t member_bytes(const Json* value) {
  if (value == nullptr) return 0;
  return value->is_string() ? value->get_ref<const std::string&>().size() : platform::dump_compact(*value).size();
}

// The members of `entry` that `item` names, as member_bytes counts them.
std::size_t named_members_bytes(const Json& entry, const Json& item) {
  std::size_t bytes = 0;
  for (const auto& [key, value] : item.items()) {
    if (const Json* held = platform::find_member(entry, key)) bytes += key.size() + member_bytes(held);
  }
  return bytes;
}

}  // namespace

void ReasoningDetails::accumulate(const Json& items) {
  if (!items.is_array()) return;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    Json* entry = find_entry(item);
    if (entry == nullptr) {
      const std::size_t pos = list_.size();
      held_bytes_ += ENTRY_BYTES + named_members_bytes(item, item);
      list_.push_back(item);
      keys_.push_back(keys_of(item));
      forms_.push_back(TextForms{});
      index_entry(pos);
      if (const Json* id = platform::find_member(item, "id"); id != nullptr && id->is_string()) {
        by_id_.try_emplace(id->get<std::string>(), pos);
      }
      continue;
    }
    if (!entry->is_object()) continue;
    // Merging fills only keys the entry lacks or holds as null, so an
    // entry's ids can change only then; an id string once set stays, and a
    // non-empty one is only ever set by appending.
    const auto fills = [&](const char* key) {
      const Json* had = platform::find_member(*entry, key);
      return (had == nullptr || had->is_null()) && platform::find_member(item, key) != nullptr;
    };
    const bool rekey = fills("index") || fills("type");
    const auto pos = static_cast<std::size_t>(entry - list_.data());
    if (rekey) unindex_entry(pos);
    // Only the members the item names can change.
    const std::size_t before = named_members_bytes(*entry, item);
    merge_detail(*entry, item, forms_[pos]);
    const std::size_t after = named_members_bytes(*entry, item);
    held_bytes_ = held_bytes_ + after - std::min(before, after);
    if (rekey) {
      keys_[pos] = keys_of(*entry);
      index_entry(pos);
    }
  }
}

void accumulate_reasoning_details(ReasoningDetails& details, const Json& items) { details.accumulate(items); }

bool stream_has_keepable_substance(std::string_view content, const ToolCallSlots& slots,
                                   std::string_view finish_reason) {
  for (const auto& slot : slots) {
    if (slot && (!platform::text::is_blank(slot->function.name) || !platform::text::is_blank(slot->function.arguments))) {
      return true;
    }
  }
  if (platform::text::is_blank(content)) return false;
  return finish_reason == "stop" || finish_reason == "length" || finish_reason == "end_turn";
}

ToolEntryOutcome assemble_tool_call_entry(ToolCallSlots& slots, const Json& entry) {
  const std::uint64_t index = platform::get_u64(entry, "index").value_or(0);
  if (index > MAX_TOOL_CALL_INDEX) return {};
  if (slots.size() <= index) slots.resize(index + 1);
  if (!slots[index]) slots[index] = ToolCall{};
  ToolCall& slot = *slots[index];

  if (const Json* id = platform::find_member(entry, "id"); non_empty_string(id)) slot.id = id->get<std::string>();
  if (!slot.thought_signature) {
    const Json* signature = pointer(entry, "/extra_content/google/thought_signature");
    if (!non_empty_string(signature)) signature = platform::find_member(entry, "thought_signature");
    if (non_empty_string(signature)) slot.thought_signature = signature->get<std::string>();
  }
  if (slot.function.name.empty()) {
    const Json* name = pointer(entry, "/function/name");
    if (!non_empty_string(name)) name = platform::find_member(entry, "name");
    if (non_empty_string(name)) slot.function.name = name->get<std::string>();
  }
  std::string added;
  if (auto piece = tool_arguments_delta_text(pointer(entry, "/function/arguments"))) {
    added = assemble_tool_arguments(slot.function.arguments, *piece);
  }
  if (platform::text::is_blank(slot.id) &&
      (!platform::text::is_blank(slot.function.name) || !platform::text::is_blank(slot.function.arguments))) {
    slot.id = "call_synth_" + std::to_string(index);
  }
  return ToolEntryOutcome{index, std::move(added)};
}

std::vector<ToolCall> collect_tool_calls(ToolCallSlots slots) {
  std::vector<ToolCall> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    ToolCall call = std::move(*slots[i]);
    call.function.name = std::string(platform::text::trim(call.function.name));
    if (call.function.name.empty() && platform::text::is_blank(call.function.arguments)) continue;
    if (platform::text::is_blank(call.id)) call.id = "call_synth_" + std::to_string(i);
    out.push_back(std::move(call));
  }
  return out;
}

void UnrunToolCalls::note(const Json& entry) {
  const auto index = platform::get_u64(entry, "index");
  if (!index || *index <= MAX_TOOL_CALL_INDEX) return;
  if (!seen_.contains(*index)) {
    if (seen_.size() >= MAX_COUNTED_UNRUN_CALLS) return;
    seen_.insert(*index);
    if (listed_.size() < MAX_LISTED_UNRUN_CALLS) listed_.emplace_back(*index, ToolCall{});
  }
  const auto found = std::find_if(listed_.begin(), listed_.end(), [&](const auto& item) { return item.first == *index; });
  if (found == listed_.end()) return;
  ToolCall& call = found->second;
  if (const Json* id = platform::find_member(entry, "id"); call.id.empty() && non_empty_string(id)) {
    call.id = id->get<std::string>();
  }
  if (call.function.name.empty()) {
    const Json* name = pointer(entry, "/function/name");
    if (!non_empty_string(name)) name = platform::find_member(entry, "name");
    if (non_empty_string(name)) call.function.name = name->get<std::string>();
  }
}

std::vector<ToolCall> UnrunToolCalls::listed() const {
  std::vector<std::pair<std::uint64_t, ToolCall>> sorted = listed_;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ToolCall> out;
  for (auto& [index, call] : sorted) {
    call.id = std::string(platform::text::trim(call.id));
    if (call.id.empty()) call.id = "call_synth_" + std::to_string(index);
    call.function.name = std::string(platform::text::trim(call.function.name));
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace llm
