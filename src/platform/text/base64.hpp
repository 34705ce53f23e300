#pragma once

// Standard base64 with padding (RFC 4648), for data URLs.

#include <string>
#include <string_view>

namespace platform::text {

std::string base64_encode(std::string_view bytes);
// Lenient: characters outside the alphabet (padding, line breaks) are
// skipped, and a trailing partial byte is dropped.
std::string base64_decode(std::string_view text);

}  // namespace platform::text
