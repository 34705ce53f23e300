/*
 * Reads loosely shaped JSON of tool calls into trimmed strings, lists, integers and normalized
 * changes, and writes chosen call fields back into a caller's object. The small readers look up a
 * key, check the JSON type and return a copy, so what they give stays valid after the source
 * document is gone; the larger functions build on them. The insert functions set a key when there
 * is a value for it and otherwise leave the target as it was. No state is kept between calls.
 */
#include "house_tools/receipts/readers.hpp"

#include "platform/text/text.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

// Untrimmed on purpose, unlike str_field: it reads file contents, where leading and trailing
// whitespace is part of the text.
std::string raw_string(const Json& object, std::string_view key) {
  return platform::get_string(object, key).value_or("");
}

constexpr std::string_view ELLIPSIS = "\u2026";

}  // namespace

std::optional<std::int64_t> whole_i64(const Json& value) {
  // The unsigned case must come first, since is_number_integer is also true for unsigned numbers
  // and reading 9223372036854775808 as signed would turn it negative. A floating-point number
  // gives none, even 3.0.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::vector<Json> array_field(const Json& object, std::string_view key) {
  const Json* member = platform::find_member(object, key);
  if (member == nullptr || !member->is_array()) return {};
  return std::vector<Json>(member->begin(), member->end());
}

std::vector<std::string> string_list(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* member = platform::find_member(object, key);
  if (member == nullptr || !member->is_array()) return out;
  for (const Json& element : *member) {
    if (!element.is_string()) continue;
    const std::string_view trimmed = platform::text::trim(element.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string str_field(const Json& object, std::string_view key) {
  const Json* member = platform::find_member(object, key);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(platform::text::trim(member->get_ref<const std::string&>()));
}

std::string truncate_tip(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = platform::text::trim(text);
  if (platform::text::count_chars(trimmed) <= limit) return std::string(trimmed);
  // Keeps `limit - 1` below from wrapping around; with limit 0 a non-empty text becomes the bare
  // ellipsis. With limit 5, "abcdefgh" becomes "abcd…", five characters in all.
  if (limit == 0) return std::string(ELLIPSIS);
  std::string out(platform::text::take_chars(trimmed, limit - 1));
  out += ELLIPSIS;
  return out;
}

std::string json_arg_object(const Json& value) {
  if (value.is_array() || value.is_object()) return platform::dump_compact(value);
  if (value.is_null()) return "{}";
  return platform::dump_compact(Json{{"value", value}});
}

std::optional<NormalizedChange> normalize_change(const Json& change) {
  NormalizedChange out;
  out.path = str_field(change, "path");
  out.old_content = platform::text::crlf_to_lf(raw_string(change, "old_content"));
  out.new_content = platform::text::crlf_to_lf(raw_string(change, "new_content"));
  std::optional<std::int64_t> bytes;
  if (const Json* member = platform::find_member(change, "content_bytes")) bytes = whole_i64(*member);
  // The fallback is for a missing or non-integer content_bytes. A content_bytes of 0 counts as
  // given, so bytes_written is not consulted then.
  if (!bytes) {
    if (const Json* member = platform::find_member(change, "bytes_written")) bytes = whole_i64(*member);
  }
  out.content_bytes = bytes.value_or(0);
  // A path, a positive byte count or new content is enough to go on; old content by itself is not.
  if (out.path.empty() && out.content_bytes <= 0 && out.new_content.empty()) return std::nullopt;
  out.kind = str_field(change, "kind");
  // An unnamed kind is inferred from the old content: none means a create, so {path: "a.txt",
  // content_bytes: 12} becomes a create of 12 bytes. This has to precede the next check, which
  // then holds inferred creates to the same rule as named ones.
  if (out.kind.empty()) out.kind = out.old_content.empty() ? "create" : "edit";
  if (out.kind == "create" && (out.path.empty() || out.content_bytes <= 0)) return std::nullopt;
  out.complete_file = platform::get_bool(change, "complete_file").value_or(false);
  return out;
}

std::optional<std::vector<Json>> coerce_edits_list(const Json& value) {
  if (value.is_string()) {
    const std::string_view trimmed = platform::text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    auto parsed = platform::parse_json(trimmed);
    if (!parsed) return std::nullopt;
    // Runs the parsed value through the same rules, so a JSON text that itself holds a JSON text
    // is unwrapped again. The recursion ends because the inner text is shorter than the one it was
    // quoted in.
    return coerce_edits_list(*parsed);
  }
  if (value.is_array()) {
    if (value.empty()) return std::nullopt;
    // Elements are passed on unchecked; a caller cannot assume that each is an object or has a
    // path, though a lone edit object must have one.
    return std::vector<Json>(value.begin(), value.end());
  }
  if (value.is_object()) {
    if (str_field(value, "path").empty()) return std::nullopt;
    return std::vector<Json>{value};
  }
  return std::nullopt;
}

void insert_mutation_path(Json& target, const Json& arguments, const Json& result) {
  std::string path = str_field(arguments, "path");
  if (path.empty()) {
    for (const Json& change : array_field(result, "completedChanges")) {
      path = str_field(change, "path");
      if (!path.empty()) break;
    }
  }
  if (!path.empty()) target["path"] = path;
}

void insert_mutation_call_identity_fields(Json& target, std::string_view tool_name, const Json& arguments) {
  if (platform::text::trim(tool_name) == "files_prepend_or_append_to_exact_match_text") {
    if (const Json* side = platform::find_member(arguments, "prepend_or_append")) {
      if (auto word = prepend_or_append_side_from_value(*side)) target["prepend_or_append"] = *word;
    }
  }
  // Copied with whatever JSON type it has, number or word; an explicit null is treated like a
  // missing key.
  if (const Json* occurrence = platform::find_member(arguments, "occurrence"); occurrence && !occurrence->is_null()) {
    target["occurrence"] = *occurrence;
  }
}

std::optional<std::string> prepend_or_append_side_from_value(const Json& value) {
  if (value.is_string()) {
    const std::string word = platform::text::ascii_lower(platform::text::trim(value.get_ref<const std::string&>()));
    if (word == "append" || word == "prepend") return word;
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const Json& element : value) {
      // Searches depth first and skips elements that give no side, so ["x", ["Append"]] gives
      // "append".
      if (auto side = prepend_or_append_side_from_value(element)) return side;
    }
  }
  return std::nullopt;
}

void insert_previous_file_reads_no_longer_needed(Json& target, const Json& arguments) {
  std::vector<std::string> released = string_list(arguments, "previous_file_reads_no_longer_needed");
  if (!released.empty()) target["previous_file_reads_no_longer_needed"] = released;
}

std::string transport_id_from_expanded_tool_id(std::string_view id) {
  const std::string_view trimmed = platform::text::trim(id);
  // Searching from the end strips one suffix at most: "a:p1:p2" gives "a:p1". A mark at position 0
  // is left alone, as ":p3" would otherwise become an empty id.
  const std::size_t mark = trimmed.rfind(":p");
  if (mark == std::string_view::npos || mark == 0) return std::string(trimmed);
  const std::string_view digits = trimmed.substr(mark + 2);
  if (digits.empty()) return std::string(trimmed);
  for (char c : digits) {
    // One non-digit after the last mark keeps the whole id, even when an earlier mark has digits:
    // "T:p1:px" stays as it is.
    if (c < '0' || c > '9') return std::string(trimmed);
  }
  return std::string(trimmed.substr(0, mark));
}

}  // namespace house_tools::receipts
