#pragma once

// The number and padding forms of every audit text: fixed decimals rounded
// from the float's exact value with ties to even (the C library's own
// conversion), and padding by characters that never cuts.

#include <cstddef>
#include <string>
#include <string_view>

namespace layout_audit::package {

// `value` with exactly `decimals` decimals.
std::string fixed(double value, int decimals);
// `text` padded with blanks on the right (or left) to at least `width`
// characters (Unicode scalar values).
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// The first `n` characters of `text`.
std::string first_chars(std::string_view text, std::size_t n);
// Characters of `text`, counted as Unicode scalar values.
std::size_t char_count(std::string_view text);

}  // namespace layout_audit::package
