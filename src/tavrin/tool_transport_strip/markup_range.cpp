/*
 * Copies text byte by byte, dropping NUL bytes and keeping the rest in order.
 */
#include "tavrin/tool_transport_strip/markup_range.hpp"

namespace tavrin::tool_transport_strip {

std::string remove_nul_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace tavrin::tool_transport_strip
