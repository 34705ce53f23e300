#pragma once

// Small helpers the dispatch tests share: JSON in and out, and a house call
// whose transport id is "t-" followed by its own id.

#include <string>
#include <string_view>

#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"

namespace house_tools::dispatch::fixture {

inline platform::Json parse(std::string_view text) { return *platform::parse_json(text); }
inline std::string dump(const platform::Json& value) { return platform::dump_compact(value); }

inline wire::ExpandedToolCall call(std::string name, std::string arguments, std::string id) {
  std::string transport = "t-" + id;
  return wire::ExpandedToolCall{.id = std::move(id),
                                .name = std::move(name),
                                .transport_tool_call_id = std::move(transport),
                                .arguments = parse(arguments)};
}

}  // namespace house_tools::dispatch::fixture
