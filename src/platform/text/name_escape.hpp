#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// A file name as one printable line. Names reach the model and the window
// inside line-based texts (the workspace map, query results), so a newline
// or an escape byte in a name must not start a line of its own or drive a
// terminal: control characters (C0, DEL, C1) and the Unicode line and
// paragraph separators are shown as `\n`, `\t`, `\r`, `\x1b`, `\u0085`, and
// each byte that is not valid UTF-8 as `\xNN`. A backslash of the name is
// shown doubled (`\\`), so that no name prints like an escape: two names
// never print alike, and the printed text decodes to one name only.
// Everything else is kept as it is, so ordinary names print unchanged.
std::string escape_name(std::string_view bytes);

// Whether `escape_name` gives `bytes` back as they are (printable ASCII),
// as nearly every name is: a caller writing many names can use them in
// place instead of copying each one.
bool is_shown_as_is(std::string_view bytes);

// Whether `text` is exactly what `escape_name` prints for `bytes` (hex in
// lower case, nothing escaped that need not be): the one spelling the
// program itself shows for that name.
bool is_printed_spelling(std::string_view text, std::string_view bytes);

// A text that may already be a printed name, printed once: kept when it is
// what `escape_name` prints for some name, else printed. For texts that
// pass through several hands (a read's receipt, a block's path) so that no
// name is escaped twice.
std::string printed_once(std::string_view text);

// The bytes a name shown by `escape_name` stands for: `\\`, `\n`, `\t`, `\r`,
// `\xNN` and `\uXXXX` decoded (hex in either case), any other backslash
// kept. None when the text
// holds no such escape, so a caller tries the decoded name only when there
// is one to try.
std::optional<std::string> unescape_name(std::string_view text);

}  // namespace platform::text
