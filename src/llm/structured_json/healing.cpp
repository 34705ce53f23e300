/*
 * Strips the wrapping off a model's answer and finds the first JSON value in a text. The cleaning
 * steps pass along views into the caller's text, and a string is made only at the end. Their order
 * matters: the fence is recognised only at the very front, so white space and invisible marks have
 * to go before it.
 */
#include "llm/structured_json/healing.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace llm::structured_json {

namespace {

// Zero width space, non-joiner and joiner, word joiner, byte order mark.
// None of them is White_Space, so trimming alone leaves them in front.
constexpr std::array<std::string_view, 5> INVISIBLE_LEADING_MARKS = {
    "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0", "\xEF\xBB\xBF"};

constexpr std::string_view BACKTICK_FENCE = "```";
constexpr std::string_view TILDE_FENCE = "~~~";
// Three bytes of fence plus the four of "json".
constexpr std::size_t FENCE_WITH_TAG_MIN_BYTES = 7;

constexpr std::string_view THINK_OPEN = "<think>";
constexpr std::string_view THINK_CLOSE = "</think>";

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Passes repeat until one strips nothing, so marks may come in any order: a byte order mark
// followed by a zero width space takes two passes, and a third ends the loop.
std::string_view strip_invisible_leading_marks(std::string_view text) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view mark : INVISIBLE_LEADING_MARKS) {
      if (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        stripped = true;
      }
    }
  }
  return text;
}

// "```json\n{}\n```" gives "{}". With no closing fence the rest of the text is kept, and prose
// after the last fence is dropped.
std::string_view strip_code_fence(std::string_view text) {
  std::string_view fence;
  if (text.starts_with(BACKTICK_FENCE)) {
    fence = BACKTICK_FENCE;
  } else if (text.starts_with(TILDE_FENCE)) {
    fence = TILDE_FENCE;
  } else {
    return text;
  }
  const std::size_t whole = text.size();
  text.remove_prefix(fence.size());
  if (whole >= FENCE_WITH_TAG_MIN_BYTES && (text.starts_with("json") || text.starts_with("JSON"))) {
    text.remove_prefix(4);
  }
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  // The last fence closes the block, so a fence quoted inside a JSON string
  // earlier on survives.
  if (auto close = text.rfind(fence); close != std::string_view::npos) text = text.substr(0, close);
  return platform::text::trim(text);
}

// The text comes back unchanged when the block is not closed or nothing but white space follows
// it, so the result is not emptied here.
std::string_view drop_think_block(std::string_view text) {
  const std::string lowered = platform::text::ascii_lower(text);
  auto open = find_ignore_case(lowered, THINK_OPEN);
  if (!open) return text;
  auto close = find_ignore_case(std::string_view(lowered).substr(*open + THINK_OPEN.size()), THINK_CLOSE);
  if (!close) return text;
  // `close` counts from the end of the opening tag. ASCII lower-casing keeps byte positions, so
  // the sum fits the original text: "<THINK>a</think>{}" gives 0 + 7 + 1 + 8 = 16, where "{}"
  // starts.
  const std::size_t after = *open + THINK_OPEN.size() + *close + THINK_CLOSE.size();
  std::string_view rest = platform::text::trim(text.substr(after));
  return rest.empty() ? text : rest;
}

}  // namespace

std::string heal_structured_json_text(std::string_view text) {
  text = platform::text::trim(text);
  text = strip_invisible_leading_marks(text);
  text = platform::text::trim(text);
  text = strip_code_fence(text);
  text = drop_think_block(text);
  return std::string(platform::text::trim(text));
}

// Prose around a value is skipped, but `[x] {"a":1}` yields nothing, as reading starts at "[x]".
std::optional<platform::Json> first_json_value(std::string_view text) {
  const std::size_t start = text.find_first_of("{[");
  if (start == std::string_view::npos) return std::nullopt;
  auto value = platform::parse_first_value(text.substr(start));
  if (!value) return std::nullopt;
  return std::move(value->first);
}

std::optional<std::size_t> find_ignore_case(std::string_view lowered_text, std::string_view needle) {
  const std::size_t at = lowered_text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace llm::structured_json
