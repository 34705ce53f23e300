#pragma once

// Lenient readers of the workspace tools' arguments: models send a list, one
// string, a string holding a JSON list, or a bare number for the same thing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace code_index::tools {

// A string itself, a number's JSON text, "true"/"false"; none for the rest.
std::optional<std::string> json_to_string(const platform::Json& value);

// The trimmed, non-empty strings under `key`, in order.
std::vector<std::string> collect_string_array(const platform::Json& args, std::string_view key);

}  // namespace code_index::tools
