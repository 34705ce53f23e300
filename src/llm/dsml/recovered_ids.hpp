#pragma once

#include <cstddef>
#include <string>

#include "platform/json.hpp"
#include "llm/chat_wire.hpp"

namespace llm::dsml {

// A tool call rebuilt from markup: id "dsml-recovered-<number>", compact
// arguments, no thought signature.
ToolCall recovered_tool_call(std::size_t number, std::string name,
                                              const platform::Json& arguments);

}  // namespace llm::dsml
