#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Every "\r\n" becomes "\n"; a lone "\r" stays.
std::string crlf_to_lf(std::string_view text);

}  // namespace platform::text
