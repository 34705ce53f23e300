#pragma once

// The live tool cancel registry as the research route asks for it: each
// running call's token registered under its chat and call id for as long as
// the returned handle lives.

#include "house_tools/research/route.hpp"

namespace host_chat_turn::tool_cancel {

house_tools::research::ToolCancelRegistrar live_tool_cancel_registrar();

}  // namespace host_chat_turn::tool_cancel
