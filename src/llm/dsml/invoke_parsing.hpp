#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace llm::dsml {

// One tool invocation that a model wrote into its speech as markup.
struct DsmlInvoke {
  // Trimmed, never empty.
  std::string name;
  // Always an object; a repeated argument name keeps the later value.
  platform::Json arguments = platform::Json::object();
  bool operator==(const DsmlInvoke&) const = default;
};

// The value of `name="..."` inside one tag. The name matches in any letter
// case, also as the tail of a longer attribute name; only double quotes are
// read, and the first occurrence wins.
// In this header for its table of cases.
std::optional<std::string> attr_value(std::string_view tag, std::string_view name);

// Every complete DSML invocation of `text`, in order. An invocation without
// its closing tag ends the reading: it and everything after it are dropped.
// In this header for its table of cases.
std::vector<DsmlInvoke> parse_dsml_invokes_from_source(std::string_view text);

// The DSML invocations of a reply, read inside each complete "tool_calls"
// block and then each complete "function_calls" block, or from the whole
// text when there is no complete wrapper.
std::vector<DsmlInvoke> parse_dsml_tool_calls_from_content(std::string_view text);

// The invocations of complete "tool_call" elements with their
// "arg_key"/"arg_value" pairs.
std::vector<DsmlInvoke> parse_hermes_invokes_from_content(std::string_view text);

}  // namespace llm::dsml
