#include "llm/tool_markup/markup_range.hpp"

namespace llm::tool_markup {

std::string remove_nul_characters(std::string_view text) {
  // Nearly every text has none; a reply of megabytes is then copied whole
  // rather than a character at a time.
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace llm::tool_markup
