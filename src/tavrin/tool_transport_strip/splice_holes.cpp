/*
 * Tidies text in one pass, holding blanks back until a visible character proves they are not
 * trailing.
 */
#include "tavrin/tool_transport_strip/splice_holes.hpp"

namespace tavrin::tool_transport_strip {

std::string close_splice_holes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string pending;
  int line_feeds = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (line_feeds == 0) pending.push_back(c);
    } else if (c == '\n') {
      pending.clear();
      ++line_feeds;
      // The third and later line feeds are dropped: "a \n\n\n  b" becomes "a\n\nb".
      if (line_feeds <= 2) out.push_back('\n');
    } else {
      out += pending;
      pending.clear();
      out.push_back(c);
      line_feeds = 0;
    }
  }
  return out;
}

}  // namespace tavrin::tool_transport_strip
