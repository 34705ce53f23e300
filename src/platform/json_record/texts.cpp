/*
 * Builds the message text for refusals: a value, a key, an expected shape or an offset goes in,
 * and a finished English phrase comes out. The helpers in the unnamed namespace do the quoting and
 * number layout, and the functions after them join those fragments. A type or value error takes
 * two steps: an unexpected_ function words what arrived, then invalid_type or invalid_value sets
 * it beside what was expected. at_position works on a finished message and adds the line and
 * column at its end. Nothing is kept between calls, so the functions can be used in any order.
 */
#include "platform/json_record/texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "platform/text/utf8.hpp"

namespace platform::json_record::texts {

namespace {

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Lower-case digits without leading zeros: 0x200B gives "200b". Eight characters hold the largest
// 32-bit value, so the conversion cannot run out of room and its error is not checked.
std::string hex(std::uint32_t value) {
  std::array<char, 8> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
  return std::string(buffer.data(), end);
}

// serde's list of names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string> names) {
  // An empty list would fall through to a bare "one of ", so unknown_field and unknown_variant
  // handle that case before calling.
  if (names.size() == 1) return ticked(names[0]);
  if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

// Both ends are inclusive, so a single character is written with first equal to last.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Characters that a Rust debug string shows as \u{..}: controls, invisible
// format characters and combining marks. The full rule rests on Unicode
// tables; these ranges cover what shows up in practice.
constexpr std::array<CodePointRange, 22> ESCAPED_RANGES{{
    {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x300, 0x36F},
    {0x483, 0x489},     {0x61C, 0x61C},     {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF},
}};

bool shown_escaped(char32_t code_point) {
  return std::any_of(ESCAPED_RANGES.begin(), ESCAPED_RANGES.end(), [&](const CodePointRange& range) {
    return code_point >= range.first && code_point <= range.last;
  });
}

constexpr std::string_view ELLIPSIS = "\u2026";

// The first QUOTED_STRING_MAX_CHARS characters of `value` (a stray byte
// counts as one), and whether anything was left off.
std::pair<std::string_view, bool> quotable_start(std::string_view value) {
  std::size_t pos = 0;
  // The limit counts characters, not bytes, so the cut does not split a multi-byte character.
  for (std::size_t chars = 0; chars < QUOTED_STRING_MAX_CHARS && pos < value.size(); ++chars) {
    pos += text::utf8_step(value, pos).length;
  }
  // A value of exactly the maximum length leaves no bytes over and is not marked as cut. The
  // returned view points into `value` and must not outlive it.
  return {value.substr(0, pos), pos < value.size()};
}

// Rust's `{:?}` of a string: quoted, with \" \\ \n \r \t \0 and \u{..}; a
// value cut short ends in an ellipsis inside the quotes.
std::string debug_quoted(std::string_view whole) {
  // The cut is made before escaping, so the limit applies to characters of the input; the quoted
  // result can be longer, as one character may become several.
  const auto [value, cut] = quotable_start(whole);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < value.size()) {
    auto step = text::utf8_step(value, pos);
    if (step.kind != text::Utf8Step::Kind::valid) {
      // Bytes that do not decode are replaced rather than copied, which keeps malformed input
      // bytes out of the message.
      out += text::REPLACEMENT_CHARACTER;
      pos += step.length;
      continue;
    }
    char32_t c = step.code_point;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (shown_escaped(c)) {
          out += "\\u{" + hex(static_cast<std::uint32_t>(c)) + "}";
        } else {
          out.append(value.substr(pos, step.length));
        }
    }
    pos += step.length;
  }
  if (cut) out += ELLIPSIS;
  out += '"';
  return out;
}

// The shortest round-trip digits laid out the way serde_json's float writer
// lays them out: plain decimals for magnitudes from 1e-5 to 1e16 (always with
// a fraction, "1.0"), exponent form ("1e20", "1.5e-7") outside.
std::string float_text(double value) {
  // NaN and the infinities have no exponent part, which the parsing below relies on finding, so
  // they leave early.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // signbit also sees the sign of negative zero, which value < 0 would miss; -0.0 becomes "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";

  std::array<char, 64> buffer{};
  // With no precision given, to_chars writes the fewest digits that read back as the same double.
  // The sign is already in `out`, hence fabs.
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  auto e = scientific.find('e');
  std::string digits;
  // Drops the point so the digits can be laid out afresh: "1.5e-07" leaves digits "15" and
  // exponent -7.
  for (char ch : scientific.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  auto exponent_text = scientific.substr(e + 1);
  // from_chars accepts a minus but not a plus; with the plus left on, "+20" would fail to parse
  // and the exponent would stay 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;           // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;             // power of ten of the last digit
  // Whole numbers: 1500 has digits "15", kk 4 and k 2, so two zeros are added for "1500.0". 1e16
  // has kk 17 and goes to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12.5". Here k is
    // negative, so at least one digit follows the point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00015 has digits "15" and kk -3, so three zeros come before the digits.
    // 1e-5 (kk -4) still lands here, 1e-6 (kk -5) does not.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point, so 1e20 is "1e20" and not "1.e20".
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string expected_struct(std::string_view name) { return "struct " + std::string(name); }

std::string expected_struct_elements(std::string_view name, std::size_t field_count) {
  return expected_struct(name) + " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
}

std::string unexpected_bool(bool value) { return "boolean " + ticked(value ? "true" : "false"); }
std::string unexpected_signed(std::int64_t value) { return "integer " + ticked(std::to_string(value)); }
std::string unexpected_unsigned(std::uint64_t value) { return "integer " + ticked(std::to_string(value)); }
std::string unexpected_float(double value) { return "floating point " + ticked(float_text(value)); }
std::string unexpected_string(std::string_view value) { return "string " + debug_quoted(value); }
// Takes only the name of the kind, so the hidden value itself never reaches this function.
std::string unexpected_hidden(std::string_view kind) { return std::string(kind) + " (value hidden)"; }

std::string missing_field(std::string_view key) { return "missing field " + ticked(key); }
std::string duplicate_field(std::string_view key) { return "duplicate field " + ticked(key); }

std::string unknown_field(std::string_view key, std::span<const std::string> expected) {
  if (expected.empty()) return "unknown field " + ticked(key) + ", there are no fields";
  return "unknown field " + ticked(key) + ", expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string> expected) {
  // The name is cut at the same limit as a quoted string, and the ellipsis goes inside the
  // backticks.
  const auto [start, cut] = quotable_start(name);
  const std::string shown = ticked(std::string(start) + (cut ? std::string(ELLIPSIS) : ""));
  if (expected.empty()) return "unknown variant " + shown + ", there are no variants";
  return "unknown variant " + shown + ", expected " + one_of(expected);
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string at_position(std::string_view message, std::string_view text, std::size_t index) {
  // An offset past the end counts as the end; without this, substr would throw.
  index = std::min(index, text.size());
  std::string_view before = text.substr(0, index);
  auto last_line_feed = before.rfind('\n');
  std::size_t start_of_line = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n');
  return std::string(message) + " at line " + std::to_string(line) + " column " +
         std::to_string(index - start_of_line);
}

}  // namespace platform::json_record::texts
