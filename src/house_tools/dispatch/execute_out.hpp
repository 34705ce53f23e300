#pragma once

// The record one tool round fills, one result courier and one tool event per
// call in call order, plus the side calls its tools made; the execute JSON
// the turn loop reads from it; and the lenient argument readers every route
// shares. None of these fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/wire/normalize.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"

namespace house_tools::dispatch {

using platform::Json;
using wire::ExpandedToolCall;

struct HouseExecuteOut {
  std::vector<Json> results;
  std::vector<Json> tool_events;
  std::vector<Json> side_traces;
  llm::usage::LlmUsage side_usage;
  std::optional<std::string> architecture_owned_response_to_user;
  bool seal_turn = false;

  // {"ok": true, "results", "toolEvents"}, then "sideTraces" when there are
  // any, "sideUsage" when a count or the cost is not zero, "sealTurn" when
  // set and "architectureOwnedResponseToUser" when present.
  Json into_execute_value() &&;

  // Every call refused with one text, in order.
  static HouseExecuteOut reject_all(const std::vector<ExpandedToolCall>& calls, std::string_view message);
};

// arguments[key] when it is a string, trimmed; "" otherwise.
std::string arg_string(const Json& arguments, std::string_view key);

// arguments[key] as a signed integer: integers as they are (an unsigned one
// past the signed range saturates), fractions cut toward zero (saturating),
// strings trimmed and read as decimal with one optional sign. None for a
// missing member, another type, or a string that does not read whole.
std::optional<std::int64_t> arg_i64(const Json& arguments, std::string_view key);

// The trimmed non-blank string elements of an array, in order, duplicates
// kept; empty for a missing value or one that is not an array.
std::vector<std::string> collect_string_list(const Json* value);

}  // namespace house_tools::dispatch
