#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Folds A-Z only; every other byte, including UTF-8, is left as it is.
std::string ascii_lower(std::string_view text);

bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

// How ascii_lower(a) compares with ascii_lower(b) as std::string compares
// (bytes as unsigned): below 0, 0 or above 0. Sorts compare many times, so
// neither is made.
int compare_ascii_lower(std::string_view a, std::string_view b);

}  // namespace platform::text
