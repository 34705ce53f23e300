#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"

namespace llm::dsml {

struct TransportLeakRepair {
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::size_t rebuilt_count = 0;
  bool markup_stripped = false;
  bool calls_rebuilt = false;
};

// For the coding agent's turn loop: DSML and XML tool markup in the reply
// becomes tool calls when the completion made none of its own. Markup is
// always stripped from the speech that is kept.
TransportLeakRepair repair_coding_tool_transport_leak(
    std::string_view content, std::vector<ToolCall> tool_calls);

// For the orchestrator's wake cycle: only DSML invocations of its own
// decision and lookup tools come back as calls, numbered by their position
// among all invocations.
TransportLeakRepair repair_tavrin_dsml_leak(std::string_view content,
                                            std::vector<ToolCall> tool_calls);

}  // namespace llm::dsml
