/*
 * Reads JSON text into a tree of nodes that remember their byte offsets, and converts such trees
 * to and from Json. The parser moves one cursor forward through the text, calling itself for
 * nested values, and the first error ends the whole read. Reported positions come from that
 * cursor, so whether a byte is consumed before or after its check decides the column in the
 * message. Reading stops right after the first value; a caller that wants nothing else in the text
 * passes the node's end to expect_only_white_space_after.
 */
#include "platform/json_record/document.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/json_record/texts.hpp"
#include "platform/text/utf8.hpp"

namespace platform::json_record {

namespace {

using platform::text::append_utf8;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// The magnitude of INT64_MIN, one more than INT64_MAX can hold.
constexpr std::uint64_t I64_MIN_MAGNITUDE = std::uint64_t{1} << 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// A recursive-descent reader that words and places its errors the way
// serde_json does: `error` points at the last byte read, `peek_error` at the
// byte that could not be accepted.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Each branch leaves the cursor just past the value, which becomes node.end. What follows is not
  // examined: "nullx" yields null here, and the x is left for whoever reads on.
  Result<Node> parse_value() {
    auto peek = skip_white_space();
    if (!peek) return peek_error(texts::EOF_WHILE_PARSING_VALUE);
    Node node;
    // Taken after the white space, so it is the offset of the value's first byte;
    // Context::invalid_type points there for arrays and objects.
    node.start = index_;
    Result<void> parsed;
    switch (*peek) {
      case 'n':
        ++index_;
        parsed = parse_ident("ull");
        node.kind = Node::Kind::null;
        break;
      case 't':
        ++index_;
        parsed = parse_ident("rue");
        node.kind = Node::Kind::boolean;
        node.boolean = true;
        break;
      case 'f':
        ++index_;
        parsed = parse_ident("alse");
        // node.boolean is not assigned, so its default has to be false.
        node.kind = Node::Kind::boolean;
        break;
      case '"':
        ++index_;
        node.kind = Node::Kind::string;
        parsed = parse_string(node.string);
        break;
      case '[':
      case '{':
        // Counting down before the test refuses the bracket that opens level RECURSION_LIMIT
        // itself: with a limit of 3, two nested arrays pass and the third does not. The bracket is
        // still unread, hence peek_error. The count is given back after the container closes, so
        // siblings do not add up.
        if (--remaining_depth_ == 0) return peek_error(texts::RECURSION_LIMIT_EXCEEDED);
        ++index_;
        parsed = *peek == '[' ? parse_array_rest(node) : parse_object_rest(node);
        ++remaining_depth_;
        break;
      default:
        if (*peek == '-' || is_digit(*peek)) {
          parsed = parse_number(node);
        } else {
          return peek_error(texts::EXPECTED_VALUE);
        }
    }
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    node.end = index_;
    return node;
  }

  std::size_t index() const { return index_; }

  // For bytes already consumed: in "nulx" the x is read before it is compared, so the index is 4,
  // the column of the x.
  std::unexpected<std::string> error(std::string_view code) const {
    return std::unexpected(texts::at_position(code, text_, index_));
  }

  // For a byte only looked at: in "[1 2]" the cursor stands at offset 3, before the 2, and the
  // index becomes 4. At the end of the text the index is one more than the text's size, which
  // at_position has to accept.
  std::unexpected<std::string> peek_error(std::string_view code) const {
    return std::unexpected(texts::at_position(code, text_, index_ + 1));
  }

  // Leaves the cursor on the byte it returns; nullopt means the text has ended.
  std::optional<char> skip_white_space() {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }

 private:
  std::optional<char> peek() const {
    if (index_ < text_.size()) return text_[index_];
    return std::nullopt;
  }

