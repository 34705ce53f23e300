#pragma once

// The two tools the Designer's model works through: "issue_design_challenge"
// hands the coding agent what must change and proposes the stance the
// surface should hold; "mark_design_signed_off" ends the fight. Both forbid
// properties beyond their own, and require all of them. Also the reader
// that turns a message list into the texts of the Designer's transcript.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace tavrin_host::designer {

inline constexpr std::string_view CHALLENGE_TOOL = "issue_design_challenge";
inline constexpr std::string_view SIGN_OFF_TOOL = "mark_design_signed_off";

// The challenge tool, then the sign-off tool; keys in ascending order.
std::vector<platform::Json> designer_challenge_tools();

// The string `content` of each element, in order and unchanged; elements
// without one are skipped. Anything but an array gives none.
std::vector<std::string> transcript_texts(const platform::Json& messages);

}  // namespace tavrin_host::designer
