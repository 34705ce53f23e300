#include "house_tools/wire/salvage.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>

#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace house_tools::wire {

namespace {

using platform::text::append_utf8;

using platform::Json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

std::size_t skip_space_and_commas(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (is_space(text[pos]) || text[pos] == ',')) ++pos;
  return pos;
}

// The offset of the quote that closes the string opened at `quote`, or npos.
std::size_t closing_quote(std::string_view text, std::size_t quote) {
  std::size_t i = quote + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') return i;
    ++i;
  }
  return std::string_view::npos;
}

// The text of the string literal from `quote` to its closing quote at
// `close` when it reads as itself: printable ASCII without escapes. Such a
// literal (most keys and many values of streamed arguments) needs no parse.
std::optional<std::string_view> plain_string_body(std::string_view text, std::size_t quote, std::size_t close) {
  const std::string_view body = text.substr(quote + 1, close - quote - 1);
  for (const char c : body) {
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
  }
  return body;
}

std::optional<std::size_t> bracket_end(std::string_view text, std::size_t pos) {
  const char open = text[pos];
  const char close = open == '{' ? '}' : ']';
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = closing_quote(text, i);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> number_end(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == fraction) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent) return std::nullopt;
  }
  return i;
}

std::optional<std::size_t> literal_end(std::string_view text, std::size_t pos) {
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (text.substr(pos, word.size()) == word) return pos + word.size();
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// The end of the last whole character in text[from, size): a multi-byte
// character cut off by the end of the text is not counted.
std::size_t whole_chars_end(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 4 && back <= n - from; ++back) {
    const auto byte = static_cast<unsigned char>(text[n - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for its lead
    if (byte < 0x80) return n;
    return char_length(byte) > back ? n - back : n;
  }
  return n;
}

// ---- The shared structure walk -----------------------------------------
//
// Decides, for a '{' and every object nested in it, whether a complete object
// starts there. It accepts every JSON text and more (scalars are any run of
// letters, digits and "+-."; strings are not checked inside), so it never
// refuses an object that would parse, and a complete object it finds ends
// where a brace count from its start ends. A candidate it accepts is then
// confirmed by the real parser.

constexpr std::size_t NO_OBJECT = std::numeric_limits<std::size_t>::max();

class ObjectEnds {
 public:
  explicit ObjectEnds(std::string_view text) : text_(text) {}

  // Offset just past the complete object opening at `open`, or NO_OBJECT.
  std::size_t end_of(std::size_t open) {
    if (auto known = ends_.find(open); known != ends_.end()) return known->second;
    walk(open);
    auto found = ends_.find(open);
    return found == ends_.end() ? NO_OBJECT : found->second;
  }

 private:
  enum class Expect : std::uint8_t { KeyOrEnd, Key, Colon, Value, ValueOrEnd, CommaOrEnd };
  struct Frame {
    bool object;
    std::size_t open;
    Expect expect;
  };

  void fail_open_frames(std::vector<Frame>& stack) {
    for (const auto& frame : stack) {
      if (frame.object) ends_[frame.open] = NO_OBJECT;
    }
  }

  void walk(std::size_t start) {
    std::vector<Frame>& stack = stack_;
    stack.clear();
    stack.push_back({true, start, Expect::KeyOrEnd});
    std::size_t i = start + 1;
    const std::size_t n = text_.size();
    while (true) {
      while (i < n && is_space(text_[i])) ++i;
      if (i >= n) return fail_open_frames(stack);
      Frame& top = stack.back();
      const char c = text_[i];
      switch (top.expect) {
        case Expect::KeyOrEnd:
        case Expect::Key:
          if (c == '}' && top.expect == Expect::KeyOrEnd) {
            if (close(stack, i)) return;
            ++i;
            continue;
          }
          if (c != '"') return fail_open_frames(stack);
          i = closing_quote(text_, i);
          if (i == std::string_view::npos) return fail_open_frames(stack);
          ++i;
          top.expect = Expect::Colon;
          continue;
        case Expect::Colon:
          if (c != ':') return fail_open_frames(stack);
          ++i;
          top.expect = Expect::Value;
          continue;
        case Expect::CommaOrEnd:
          if (c == ',') {
            top.expect = top.object ? Expect::Key : Expect::Value;
            ++i;
            continue;
          }
          if (c == (top.object ? '}' : ']')) {
            if (close(stack, i)) return;
            ++i;
            continue;
          }
          return fail_open_frames(stack);
        case Expect::ValueOrEnd:
          if (c == ']') {
            if (close(stack, i)) return;
            ++i;
            continue;
          }
          [[fallthrough]];
        case Expect::Value:
          top.expect = Expect::CommaOrEnd;
          if (c == '{' || c == '[') {
            if (auto known = c == '{' ? ends_.find(i) : ends_.end(); known != ends_.end()) {
              // Walked before, from a brace inside a string of another walk:
              // this walk would find the same.
              if (known->second == NO_OBJECT) return fail_open_frames(stack);
              i = known->second;
              continue;
            }
            stack.push_back({c == '{', i, c == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd});
            ++i;
            continue;
          }
          if (c == '"') {
            i = closing_quote(text_, i);
            if (i == std::string_view::npos) return fail_open_frames(stack);
            ++i;
            continue;
          }
          if (c == '-' || is_digit(c) || (c >= 'a' && c <= 'z')) {
            while (i < n && (is_digit(text_[i]) || (text_[i] >= 'a' && text_[i] <= 'z') ||
                             (text_[i] >= 'A' && text_[i] <= 'Z') || text_[i] == '+' || text_[i] == '-' ||
                             text_[i] == '.')) {
              ++i;
            }
            continue;
          }
          return fail_open_frames(stack);
      }
    }
  }

  // Closes the top frame at `at`; true when the walk's own object closed.
  bool close(std::vector<Frame>& stack, std::size_t at) {
    if (stack.back().object) ends_[stack.back().open] = at + 1;
    stack.pop_back();
    return stack.empty();
  }

  std::string_view text_;
  std::unordered_map<std::size_t, std::size_t> ends_;
  std::vector<Frame> stack_;  // kept between walks: most walks end within a few bytes
};

bool opens_empty_object(std::string_view text, std::size_t open) {
  const std::size_t next = skip_space(text, open + 1);
  return next < text.size() && text[next] == '}';
}

}  // namespace

std::optional<std::pair<std::size_t, Json>> take_complete_json_value(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  std::optional<std::size_t> end;
  if (c == '{' || c == '[') {
    end = bracket_end(text, pos);
  } else if (c == '"') {
    const std::size_t quote = closing_quote(text, pos);
    if (quote == std::string_view::npos) return std::nullopt;
    if (auto plain = plain_string_body(text, pos, quote)) return std::pair{quote + 1, Json(std::string(*plain))};
    end = quote + 1;
  } else if (c == '-' || is_digit(c)) {
    end = number_end(text, pos);
  } else if (c == 't' || c == 'f' || c == 'n') {
    end = literal_end(text, pos);
  }
  if (!end) return std::nullopt;
  auto parsed = platform::parse_json(text.substr(pos, *end - pos));
  if (!parsed) return std::nullopt;
  return std::pair{*end, std::move(*parsed)};
}

namespace {

// `pos` is at the opening quote.
std::optional<std::string> salvage_truncated_string_prefix(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  std::size_t i = pos + 1;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') return out;
    if (c == '\\') {
      if (i + 1 >= n) return out;
      const char escaped = text[i + 1];
      switch (escaped) {
        case '"': out += '"'; i += 2; continue;
        case '\\': out += '\\'; i += 2; continue;
        case '/': out += '/'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'b': out += '\b'; i += 2; continue;
        case 'f': out += '\f'; i += 2; continue;
        case 'u': {
          if (i + 6 > n) return out;
          std::uint32_t code_point = 0;
          for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int digit = hex_value(text[k]);
            if (digit < 0) return out;
            code_point = code_point * 16 + static_cast<std::uint32_t>(digit);
          }
          append_utf8(out, code_point >= 0xD800 && code_point <= 0xDFFF ? 0xFFFD : code_point);
          i += 6;
          continue;
        }
        default: {
          const std::size_t length = char_length(static_cast<unsigned char>(escaped));
          if (i + 1 + length > n) return out;
          out.append(text.substr(i + 1, length));
          i += 1 + length;
          continue;
        }
      }
    }
    // A run of plain bytes goes over in one piece; only a character cut
    // off by the end of the text is left out.
    std::size_t run_end = i;
    while (run_end < n && text[run_end] != '"' && text[run_end] != '\\') ++run_end;
    out.append(text.substr(i, run_end == n ? whole_chars_end(text, i) - i : run_end - i));
    if (run_end == n) return out;
    i = run_end;
  }
  return out;
}

