#pragma once

// Text from a server placed into a URL path as exactly one segment.

#include <string>
#include <string_view>

namespace platform::http {

// Every byte but the unreserved ASCII letters, digits and "-._~" becomes
// %XX, so "/", "?", "#", blanks and control bytes cannot change which
// resource is asked for. A segment of dots only is encoded whole, since "."
// and ".." would otherwise be resolved away as relative steps.
std::string encode_path_segment(std::string_view text);

}  // namespace platform::http
