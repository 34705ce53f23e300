#pragma once

// Relative import specifiers written in a file ("./util", "../lib/api"):
// quoted "./" and "../" literals in every file, `mod x;` declarations in Rust
// files and relative from-imports in Python files. Distinct, 3 to 240 bytes,
// in order of first appearance.

#include <string>
#include <string_view>
#include <vector>

namespace code_index::concern {

std::vector<std::string> relative_import_specifiers(std::string_view path_key, std::string_view text);

}  // namespace code_index::concern
