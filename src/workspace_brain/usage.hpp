#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// The token-usage object the front end shows for a turn.
platform::Json usage_object(std::int64_t prompt, std::int64_t completion, std::int64_t total, std::int64_t cached,
                            std::optional<double> cost);

// The usage object of a stored token usage text ({"prompt","completion",
// "total","cached","cost"}); nothing for NULL, non-JSON, non-objects and an
// all-zero count.
std::optional<platform::Json> usage_from_token_usage_json(const std::optional<std::string>& text);

// Whether a member of this name is bulky text, which `compact_ui_payload`
// replaces by its size.
bool is_bulky(std::string_view key);

// Replaces bulky text members ("content", "oldContent", ...) anywhere inside
// the value by "<key>Chars" holding their byte size. The value's keys
// ascend at every depth, and still do after.
platform::OrderedJson compact_ui_payload(platform::OrderedJson value);

// A tool event's result, display result or error as storable text: a
// non-blank string as given, any other non-null value as compact JSON.
std::optional<std::string> coerce_tool_text_field(const platform::Json* value);

}  // namespace workspace_brain
