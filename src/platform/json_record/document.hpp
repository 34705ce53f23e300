#pragma once

// The tree the record reader walks. Read from a JSON text it keeps what a
// parsed Json loses: members in text order, repeated keys, and the byte
// offsets that error positions are computed from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::json_record {

// Nesting deeper than this is refused ("recursion limit exceeded"), which
// keeps a hostile input from exhausting the stack of any recursive walk.
inline constexpr int RECURSION_LIMIT = 128;

struct Member;

struct Node {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    signed_integer,    // from a text: always negative
    unsigned_integer,
    floating,
    string,
    array,
    object,
  };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t signed_integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<Node> items;      // array
  std::vector<Member> members;  // object, in text order, repeats kept
  // Byte offsets into the text: the first byte of the value and one past its
  // last. Zero when the node came from a parsed Json.
  std::size_t start = 0;
  std::size_t end = 0;

  bool is_container() const { return kind == Kind::array || kind == Kind::object; }
};

struct Member {
  std::string key;
  // Offset just past the key's closing quote and the white space after it.
  std::size_t key_end = 0;
  Node value;
};

// Parses the first JSON value of `text` after leading white space; the rest
// of the text is not looked at. Syntax errors carry " at line L column C".
Result<Node> parse_first_node(std::string_view text);

// Fails with "trailing characters at line L column C" unless only white
// space follows offset `end`.
Result<void> expect_only_white_space_after(std::string_view text, std::size_t end);

// A Json as a tree without offsets; objects come in key order. Fails with
// "recursion limit exceeded" when nested deeper than RECURSION_LIMIT.
Result<Node> node_from_json(const Json& value);

// Back to a Json; a repeated key keeps its last value.
Json node_to_json(const Node& node);

}  // namespace platform::json_record
