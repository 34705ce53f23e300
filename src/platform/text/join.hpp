#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// The parts with `separator` between each two of them ("a, b, c").
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace platform::text
