/*
 * Finds tool-call elements written in XML style, deletes the complete ones and reports where
 * leftover tags begin. Block searches share one helper that works on a lower-cased copy, and its
 * offsets are applied to the original text. An opening tag pairs with the first matching closing
 * tag after it; nesting is not counted.
 */
#include "llm/tool_markup/xml_markup.hpp"

#include <array>
#include <string>

#include "platform/text/text.hpp"

namespace llm::tool_markup {

namespace {

// No closing '>' in the patterns, so a tag cut off after its name is still found.
constexpr std::array<std::string_view, 6> XML_TOOL_PATTERNS = {
    "<tool_call", "</tool_call", "<arg_key", "</arg_key", "<arg_value", "</arg_value"};

// `dangling` is set when the opening pattern is there but the element is
// not complete yet, so text still to come could complete it.
std::optional<MarkupRange> find_in_lowered(std::string_view lowered, std::string_view name,
                                           std::size_t from, bool& dangling) {
  const std::string opening = "<" + std::string(name);
  const std::string closing = "</" + std::string(name);
  const std::size_t open = lowered.find(opening, from);
  if (open == std::string_view::npos) return std::nullopt;
  // Raised as soon as the opening pattern is seen and lowered only when all the parts are found,
  // so each early return below leaves it set.
  dangling = true;
  const std::size_t open_end = lowered.find('>', open);
  if (open_end == std::string_view::npos) return std::nullopt;
  const std::size_t close = lowered.find(closing, open_end + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t close_end = lowered.find('>', close);
  if (close_end == std::string_view::npos) return std::nullopt;
  dangling = false;
  return MarkupRange{open, close_end + 1};
}

std::optional<MarkupRange> find_in_lowered(std::string_view lowered, std::string_view name,
                                           std::size_t from) {
  bool dangling = false;
  return find_in_lowered(lowered, name, from, dangling);
}

}  // namespace

std::optional<MarkupRange> find_xml_named_block(std::string_view text, std::string_view name,
                                                std::size_t from) {
  const std::string lowered = platform::text::ascii_lower(text);
  return find_in_lowered(lowered, platform::text::ascii_lower(name), from);
}

std::vector<MarkupRange> find_all_xml_named_blocks(std::string_view text, std::string_view name) {
  const std::string lowered = platform::text::ascii_lower(text);
  const std::string name_lowered = platform::text::ascii_lower(name);
  std::vector<MarkupRange> found;
  std::size_t from = 0;
  while (auto range = find_in_lowered(lowered, name_lowered, from)) {
    found.push_back(*range);
    // Resuming after the element keeps the ranges in text order and free of overlap.
    from = range->end;
  }
  return found;
}

bool delete_xml_blocks(std::string& text, bool& dangling) {
  bool deleted = false;
  // "tool_call" goes first and takes the arguments inside it along; the later passes meet only
  // those standing outside a complete call.
  for (std::string_view name : std::array<std::string_view, 3>{"tool_call", "arg_key", "arg_value"}) {
    for (;;) {
      // Each erase moves the offsets and joins the text on both sides, so the copy is made again.
      const std::string lowered = platform::text::ascii_lower(text);
      bool incomplete = false;
      const auto block = find_in_lowered(lowered, name, 0, incomplete);
      if (incomplete) dangling = true;
      if (!block) break;
      text.erase(block->start, block->end - block->start);
      deleted = true;
    }
  }
  return deleted;
}

std::optional<std::size_t> find_xml_tool_transport_start(std::string_view text) {
  const std::string lowered = platform::text::ascii_lower(text);
  std::optional<std::size_t> first;
  for (std::string_view pattern : XML_TOOL_PATTERNS) {
    const std::size_t at = lowered.find(pattern);
    // Patterns are tried in list order, not text order, so the smallest offset is kept: in
    // "</arg_key> <tool_call" the first hit is 11, later replaced by 0.
    if (at != std::string::npos && (!first || at < *first)) first = at;
  }
  return first;
}

}  // namespace llm::tool_markup
