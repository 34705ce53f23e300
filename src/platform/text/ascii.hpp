#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Folds A-Z only; every other byte, including UTF-8, is left as it is.
std::string ascii_lower(std::string_view text);

bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

}  // namespace platform::text
