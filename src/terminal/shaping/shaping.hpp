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

// Drops the control sequences a command's output may carry, so neither the
// model nor a card receives a title, a link or a clipboard write meant for a
// terminal: CSI (ESC "[" … a final byte U+0040–U+007E), and the string
// sequences OSC (ESC "]"), DCS (ESC "P"), SOS (ESC "X"), PM (ESC "^") and APC
// (ESC "_") up to their ST (ESC "\"), or a BEL for OSC; each also in its C1
// form (U+009B, U+009D, U+0090, U+0098, U+009E, U+009F, ST U+009C). A
// sequence left open is dropped to the next ESC, or to the end of the text.
// Any other ESC stays.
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