  Result<void> parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_VALUE);
      if (text_[index_++] != expected) return error(texts::EXPECTED_IDENT);
    }
    return {};
  }

  Result<void> parse_array_rest(Node& node) {
    node.kind = Node::Kind::array;
    bool first = true;
    while (true) {
      auto peek = skip_white_space();
      if (!peek) return peek_error(texts::EOF_WHILE_PARSING_LIST);
      // Checked before the comma, so it closes both an empty array and one whose last item was
      // just read.
      if (*peek == ']') {
        ++index_;
        return {};
      }
      if (!first) {
        if (*peek != ',') return peek_error(texts::EXPECTED_LIST_COMMA_OR_END);
        ++index_;
        auto next = skip_white_space();
        if (!next) return peek_error(texts::EOF_WHILE_PARSING_VALUE);
        // Without this check "[1,]" would loop into parse_value and be reported as a missing value
        // instead of a trailing comma.
        if (*next == ']') return peek_error(texts::TRAILING_COMMA);
      }
      first = false;
      auto item = parse_value();
      if (!item) return std::unexpected(std::move(item.error()));
      node.items.push_back(std::move(*item));
    }
  }

  Result<void> parse_object_rest(Node& node) {
    node.kind = Node::Kind::object;
    bool first = true;
    while (true) {
      auto peek = skip_white_space();
      if (!peek) return peek_error(texts::EOF_WHILE_PARSING_OBJECT);
      if (*peek == '}') {
        ++index_;
        return {};
      }
      if (!first) {
        if (*peek != ',') return peek_error(texts::EXPECTED_OBJECT_COMMA_OR_END);
        ++index_;
        peek = skip_white_space();
      }
      first = false;
      // Can be empty only after a comma, since the check at the top of the loop covers the other
      // case.
      if (!peek) return peek_error(texts::EOF_WHILE_PARSING_VALUE);
      if (*peek == '}') return peek_error(texts::TRAILING_COMMA);
      if (*peek != '"') return peek_error(texts::KEY_MUST_BE_A_STRING);
      ++index_;
      Member member;
      VV_TRY(parse_string(member.key));
      auto colon = skip_white_space();
      // Set after the white space behind the key, so in {"a" : 1} it is 5, the offset of the
      // colon, not 4.
      member.key_end = index_;
      if (!colon) return peek_error(texts::EOF_WHILE_PARSING_OBJECT);
      if (*colon != ':') return peek_error(texts::EXPECTED_COLON);
      ++index_;
      auto value = parse_value();
      if (!value) return std::unexpected(std::move(value.error()));
      member.value = std::move(*value);
      // Repeated keys are all kept, in text order; node_to_json is where the later one wins.
      node.members.push_back(std::move(member));
    }
  }

  // Called after the opening quote.
  Result<void> parse_string(std::string& out) {
    // Ordinary bytes are copied in runs. A run ends at a quote, a backslash or a control byte, and
    // the next one has to start after the escape, or the escape's own characters would be copied
    // as well.
    std::size_t run_start = index_;
    while (true) {
      while (index_ < text_.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_STRING);
      out.append(text_.substr(run_start, index_ - run_start));
      char c = text_[index_++];
      if (c == '"') {
        // Checked once over the finished string, so the error is placed at the closing quote and
        // not at the bad byte.
        if (!text::is_valid_utf8(out)) return error(texts::INVALID_UNICODE_CODE_POINT);
        return {};
      }
      if (c != '\\') return error(texts::CONTROL_CHARACTER_IN_STRING);
      VV_TRY(parse_escape(out));
      run_start = index_;
    }
  }

  Result<void> parse_escape(std::string& out) {
    if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_STRING);
    switch (text_[index_++]) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': return parse_unicode_escape(out);
      default: return error(texts::INVALID_ESCAPE);
    }
  }

  Result<char32_t> hex_escape() {
    // Moving to the end first places the error after the last byte of the text. The subtraction
    // cannot wrap, as the cursor never passes the end.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return error(texts::EOF_WHILE_PARSING_STRING);
    }
    char32_t value = 0;
    bool valid = true;
    for (char c : text_.substr(index_, 4)) {
      int digit = -1;
      if (is_digit(c)) digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      // The loop goes on after a bad digit: all four bytes are consumed either way, so the error
      // falls on the fourth whichever was wrong.
      if (digit < 0) valid = false;
      value = value * 16 + static_cast<char32_t>(digit < 0 ? 0 : digit);
    }
    index_ += 4;
    if (!valid) return error(texts::INVALID_ESCAPE);
    return value;
  }

  Result<void> parse_unicode_escape(std::string& out) {
    auto first = hex_escape();
    if (!first) return std::unexpected(std::move(first.error()));
    // A low surrogate is valid only as the second half of a pair, so it is refused when it comes
    // first.
    if (*first >= 0xDC00 && *first <= 0xDFFF) return error(texts::LONE_LEADING_SURROGATE);
    if (*first < 0xD800 || *first > 0xDBFF) {
      append_utf8(out, *first);
      return {};
    }
    // A high surrogate needs its other half at once, so the next two bytes must be a backslash and
    // a u.
    for (char expected : {'\\', 'u'}) {
      if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_STRING);
      if (text_[index_++] != expected) return error(texts::UNEXPECTED_END_OF_HEX_ESCAPE);
    }
    auto second = hex_escape();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return error(texts::LONE_LEADING_SURROGATE);
    append_utf8(out, 0x10000 + (((*first - 0xD800) << 10) | (*second - 0xDC00)));
    return {};
  }

  // Integers that fit become signed or unsigned; a fraction, an exponent, a
  // magnitude beyond 64 bits or "-0" makes a float, as serde_json reads them.
  Result<void> parse_number(Node& node) {
    const std::size_t number_start = index_;
    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_VALUE);
    char lead = text_[index_++];
    if (!is_digit(lead)) return error(texts::INVALID_NUMBER);
    std::uint64_t significand = static_cast<std::uint64_t>(lead - '0');
    bool is_float = false;
    if (lead == '0') {
      // A leading zero must stand alone: "01" is refused at the 1.
      if (peek() && is_digit(*peek())) return peek_error(texts::INVALID_NUMBER);
    } else {
      while (peek() && is_digit(*peek())) {
        auto digit = static_cast<std::uint64_t>(*peek() - '0');
        // Tests whether the next step would exceed U64_MAX before taking it. 18446744073709551615
        // still fits; with a final 6 the bound drops to 1844674407370955160, one below the
        // significand, and the number becomes a float. Later digits are then only skipped, because
        // the value is read again from the literal.
        if (!is_float && significand > (U64_MAX - digit) / 10) is_float = true;
        if (!is_float) significand = significand * 10 + digit;
        ++index_;
      }
    }
    // An empty optional equals no character, so these comparisons need no separate test for the
    // end of the text.
    if (peek() == '.') {
      is_float = true;
      ++index_;
      std::size_t digits = 0;
      while (peek() && is_digit(*peek())) {
        ++index_;
        ++digits;
      }
      if (digits == 0) {
        // "1." at the end of the text is reported as cut short, "1.x" as an invalid number.
        return peek() ? peek_error(texts::INVALID_NUMBER) : peek_error(texts::EOF_WHILE_PARSING_VALUE);
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++index_;
      if (peek() == '+' || peek() == '-') ++index_;
      if (index_ == text_.size()) return error(texts::EOF_WHILE_PARSING_VALUE);
      if (!is_digit(text_[index_++])) return error(texts::INVALID_NUMBER);
      while (peek() && is_digit(*peek())) ++index_;
    }
    // "-0" is left to the float branch because an integer would lose its sign; so are magnitudes
    // beyond that of INT64_MIN.
    if (!is_float && negative && significand != 0 && significand <= I64_MIN_MAGNITUDE) {
      node.kind = Node::Kind::signed_integer;
      // Negated while still unsigned, where wrapping is defined: 2^63 stays 2^63 and converts to
      // INT64_MIN, whereas negating it as a signed value would overflow.
      node.signed_integer = static_cast<std::int64_t>(0 - significand);
      return {};
    }
    if (!is_float && !negative) {
      node.kind = Node::Kind::unsigned_integer;
      node.unsigned_integer = significand;
      return {};
    }
    node.kind = Node::Kind::floating;
    std::string_view literal = text_.substr(number_start, index_ - number_start);
    // Reads the whole literal, minus sign included, independent of the locale. When the result is
    // out of range from_chars leaves its target unchanged, so an underflow is given its signed
    // zero below.
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), node.floating);
    if (ec == std::errc::result_out_of_range) {
      if (!underflows(literal)) return error(texts::NUMBER_OUT_OF_RANGE);
      node.floating = negative ? -0.0 : 0.0;
    }
    return {};
  }

  // Whether an out-of-range literal is too small (reads as zero, as
  // serde_json has it) rather than too large (refused): the sign of its
  // decimal magnitude decides, since only the extremes are out of range.
  static bool underflows(std::string_view literal) {
    if (literal.front() == '-') literal.remove_prefix(1);
    auto e = literal.find_first_of("eE");
    // Without an exponent e is npos and this takes the whole literal.
    std::string_view mantissa = literal.substr(0, e);
    auto point = mantissa.find('.');
    std::string_view integer_part = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
    // The decimal point's place relative to the first nonzero digit: 1 for "1", 3 for "123.4", -2
    // for "0.001". Adding the exponent gives the size of the number: "1e-400" comes to -399 and
    // reads as zero, "1e400" comes to 401 and is refused.
    long long magnitude = 0;
    if (auto nonzero = integer_part.find_first_not_of('0'); nonzero != std::string_view::npos) {
      magnitude = static_cast<long long>(integer_part.size() - nonzero);
    } else {
      magnitude = -static_cast<long long>(fraction.find_first_not_of('0'));
    }
    if (e == std::string_view::npos) return magnitude <= 0;
    std::string_view exponent_text = literal.substr(e + 1);
    bool negative_exponent = exponent_text.front() == '-';
    if (exponent_text.front() == '-' || exponent_text.front() == '+') exponent_text.remove_prefix(1);
    long long exponent = 0;
    auto [ptr, ec] = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // An exponent too long for a long long outweighs the mantissa, so its sign alone decides.
    if (ec == std::errc::result_out_of_range) return negative_exponent;
    return magnitude + (negative_exponent ? -exponent : exponent) <= 0;
  }

  // Not owned: the text has to outlive the parser.
  std::string_view text_;
  // The number of bytes consumed so far.
  std::size_t index_ = 0;
  int remaining_depth_ = RECURSION_LIMIT;
};

