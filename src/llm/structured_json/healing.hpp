#pragma once

// Turns what a model returned for a structured answer into a record, even
// when the JSON came wrapped in a code fence, after a <think> block, behind a
// byte order mark, inside a quoted string or in the middle of prose.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/text/trim.hpp"

namespace llm::structured_json {

// Cleans the text: white space, leading invisible marks, one surrounding code
// fence (with an optional "json"/"JSON" tag), and a leading <think> block.
std::string heal_structured_json_text(std::string_view text);

// The first JSON object or array in the text, read from its first "{" or "["
// and ignoring whatever follows. Only that first bracket is tried.
std::optional<platform::Json> first_json_value(std::string_view text);

// Byte position of `needle` in `lowered_text`. Callers lower-case both sides
// in ASCII to search without regard to case.
// In this header for its table of cases.
std::optional<std::size_t> find_ignore_case(std::string_view lowered_text, std::string_view needle);

// Reads a T from a model's answer, trying in turn: the healed text as it
// stands; the content of a JSON string that quotes the answer; the first JSON
// value in the text. The error is the JSON reader's message.
//
// T is read with platform::json_record (a record with a json_reader(), a
// plain value type, or platform::Json).
template <class T>
platform::Result<T> parse_healed_structured_json(std::string_view text) {
  namespace record = platform::json_record;
  const std::string healed = heal_structured_json_text(text);

  auto direct = record::read_text_as<T>(healed);
  if (direct) return direct;

  if (auto any = record::read_text_as<platform::Json>(healed); any && any->is_string()) {
    const auto& quoted = any->template get_ref<const std::string&>();
    const std::string_view inner = platform::text::trim(quoted);
    if (auto unquoted = record::read_text_as<T>(inner)) return unquoted;
    if (auto value = first_json_value(inner)) return record::read_as<T>(*value);
  }

  if (auto value = first_json_value(healed)) return record::read_as<T>(*value);
  return direct;
}

}  // namespace llm::structured_json
