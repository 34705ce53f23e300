#pragma once

// Small helpers the dispatch tests share: JSON in and out, and a house call
// whose transport id is "t-" followed by its own id.

#include <string>
#include <string_view>

#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"
#include "support/parsed_json.hpp"

namespace house_tools::dispatch::fixture {

inline platform::Json parse(std::string_view text) { return support::parsed_json(text); }
inline std::string dump(const platform::Json& value) { return platform::dump_compact(value); }

// A FILE section of a seated file body, as the model sees it.
inline std::string file_section(const std::string& path, const std::string& body) {
  return "###### FILE\nsourceFile: " + path + "\n" + body + "\n###### END FILE";
}

inline wire::ExpandedToolCall call(std::string name, std::string arguments, std::string id) {
  std::string transport = "t-" + id;
  return wire::ExpandedToolCall{.id = std::move(id),
                                .name = std::move(name),
                                .transport_tool_call_id = std::move(transport),
                                .arguments = parse(arguments)};
}

}  // namespace house_tools::dispatch::fixture