// Builds the same tree from a parsed value. There is no text behind it, so offsets are not filled
// in and errors carry no position.
Result<Node> node_from_json_at(const Json& value, int remaining_depth) {
  Node node;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      node.kind = Node::Kind::boolean;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      // Follows the type stored in the Json, so a non-negative number held as signed stays signed
      // here, while the parser makes "5" unsigned.
      node.kind = Node::Kind::signed_integer;
      node.signed_integer = value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      node.kind = Node::Kind::unsigned_integer;
      node.unsigned_integer = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = Node::Kind::floating;
      node.floating = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = Node::Kind::string;
      node.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::binary:
      // Bytes have no JSON form of their own and become an array of numbers.
      node.kind = Node::Kind::array;
      for (auto byte : value.get_binary()) {
        Node item;
        item.kind = Node::Kind::unsigned_integer;
        item.unsigned_integer = byte;
        node.items.push_back(item);
      }
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      // The same limit as the parser's: the container at level RECURSION_LIMIT is refused, even
      // when it is empty.
      if (remaining_depth - 1 == 0) return fail(std::string(texts::RECURSION_LIMIT_EXCEEDED));
      if (value.is_array()) {
        node.kind = Node::Kind::array;
        for (const auto& item : value) {
          auto child = node_from_json_at(item, remaining_depth - 1);
          if (!child) return child;
          node.items.push_back(std::move(*child));
        }
      } else {
        node.kind = Node::Kind::object;
        for (const auto& [key, item] : value.items()) {
          auto child = node_from_json_at(item, remaining_depth - 1);
          if (!child) return child;
          node.members.push_back(Member{key, 0, std::move(*child)});
        }
      }
      break;
  }
  return node;
}

}  // namespace

