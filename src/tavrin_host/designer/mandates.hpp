#pragma once

// The two fixed mandates of a design fight: the Designer's, sent as the
// system message of every Designer wake, and the Coder's, which opens every
// coding turn the fight runs in the chat.

#include <string_view>

namespace tavrin_host::designer {

extern const std::string_view DESIGNER_MANDATE;
extern const std::string_view CODER_MANDATE;

}  // namespace tavrin_host::designer
