/*
 * Reads one streamed JSON event in a single forward pass with simdjson's on-demand parser and
 * collects its plain fields without building a tree. Control goes down from the top object through
 * the choices, the first choice, its delta and the tool calls to each call's function, one reader
 * for each level. A false from any level gives up the whole event, and the caller gets nothing
 * rather than a part. Members that are not wanted are still walked to their end, because the
 * parser checks a value only when it is read. The texts handed out are views into the reader's own
 * buffers, which the next read overwrites.
 */
#include "llm/stream_event_fields.hpp"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <utility>

namespace llm {

namespace od = simdjson::ondemand;

// Kept from one read to the next so that the buffers are reused. The parser's own buffer holds the
// unescaped strings that the event's views point to, so neither member may be touched while an
// event is in use.
struct StreamEventReader::State {
  od::parser parser;
  // The event's text with simdjson's padding after it. The parser reads it lazily, so it must stay
  // unchanged until the document has been read through.
  std::string padded;
};

namespace {

// Deeper documents are left to the tree parser and its own depth limit.
constexpr int MAX_DEPTH = 64;

// Reads a value to its end, so that a document read field by field is
// checked whole, as the tree parser checks it.
bool walk(od::value& value, int depth) {
  // The depth is that of the value itself, the top object being 0: a value at depth 64 is read,
  // one at 65 gives up the event.
  if (depth > MAX_DEPTH) return false;
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
        std::string_view key;
        // The key is not used, but unescaping it finds a bad escape in it.
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
        if (!walk(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto entry : array) {
        od::value element;
        if (std::move(entry).get(element) != simdjson::SUCCESS) return false;
        if (!walk(element, depth + 1)) return false;
      }
      return true;
    }
    // The type is told from a value's first character alone, so scalars are parsed as well: a word
    // such as nulx has the type null and fails only when it is read.
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool null = false;
      return value.is_null().get(null) == simdjson::SUCCESS && null;
    }
  }
  // Reached by a type that none of the cases names; it is refused, not skipped.
  return false;
}

// A text where the tree path reads one; a null or another type is read
// through and counts as absent, as the tree path's string lookup has it.
bool text_or_absent(od::value& value, std::optional<std::string_view>& out, int depth) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  // The output stays unset here, which is how absent is told from an empty string; the walk only
  // checks the value.
  if (type != od::json_type::string) return walk(value, depth);
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  out = text;
  return true;
}

// A reasoning text: a string or null; other types change what counts as a
// live delta and are left to the tree path.
bool reasoning_text(od::value& value, std::optional<std::string_view>& out) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  // A null has nothing nested in it, so the depth passed does not matter.
  if (type == od::json_type::null) return walk(value, 0);
  if (type != od::json_type::string) return false;
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  out = text;
  return true;
}

// Each key read is taken once; a second one is left to the tree path.
bool first_time(std::uint32_t& seen, std::uint32_t bit) {
  // Each key of an object has its own bit. In a delta, content (1) and reasoning_content (4) make
  // seen 5: a second content finds 5 & 1 set and is refused, while tool_calls finds 5 & 8 clear
  // and makes it 13. Callers test this before they read the value, so a repeat cannot overwrite
  // the first.
  if ((seen & bit) != 0) return false;
  seen |= bit;
  return true;
}

// A tool call's number as the tree path reads it: a non-negative integer, or
// absent when the member is not a number. Negative and fractional numbers
// are left to the tree path.
bool read_index(od::value& value, std::optional<std::uint64_t>& out, int depth) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type != od::json_type::number) return walk(value, depth);
  od::number number;
  if (value.get_number().get(number) != simdjson::SUCCESS) return false;
  // simdjson calls a whole number unsigned only from 2^63 up. An ordinary index such as 3 is a
  // signed one and is taken by the branch below, so both are needed.
  if (number.is_uint64()) {
    out = number.get_uint64();
    return true;
  }
  if (number.is_int64() && number.get_int64() >= 0) {
    out = static_cast<std::uint64_t>(number.get_int64());
    return true;
  }
  return false;
}

// Fills the name and arguments of a piece its caller owns. Anything but an object, null included,
// gives up the event.
bool read_function(od::value& value, PlainToolCallPiece& piece) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::object) return false;
  od::object function;
  if (value.get_object().get(function) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  for (auto entry : function) {
    od::field field;
    if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    bool read = false;
    if (key == "name") {
      read = first_time(seen, 1) && text_or_absent(field.value(), piece.name, 7);
    } else if (key == "arguments") {
      // Arguments sent as an object or array are written out again as text
      // by the tree path.
      od::value& arguments = field.value();
      od::json_type kind;
      // Asking for the type does not use up the value, so text_or_absent can still read it. A
      // null, number or boolean passes the test and counts as absent.
      read = first_time(seen, 2) && arguments.type().get(kind) == simdjson::SUCCESS &&
             kind != od::json_type::object && kind != od::json_type::array &&
             text_or_absent(arguments, piece.arguments, 7);
    } else {
      // Depth 7 counts the levels above: choices 1, choice 2, delta 3, tool_calls 4, call 5,
      // function 6, and then this member.
      read = walk(field.value(), 7);
    }
    if (!read) return false;
  }
  return true;
}