Result<Node> parse_first_node(std::string_view text) {
  Parser parser(text);
  return parser.parse_value();
}

Result<void> expect_only_white_space_after(std::string_view text, std::size_t end) {
  // Clamped because substr throws when its start lies past the end.
  std::string_view rest = text.substr(std::min(end, text.size()));
  std::size_t skipped = rest.find_first_not_of(" \n\t\r");
  if (skipped == std::string_view::npos) return {};
  // For "{} x" with end 2, one blank is skipped and the index is 4, the column of the x.
  return std::unexpected(texts::at_position(texts::TRAILING_CHARACTERS, text, end + skipped + 1));
}

Result<Node> node_from_json(const Json& value) { return node_from_json_at(value, RECURSION_LIMIT); }

// Offsets are lost on the way. The recursion goes as deep as the tree, which both builders above
// keep below RECURSION_LIMIT levels.
Json node_to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null: return nullptr;
    case Node::Kind::boolean: return node.boolean;
    case Node::Kind::signed_integer: return node.signed_integer;
    case Node::Kind::unsigned_integer: return node.unsigned_integer;
    case Node::Kind::floating: return node.floating;
    case Node::Kind::string: return node.string;
    case Node::Kind::array: {
      // Created as an array from the start, since a default Json is null and a node without items
      // would come out as null instead of [].
      Json array = Json::array();
      for (const auto& item : node.items) array.push_back(node_to_json(item));
      return array;
    }
    case Node::Kind::object: {
      Json object = Json::object();
      // Assigning through the key lets a repeated key overwrite the earlier value.
      for (const auto& member : node.members) object[member.key] = node_to_json(member.value);
      return object;
    }
  }
  return nullptr;
}

}  // namespace platform::json_record