// `pos` is just after the array's "[".
SalvagedElements salvage_array_elements_prefix(std::string_view text, std::size_t pos) {
  SalvagedElements result;
  while (true) {
    pos = skip_space_and_commas(text, pos);
    if (pos >= text.size() || text[pos] == ']') return result;
    if (auto value = take_complete_json_value(text, pos)) {
      result.elements.push_back(std::move(value->second));
      pos = value->first;
      continue;
    }
    const char c = text[pos];
    if (c == '"') {
      if (auto prefix = salvage_truncated_string_prefix(text, pos)) {
        result.elements.emplace_back(std::move(*prefix));
        result.string_closed = true;
      }
    } else if (c == '[') {
      SalvagedElements inner = salvage_array_elements_prefix(text, pos + 1);
      if (!inner.elements.empty()) {
        result.elements.emplace_back(Json(std::move(inner.elements)));
        result.string_closed = inner.string_closed;
      }
    } else if (c == '{') {
      if (auto object = salvage_object_properties_prefix(text.substr(pos))) {
        result.elements.push_back(std::move(object->object));
        result.string_closed = object->string_closed;
      }
    }
    return result;
  }
}

}  // namespace

std::optional<Salvaged> salvage_object_properties_prefix(std::string_view text) {
  std::size_t pos = skip_space(text, 0);
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  ++pos;
  Json object = Json::object();
  bool closed = false;
  while (true) {
    pos = skip_space_and_commas(text, pos);
    if (pos >= text.size() || text[pos] != '"') break;
    const std::size_t key_end = closing_quote(text, pos);
    if (key_end == std::string_view::npos) break;
    std::string key;
    if (auto plain = plain_string_body(text, pos, key_end)) {
      key = *plain;
    } else {
      auto parsed = platform::parse_json(text.substr(pos, key_end + 1 - pos));
      if (!parsed || !parsed->is_string()) break;
      key = std::move(parsed->get_ref<std::string&>());
    }
    pos = skip_space(text, key_end + 1);
    if (pos >= text.size() || text[pos] != ':') break;
    pos = skip_space(text, pos + 1);
    if (pos >= text.size()) break;
    if (auto value = take_complete_json_value(text, pos)) {
      object[key] = std::move(value->second);
      pos = value->first;
      continue;
    }
    const char c = text[pos];
    if (c == '"') {
      if (auto prefix = salvage_truncated_string_prefix(text, pos)) {
        object[key] = std::move(*prefix);
        closed = true;
      }
    } else if (c == '[') {
      SalvagedElements inner = salvage_array_elements_prefix(text, pos + 1);
      if (!inner.elements.empty()) {
        object[key] = Json(std::move(inner.elements));
        closed = inner.string_closed;
      }
    } else if (c == '{') {
      if (auto nested = salvage_object_properties_prefix(text.substr(pos))) {
        object[key] = std::move(nested->object);
        closed = nested->string_closed;
      }
    }
    break;
  }
  if (object.empty()) return std::nullopt;
  return Salvaged{std::move(object), closed};
}

std::optional<Salvaged> salvage_truncated_json_object(std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  ObjectEnds ends(trimmed);
  for (std::size_t open = trimmed.find('{'); open != std::string_view::npos; open = trimmed.find('{', open + 1)) {
    const std::size_t end = ends.end_of(open);
    if (end == NO_OBJECT || opens_empty_object(trimmed, open)) continue;
    auto parsed = platform::parse_json(trimmed.substr(open, end - open));
    if (parsed && parsed->is_object() && !parsed->empty()) return Salvaged{std::move(*parsed), false};
  }
  return salvage_object_properties_prefix(trimmed);
}

std::optional<Salvaged> salvage_streamed_object(std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.starts_with('{')) {
    if (auto leading = salvage_object_properties_prefix(trimmed)) return leading;
  }
  return salvage_truncated_json_object(trimmed);
}

}  // namespace house_tools::wire
