#pragma once

#include <string>
#include <string_view>

namespace llm::tool_markup {

// Tidies the blanks and line breaks that cutting markup leaves behind: no
// trailing blanks on a line, no leading blanks after a line feed, at most one
// empty line in a row. Only run on text that actually lost markup, since it
// also flattens indentation.
std::string close_splice_holes(std::string_view text);

// The same tidy fed in pieces: the output of all pieces together is
// close_splice_holes of their concatenation. Blanks that may still turn out
// to end a line are held back until the next character decides them.
class SpliceHoleCloser {
 public:
  void feed(std::string_view text, std::string& out);

 private:
  std::string pending_;
  int line_feeds_ = 0;
};

}  // namespace llm::tool_markup
