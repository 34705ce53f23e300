#pragma once

#include <vector>

#include "llm/dsml/invoke_parsing.hpp"
#include "llm/chat_wire.hpp"

namespace llm::dsml {

// Tool calls for the coding agent, one per tool name in ascending name
// order, ids "dsml-recovered-1", "-2", ... in that order. Dotted actions
// become underscored tool names; a later call of the same tool replaces an
// earlier one. "swissarmyknife" envelopes are unpacked into their actions;
// a bare single-word name (often a shell) gives no call.
std::vector<ToolCall> invokes_to_classic_tool_calls(
    const std::vector<DsmlInvoke>& invokes);

}  // namespace llm::dsml
