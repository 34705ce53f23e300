/*
 * Carries values between JSON and nullable database columns, with std::optional standing for NULL
 * or a missing member. Text that does not parse becomes no value, not an error. The insert helpers
 * leave a key out when there is nothing to store, so rebuilt objects hold no null placeholders.
 */
#include "workspace_brain/json_columns.hpp"

#include <limits>

namespace workspace_brain {

std::optional<Json> json_column(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = platform::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<platform::OrderedJson> json_column(platform::SortedJsonReader& reader,
                                                 const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = reader.read(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string json_string(const Json& value) { return platform::dump_compact(value); }

std::optional<std::string> nullable_json_string(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return json_string(*value);
}

std::optional<std::string> string_field(const Json& value, std::string_view key) {
  return platform::get_string(value, key);
}

void insert_optional_bool(Json& object, std::string_view key, std::optional<bool> value) {
  // A present false is still written; only an absent value leaves the key out.
  if (value) object[std::string(key)] = *value;
}

void insert_optional_number(Json& object, std::string_view key, std::optional<std::int64_t> value) {
  if (value) object[std::string(key)] = *value;
}

void insert_optional_string(Json& object, std::string_view key, std::optional<std::string> value) {
  if (value) object[std::string(key)] = std::move(*value);
}

void insert_array_if_non_empty(Json& object, std::string_view key, std::vector<Json> values) {
  if (values.empty()) return;
  object[std::string(key)] = Json(std::move(values));
}

Json merge_json_objects(const Json& base, const Json& patch) {
  if (!base.is_object() || !patch.is_object()) return patch;
  Json merged = base;
  // Merging {"a":{"y":3}} into {"a":{"x":1},"b":2} gives {"a":{"y":3},"b":2}: "a" is replaced, not
  // merged. A null in the patch is stored as null and does not remove the key.
  for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

std::optional<std::int64_t> json_i64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned values are tested first, so that one above the signed maximum, such as
  // 9223372036854775808, gives nothing instead of turning negative in the cast.
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace workspace_brain
