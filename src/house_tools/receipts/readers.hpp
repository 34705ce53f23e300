#pragma once

// The lenient readers and argument shapers every receipt and confirmation of
// the house tool wire shares. Pure functions of JSON values and texts: none
// fails, and a missing key or a value of another JSON type reads as empty,
// false or 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::receipts {

// The elements of the array at `key`; empty when absent or not an array.
std::vector<platform::Json> array_field(const platform::Json& object, std::string_view key);

// The string elements of the array at `key`, trimmed, blanks and non-strings
// dropped, in order.
std::vector<std::string> string_list(const platform::Json& object, std::string_view key);

// The trimmed string at `key`; "" when absent or not a string.
std::string str_field(const platform::Json& object, std::string_view key);

// The trimmed text, cut to `limit` characters (code points, never a split
// character) of which the last is "…" when it was longer.
std::string truncate_tip(std::string_view text, std::size_t limit);

// Compact JSON text of a call's arguments: arrays and objects as themselves,
// null as "{}", anything else wrapped as {"value": ...} (strings unparsed).
std::string json_arg_object(const platform::Json& value);

// One completed file change, with CR LF line ends made LF.
struct NormalizedChange {
  std::string kind;
  std::string path;
  std::string old_content;
  std::string new_content;
  bool complete_file = false;
  std::int64_t content_bytes = 0;
};

// None for a change that says nothing, and for a create without a path or
// without a positive byte count.
std::optional<NormalizedChange> normalize_change(const platform::Json& change);

// The edits of a mutation call, from a list, a single edit object with a
// path, or a JSON text of either; none when nothing usable is there.
std::optional<std::vector<platform::Json>> coerce_edits_list(const platform::Json& value);

// Sets "path" in `target` from the arguments, else from the first completed
// change that names one.
void insert_mutation_path(platform::Json& target, const platform::Json& arguments, const platform::Json& result);

// Sets "prepend_or_append" (for the prepend-or-append tool) and "occurrence"
// in `target` when the arguments carry them.
void insert_mutation_call_identity_fields(platform::Json& target, std::string_view tool_name,
                                          const platform::Json& arguments);

// "append" or "prepend" from a word in any ASCII case, or the first element
// of an array that gives one.
// In this header for its table of cases.
std::optional<std::string> prepend_or_append_side_from_value(const platform::Json& value);

// Copies the trimmed, non-empty released read paths of the arguments.
void insert_previous_file_reads_no_longer_needed(platform::Json& target, const platform::Json& arguments);

// "T:p3" names the third action of provider call T; gives T. Only the last
// ":p" with digits after it is stripped; the id is always trimmed.
std::string transport_id_from_expanded_tool_id(std::string_view id);

// A signed 64-bit integer held by a JSON number that is whole and fits.
std::optional<std::int64_t> whole_i64(const platform::Json& value);

}  // namespace house_tools::receipts
