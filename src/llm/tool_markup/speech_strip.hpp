#pragma once

#include <string>
#include <string_view>

namespace llm::tool_markup {

// Assistant speech without the DSML and XML tool markup that some models
// write into their text. Text that held no markup comes back unchanged
// (less NUL characters), indentation included.
std::string strip_tool_transport_speech(std::string_view text);

}  // namespace llm::tool_markup
