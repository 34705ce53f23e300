#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Each character mapped to its simple Unicode lower case (one code point for
// one, as the C.UTF-8 locale's tables give it), for sorting names the way a
// user reads them. Invalid bytes are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace platform::text
