#pragma once

#include <cstddef>
#include <string>

#include "platform/json.hpp"
#include "tavrin/llm/openrouter/chat_wire.hpp"

namespace tavrin::dsml {

// A tool call rebuilt from markup: id "dsml-recovered-<number>", compact
// arguments, no thought signature.
llm::openrouter::ToolCall recovered_tool_call(std::size_t number, std::string name,
                                              const platform::Json& arguments);

}  // namespace tavrin::dsml
