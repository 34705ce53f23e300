#pragma once

// Reads a terminal packet ({"text": receipt, "boundary": record}) back into a
// `TerminalBoundary`. Lenient: a member of the wrong type takes its default,
// a malformed build-error element is left out; only text that is not JSON
// and a packet without a "boundary" member are errors.

#include <string_view>

#include "platform/result.hpp"
#include "terminal/boundary/boundary.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view PACKET_PARSE_PREFIX = "terminal packet parse: ";
inline constexpr std::string_view PACKET_MISSING_BOUNDARY_TEXT = "terminal packet missing boundary";

platform::Result<::terminal::boundary::TerminalBoundary> parse_boundary(std::string_view packet);

}  // namespace house_tools::terminal
