#include "workspace_brain/feed_json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace workspace_brain {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

constexpr char JSON_HEX_DIGITS[] = "0123456789abcdef";

// The bytes a JSON string cannot hold as they are: controls, the quote, the
// backslash, and the start of every multi-byte sequence (checked for
// well-formedness). Runs of the others are copied whole.
constexpr std::array<bool, 256> NEEDS_A_LOOK = [] {
  std::array<bool, 256> look{};
  for (int c = 0; c < 0x20; ++c) look[c] = true;
  for (int c = 0x80; c < 0x100; ++c) look[c] = true;
  look['"'] = true;
  look['\\'] = true;
  return look;
}();

// Whether any of eight bytes needs a look, eight at a time: most of a
// feed's text is plain ASCII, and testing it byte by byte was most of the
// time spent writing strings.
bool any_needs_a_look(const char* bytes) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  std::uint64_t x = 0;
  std::memcpy(&x, bytes, sizeof x);
  const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  // A byte below 0x20 or from 0x80 up, a quote or a backslash.
  const std::uint64_t control = (x - ONES * 0x20) & ~x & HIGHS;
  return (control | (x & HIGHS) | has_zero(x ^ (ONES * '"')) | has_zero(x ^ (ONES * '\\'))) != 0;
}

// The first byte from `at` that needs a look, or the text's size.
std::size_t next_to_look_at(std::string_view text, std::size_t at) {
  while (at + 8 <= text.size() && !any_needs_a_look(text.data() + at)) at += 8;
  while (at < text.size() && !NEEDS_A_LOOK[static_cast<unsigned char>(text[at])]) ++at;
  return at;
}

// Reads one value of the written form from `at`, moving `at` past it.
class WrittenFormScan {
 public:
  WrittenFormScan(std::string_view text, bool (*refused_key)(std::string_view))
      : text_(text), refused_key_(refused_key) {}

  bool whole() { return value(0) && at_ == text_.size(); }

 private:
  static constexpr int MAX_DEPTH = 32;
  static constexpr std::size_t MAX_DIGITS = 18;

  bool value(int depth) {
    if (at_ >= text_.size() || depth > MAX_DEPTH) return false;
    switch (text_[at_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++at_;
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(&key)) return false;
      if (key.find('\\') != std::string_view::npos || (!first && !(previous < key))) return false;
      if (refused_key_ != nullptr && refused_key_(key)) return false;
      previous = key;
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      if (!value(depth + 1)) return false;
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') return ++at_, true;
      if (text_[at_] != ',') return false;
      ++at_;
    }
  }

  bool array(int depth) {
    ++at_;
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      if (!value(depth + 1)) return false;
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') return ++at_, true;
      if (text_[at_] != ',') return false;
      ++at_;
    }
  }

  // A string whose bytes the writer would give back; its inner text goes
  // to `inner` when asked for.
  bool string(std::string_view* inner) {
    const std::size_t begin = ++at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        if (inner != nullptr) *inner = text_.substr(begin, at_ - begin);
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(text_, at_);
        if (length == 0) return false;
        at_ += length;
        continue;
      }
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        switch (text_[at_]) {
          case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': break;
          default: return false;
        }
      }
      ++at_;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool number() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t begin = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - begin;
    if (digits == 0 || digits > MAX_DIGITS) return false;
    if (text_[begin] == '0' && (digits > 1 || negative)) return false;
    return true;
  }

  std::string_view text_;
  bool (*refused_key_)(std::string_view);
  std::size_t at_ = 0;
};

}  // namespace

bool is_written_form(std::string_view text, bool (*refused_key)(std::string_view)) {
  return WrittenFormScan(text, refused_key).whole();
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  std::size_t i = next_to_look_at(text, 0);
  if (i == text.size()) {
    // Most texts need no escape: quotes and text in one step. The size is
    // the one asked for, not the operation's second argument: after a
    // growth, GCC 12's library passes the new capacity there.
    const std::size_t size = start + text.size() + 2;
    out.resize_and_overwrite(size, [&](char* written, std::size_t) {
      written[start] = '"';
      text.copy(written + start + 1, text.size());
      written[size - 1] = '"';
      return size;
    });
    return;
  }
  out.reserve(start + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  while (i < text.size()) {
    i = next_to_look_at(text, i);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out.resize(start);
        out += platform::dump_compact(platform::Json(std::string(text)));
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += JSON_HEX_DIGITS[c >> 4];
        out += JSON_HEX_DIGITS[c & 0xF];
    }
    plain = ++i;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

void append_json_double(std::string& out, double value) { out += platform::dump_compact(platform::Json(value)); }

void append_json_value(std::string& out, const platform::OrderedJson& value) {
  out += platform::dump_compact(value);
}

void append_json_value(std::string& out, const platform::Json& value) { out += platform::dump_compact(value); }

}  // namespace workspace_brain
