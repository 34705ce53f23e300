#pragma once

// Every fixed text of the record reader, in one place. They follow the
// wording of serde/serde_json, which callers copy into their replies.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::json_record::texts {

// Expected-forms for values that are not numbers or records.
inline constexpr std::string_view EXPECTED_STRING = "a string";
inline constexpr std::string_view EXPECTED_BOOLEAN = "a boolean";
inline constexpr std::string_view EXPECTED_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECTED_MAP = "a map";
// An array read as a record (from a parsed value) with more items than fields.
inline constexpr std::string_view EXPECTED_FEWER_ELEMENTS = "fewer elements in array";

// "struct Req" and "struct Req with 3 elements" ("1 element").
std::string expected_struct(std::string_view name);
std::string expected_struct_elements(std::string_view name, std::size_t field_count);

// The "unexpected" half: what the input held.
inline constexpr std::string_view UNEXPECTED_NULL = "null";
inline constexpr std::string_view UNEXPECTED_SEQUENCE = "sequence";
inline constexpr std::string_view UNEXPECTED_MAP = "map";
std::string unexpected_bool(bool value);             // boolean `true`
std::string unexpected_signed(std::int64_t value);   // integer `-5`
std::string unexpected_unsigned(std::uint64_t value);  // integer `5`
std::string unexpected_float(double value);          // floating point `1.5`
// string "abc"; past QUOTED_STRING_MAX_CHARS characters the quote stops
// with an ellipsis: string "sk-or-v1-a…".
std::string unexpected_string(std::string_view value);

// A value typed into the wrong place may be a pasted API key, and a refusal
// travels on into replies and logs: errors quote no more than this many
// characters of a string. Enough to recognise a mistyped word ("openrouter")
// while leaving a key's secret part out.
inline constexpr std::size_t QUOTED_STRING_MAX_CHARS = 10;

// The "unexpected" half for a field the record marks secret: only the kind of
// value is named ("string (value hidden)"), never any of the value.
std::string unexpected_hidden(std::string_view kind);
inline constexpr std::string_view KIND_STRING = "string";
inline constexpr std::string_view KIND_INTEGER = "integer";
inline constexpr std::string_view KIND_FLOATING_POINT = "floating point";

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string> expected);
// The name is quoted as a string value is: cut after QUOTED_STRING_MAX_CHARS.
std::string unknown_variant(std::string_view name, std::span<const std::string> expected);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// Syntax errors of the text reader.
inline constexpr std::string_view EOF_WHILE_PARSING_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_WHILE_PARSING_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_WHILE_PARSING_STRING = "EOF while parsing a string";
inline constexpr std::string_view EOF_WHILE_PARSING_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_UNICODE_CODE_POINT = "invalid unicode code point";
inline constexpr std::string_view CONTROL_CHARACTER_IN_STRING =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view KEY_MUST_BE_A_STRING = "key must be a string";
inline constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view RECURSION_LIMIT_EXCEEDED = "recursion limit exceeded";

// "<message> at line L column C" for an error found while reading a text.
// `index` counts the bytes read so far; the column is the byte column of the
// last of them (1-based), 0 right after a line feed.
std::string at_position(std::string_view message, std::string_view text, std::size_t index);

}  // namespace platform::json_record::texts
