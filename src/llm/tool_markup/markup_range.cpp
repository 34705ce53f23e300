#include "llm/tool_markup/markup_range.hpp"

namespace llm::tool_markup {

std::string remove_nul_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace llm::tool_markup
