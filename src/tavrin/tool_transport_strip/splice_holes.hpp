#pragma once

#include <string>
#include <string_view>

namespace tavrin::tool_transport_strip {

// Tidies the blanks and line breaks that cutting markup leaves behind: no
// trailing blanks on a line, no leading blanks after a line feed, at most one
// empty line in a row. Only run on text that actually lost markup, since it
// also flattens indentation.
std::string close_splice_holes(std::string_view text);

}  // namespace tavrin::tool_transport_strip
