#pragma once

// How the program writes and loosely reads JSON. Typed input records go
// through platform/json_record instead, which words its refusals exactly.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace platform {

// Objects serialise with their keys in ascending byte order whatever the
// order they were filled in; a repeated key keeps the later value.
using Json = nlohmann::json;

// For records whose keys must come out in the order they were declared.
using OrderedJson = nlohmann::ordered_json;

// One line, no spaces, UTF-8 written as UTF-8. Invalid UTF-8 inside a string
// becomes U+FFFD instead of throwing, so a stray byte from a process or a
// file can never turn a reply into a failure.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Two-space indent, same string policy; the form of state files on disk.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// Parses one whole JSON document (white space around it allowed, nothing
// else). Never throws; the error is the parser's own sentence, e.g.
// "parse error at line 1, column 2: syntax error while parsing value - ...".
// Nesting as deep as json_record::RECURSION_LIMIT is refused with the record
// reader's own text ("recursion limit exceeded at line 1 column 128"), and a
// NUL byte anywhere is refused rather than taken for the end of the text.
Result<Json> parse_json(std::string_view text);

// Reads the first JSON value of `text` (after leading white space) and
// ignores whatever follows it, such as prose after a model's JSON answer.
// `second` is the number of bytes consumed, leading white space included:
// for "{\"a\":1} and more" it is 7. Errors read like the record reader's
// syntax errors ("EOF while parsing an object at line 1 column 6").
Result<std::pair<Json, std::size_t>> parse_first_value(std::string_view text);

// Small tolerant getters for loosely shaped input. A missing key, a value
// that is not an object, and a member of the wrong type all give nullopt.
// Integers must be whole JSON numbers that fit; get_f64 takes any number.
template <class BasicJson>
const BasicJson* find_member(const BasicJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <class BasicJson>
std::optional<std::string> get_string(const BasicJson& object, std::string_view key) {
  const BasicJson* member = find_member(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->template get<std::string>();
}

template <class BasicJson>
std::optional<bool> get_bool(const BasicJson& object, std::string_view key) {
  const BasicJson* member = find_member(object, key);
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->template get<bool>();
}

template <class BasicJson>
std::optional<std::int64_t> get_i64(const BasicJson& object, std::string_view key) {
  const BasicJson* member = find_member(object, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    auto value = member->template get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->template get<std::int64_t>();
  return std::nullopt;
}

template <class BasicJson>
std::optional<std::uint64_t> get_u64(const BasicJson& object, std::string_view key) {
  const BasicJson* member = find_member(object, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) return member->template get<std::uint64_t>();
  if (member->is_number_integer()) {
    auto value = member->template get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

template <class BasicJson>
std::optional<double> get_f64(const BasicJson& object, std::string_view key) {
  const BasicJson* member = find_member(object, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->template get<double>();
}

}  // namespace platform
