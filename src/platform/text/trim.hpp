#pragma once

#include <string_view>

namespace platform::text {

// Trimming strips characters with the Unicode White_Space property, so the
// ideographic space, no-break space and NEL count as well as ASCII blanks.
// Invalid bytes are never white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Like `trim`, but the first line that holds text keeps its indentation:
// only whole blank lines go from the start. An answer that opens with an
// indented code block stays a code block.
std::string_view trim_keeping_indent(std::string_view text);

// True when nothing but white space is left, including for empty text.
bool is_blank(std::string_view text);

}  // namespace platform::text
