/*
 * Rewrites text character by character, holding blanks back until the next character shows whether
 * they end a line.
 */
#include "llm/tool_markup/splice_holes.hpp"

namespace llm::tool_markup {

void SpliceHoleCloser::feed(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (line_feeds_ == 0) pending_.push_back(c);
    } else if (c == '\n') {
      // Traced on "a  \n\n\n  b", this gives "a\n\nb": both runs of blanks and the third line feed
      // are dropped.
      pending_.clear();
      ++line_feeds_;
      if (line_feeds_ <= 2) out.push_back('\n');
    } else {
      out += pending_;
      pending_.clear();
      out.push_back(c);
      line_feeds_ = 0;
    }
  }
}

std::string close_splice_holes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  SpliceHoleCloser closer;
  closer.feed(text, out);
  return out;
}

}  // namespace llm::tool_markup
