#pragma once

#include <string>
#include <string_view>

namespace house_tools::analysis {

// Every failure of the workspace analysis begins with it.
inline constexpr std::string_view ERROR_PREFIX = "quorvex.analyze: ";

inline std::string analysis_error(std::string_view rest) { return std::string(ERROR_PREFIX) + std::string(rest); }

}  // namespace house_tools::analysis
