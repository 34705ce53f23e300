#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/sorted_json_reader.hpp"
#include "platform/text/trim.hpp"

namespace workspace_brain {

using platform::Json;

// A `_json` column's text read back. NULL and text that is not exactly one
// JSON value both mean "no value"; the text "null" is a present JSON null.
std::optional<Json> json_column(const std::optional<std::string>& text);
// The same read into ordered JSON whose keys ascend at every depth.
std::optional<platform::OrderedJson> json_column(platform::SortedJsonReader& reader,
                                                 const std::optional<std::string>& text);

// Compact JSON text as stored in `_json` columns.
std::string json_string(const Json& value);
// Absent or JSON null gives SQL NULL.
std::optional<std::string> nullable_json_string(const Json* value);

// The member as a copy when it is a JSON string (not trimmed); else nothing.
std::optional<std::string> string_field(const Json& value, std::string_view key);

// The member text trimmed, when it is a string that is not blank.
template <class BasicJson>
std::optional<std::string> trimmed_text_field(const BasicJson& value, std::string_view key) {
  const BasicJson* member = platform::find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view trimmed = platform::text::trim(member->template get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void insert_optional_bool(Json& object, std::string_view key, std::optional<bool> value);
void insert_optional_number(Json& object, std::string_view key, std::optional<std::int64_t> value);
void insert_optional_string(Json& object, std::string_view key, std::optional<std::string> value);
void insert_array_if_non_empty(Json& object, std::string_view key, std::vector<Json> values);

// A shallow merge: members of the patch replace the base's whole; when either
// side is not an object the patch wins outright.
Json merge_json_objects(const Json& base, const Json& patch);

// A JSON integer that fits a signed 64-bit value; floats never count.
std::optional<std::int64_t> json_i64(const Json* value);

}  // namespace workspace_brain
