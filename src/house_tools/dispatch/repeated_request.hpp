#pragma once

// The answer to a request the model already sent three times in a row: not
// run again, but a notice that tells the model to change course, and an
// error card for the window. The streak is read, never changed.

#include <string>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/wire/same_request_streak.hpp"

namespace house_tools::dispatch {

inline constexpr std::string_view REPEATED_REQUEST_WIRE_KIND = "repeated_request";
inline constexpr std::string_view DUPLICATE_CALL_CODE = "duplicate_tool_call_redirect";

std::string repeated_request_text(const wire::SameRequestStreak& streak);

void emit_repeated_request(const ExpandedToolCall& call, const wire::SameRequestStreak& streak,
                           HouseExecuteOut& out);

}  // namespace house_tools::dispatch
