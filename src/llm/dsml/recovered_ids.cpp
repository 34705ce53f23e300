/*
 * Builds one tool call from a number, a name and JSON arguments; equal numbers give equal ids, so
 * callers count.
 */
#include "llm/dsml/recovered_ids.hpp"

namespace llm::dsml {

ToolCall recovered_tool_call(std::size_t number, std::string name,
                                              const platform::Json& arguments) {
  ToolCall call;
  call.id = "dsml-recovered-" + std::to_string(number);
  call.function.name = std::move(name);
  call.function.arguments = platform::dump_compact(arguments);
  return call;
}

}  // namespace llm::dsml
