#pragma once

// Terminal output on its way to the model and to people: ANSI sequences
// removed, URLs found, the last lines or characters kept, and lines that point
// into universally ignored folders (node_modules, target, …) dropped. Pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terminal::shaping {

// Most lines / characters of the model's view of a command's stdout.
inline constexpr std::size_t HUMAN_STDOUT_HEAD_LINES = 60;
inline constexpr std::size_t HUMAN_STDOUT_TAIL_LINES = 60;
inline constexpr std::size_t HUMAN_STDOUT_MAX_CHARS = 12000;

// Drops what a terminal would act on rather than show, so neither the model
// nor a card nor the history receives a title, a link, a clipboard write, a
// mode switch or a bell meant for a terminal. Read as a terminal reads it:
// every escape sequence (ESC, intermediates 0x20–0x2F, a final byte
// 0x30–0x7E: "ESC ( B", "ESC 7", "ESC c", …), CSI (ESC "[" … a final byte
// 0x40–0x7E), the strings OSC (ESC "]", ended by ST or BEL), DCS (ESC "P"),
// SOS (ESC "X"), PM (ESC "^") and APC (ESC "_") up to their ST (ESC "\"),
// each also by its C1 control as a UTF-8 character (U+0080–U+009F); every
// other C0 and C1 control and DEL. A raw byte 0x80–0x9F is no character, as
// in a UTF-8 terminal: it becomes U+FFFD like every byte no character can be
// made of, and opens or ends nothing. CAN and SUB abandon an open sequence
// and what follows them is shown; so is the text after ESC starts another
// one. Tab, line feed, vertical tab, form feed and carriage return stay, even
// inside an escape or CSI, as a terminal acts on them there too. A string
// not ended by its ST (or BEL), left open at the end of the text or cut
// short by CAN, SUB, ESC or another C1 control, ends at its first line break
// and what follows is shown; any other sequence left open is dropped to the
// end. A character cut off by the end of the text stays as it is.
std::string strip_ansi(std::string_view text);

// "http://" and "https://" pieces between white space, wrapping quotes,
// parentheses, commas, semicolons and backquotes trimmed; each once, in order
// of first appearance.
std::vector<std::string> extract_urls(std::string_view text);

// The last `n` characters (code points); never cuts a character.
std::string tail_chars(std::string_view text, std::size_t n);

// The last `max_lines` non-blank lines, each without trailing white space.
std::string bounded_output(std::string_view text, std::size_t max_lines);

// Drops those lines; blank lines stay.
std::string filter_ignored_path_lines(std::string_view text);

// Ignored-path lines dropped, the middle of more than 120 lines cut, then the
// last 12000 characters.
std::string mint_human_terminal_stdout(std::string_view output);

}  // namespace terminal::shaping
