#pragma once

// Splitting at Unicode white space, shared by the command and output readers.

#include <string_view>
#include <vector>

namespace terminal::shaping {

bool is_white_space(char32_t code_point);

// The non-empty pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The lines of `text` split at "\n", a "\r" before it dropped; a final line
// break gives no empty last line (as Rust's `lines`).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace terminal::shaping
