#pragma once

// The orders the workspace map lists folders and files in: "/" first, then
// ASCII-case-insensitive byte order with a prefix before the longer path.
// Stable sorts keep ties in their incoming order.

#include <string>
#include <string_view>

namespace code_index::ranking {

// "\" as "/", trailing "/" removed, one "/" in front; "/" for nothing.
std::string normalize_dir_path(std::string_view path);
// Trimmed, "\" as "/", leading "/" dropped, then one "/" in front; empty when
// nothing is left.
std::string format_path_key(std::string_view path);

// Negative, zero or positive, as a before, equal to or after b.
int compare_dir_paths(std::string_view a, std::string_view b);

}  // namespace code_index::ranking