// Reads one call into a piece that starts out empty, so members that are missing stay absent. The
// members may come in any order.
bool read_tool_call(od::value& value, PlainToolCallPiece& piece) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::object) return false;
  od::object call;
  if (value.get_object().get(call) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  for (auto entry : call) {
    od::field field;
    if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    bool read = false;
    if (key == "index") {
      read = first_time(seen, 1) && read_index(field.value(), piece.index, 6);
    } else if (key == "id") {
      read = first_time(seen, 2) && text_or_absent(field.value(), piece.id, 6);
    } else if (key == "function") {
      read = first_time(seen, 4) && read_function(field.value(), piece);
    } else if (key == "name" || key == "thought_signature" || key == "extra_content") {
      // Refused whatever the value, even null: the piece has no field for these, and skipping them
      // would lose them silently.
      read = false;
    } else {
      read = walk(field.value(), 6);
    }
    if (!read) return false;
  }
  return true;
}

bool read_tool_calls(od::value& value, PlainStreamEvent& event) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::array) return false;
  od::array calls;
  if (value.get_array().get(calls) != simdjson::SUCCESS) return false;
  for (auto entry : calls) {
    od::value element;
    if (std::move(entry).get(element) != simdjson::SUCCESS) return false;
    PlainToolCallPiece piece;
    if (!read_tool_call(element, piece)) return false;
    // Pieces keep the order of the array. Those added before a later call is refused do no harm,
    // as the whole event is then dropped.
    event.tool_calls.push_back(piece);
  }
  return true;
}

bool read_delta(od::value& value, PlainStreamEvent& event) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::object) return false;
  od::object delta;
  if (value.get_object().get(delta) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  for (auto entry : delta) {
    od::field field;
    if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    bool read = false;
    if (key == "content") {
      read = first_time(seen, 1) && text_or_absent(field.value(), event.content, 3);
    } else if (key == "reasoning") {
      read = first_time(seen, 2) && reasoning_text(field.value(), event.reasoning);
    } else if (key == "reasoning_content") {
      read = first_time(seen, 4) && reasoning_text(field.value(), event.reasoning_content);
    } else if (key == "tool_calls") {
      read = first_time(seen, 8) && read_tool_calls(field.value(), event);
    } else if (key == "reasoning_details") {
      read = false;
    } else {
      read = walk(field.value(), 3);
    }
    if (!read) return false;
  }
  // Set only after the whole object has been read, and for an empty delta too, so the flag means
  // that a delta was there, not that it held text.
  event.has_delta = true;
  return true;
}

// Used for the first choice alone. A choice with no delta is accepted and leaves has_delta false;
// a delta that is null is not an object and gives up the event.
bool read_choice(od::value& value, PlainStreamEvent& event) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::object) return false;
  od::object choice;
  if (value.get_object().get(choice) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  for (auto entry : choice) {
    od::field field;
    if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    bool read = false;
    if (key == "finish_reason") {
      read = first_time(seen, 1) && text_or_absent(field.value(), event.finish_reason, 3);
    } else if (key == "delta") {
      read = first_time(seen, 2) && read_delta(field.value(), event);
    } else {
      read = walk(field.value(), 3);
    }
    if (!read) return false;
  }
  event.has_choice = true;
  return true;
}

bool read_choices(od::value& value, PlainStreamEvent& event) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  // A value that is no array, such as null, is checked and passed over, and has_choice stays false
  // as it does for an empty array.
  if (type != od::json_type::array) return walk(value, 1);
  od::array choices;
  if (value.get_array().get(choices) != simdjson::SUCCESS) return false;
  bool first = true;
  for (auto entry : choices) {
    od::value element;
    if (std::move(entry).get(element) != simdjson::SUCCESS) return false;
    // Only the first choice gives fields; the later ones are walked so that broken JSON in them
    // still gives up the event.
    if (!(first ? read_choice(element, event) : walk(element, 2))) return false;
    first = false;
  }
  return true;
}

}  // namespace

StreamEventReader::StreamEventReader() : state_(std::make_unique<State>()) {}
// Defaulted here and not in the header, because unique_ptr needs the full State to destroy it.
StreamEventReader::~StreamEventReader() = default;
// Moving hands over the State pointer and not the buffers, so views from the last read stay valid.
// The reader moved from has no State and must be assigned a new one before it reads again.
StreamEventReader::StreamEventReader(StreamEventReader&&) noexcept = default;
StreamEventReader& StreamEventReader::operator=(StreamEventReader&&) noexcept = default;

std::optional<PlainStreamEvent> StreamEventReader::read(std::string_view payload) {
  if (payload.find('\0') != std::string_view::npos) return std::nullopt;
  std::string& padded = state_->padded;
  padded.assign(payload);
  // simdjson may read past the end of the text by up to this many bytes. The call below therefore
  // gets the payload's size as the length and the padded size as the room it may touch.
  padded.append(simdjson::SIMDJSON_PADDING, ' ');
  od::document document;
  if (state_->parser.iterate(padded.data(), payload.size(), padded.size()).get(document) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  od::object top;
  if (document.get_object().get(top) != simdjson::SUCCESS) return std::nullopt;
  PlainStreamEvent event;
  std::uint32_t seen = 0;
  for (auto entry : top) {
    od::field field;
    if (std::move(entry).get(field) != simdjson::SUCCESS) return std::nullopt;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return std::nullopt;
    bool read = false;
    if (key == "error" || key == "usage") {
      // Nothing of the value is read, since the caller reads the whole event again as a tree.
      read = false;
    } else if (key == "model") {
      read = first_time(seen, 1) && text_or_absent(field.value(), event.model, 1);
    } else if (key == "choices") {
      read = first_time(seen, 2) && read_choices(field.value(), event);
    } else {
      read = walk(field.value(), 1);
    }
    if (!read) return std::nullopt;
  }
  // Anything after the object is still to be read: the text is no one value.
  const char* rest = nullptr;
  // Success means refusal here: the call gives an error once the document is used up, and a
  // position while something is left, as with the 1 in {} 1.
  if (document.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;
  return event;
}

}  // namespace llm
