#pragma once

// Standard base64 with padding (RFC 4648), for data URLs.

#include <string>
#include <string_view>

namespace platform::text {

std::string base64_encode(std::string_view bytes);

}  // namespace platform::text
