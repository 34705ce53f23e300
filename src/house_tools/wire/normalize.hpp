#pragma once

// Turns one wake's provider tool calls into house calls the dispatcher can
// run and a list of failures the turn passes on to the model. Never fails as
// a whole: every call gives an expanded call or a failure.
//
// Two rules keep what runs honest:
// - a blank call id gets its synthetic id written into the completion's own
//   call, so the id that runs is the id the next request carries;
// - arguments that are not complete JSON are never run, even when salvage
//   recovers some of them: the call becomes a failure that tells the model
//   its arguments were cut off.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace house_tools::wire {

struct ExpandedToolCall {
  std::string id;
  std::string name;
  std::string transport_tool_call_id;
  platform::Json arguments;
  // Set only for a call run on repaired arguments; with cut arguments never
  // run, it stays false.
  bool transport_truncation_closed = false;

  // {"id", "name", "arguments", "transportToolCallId"}.
  platform::Json to_json() const;
};

struct ExpandFailure {
  std::string transport_tool_call_id;
  std::string transport_name;
  std::string action_name;
  std::string reason;
  std::string detail;
};

struct ExpandOutcome {
  std::vector<ExpandedToolCall> expanded;
  std::vector<ExpandFailure> failures;

  platform::Json failures_json() const;
};

using AvailableActions = std::set<std::string, std::less<>>;

// Told to the model with every call whose arguments were cut off.
inline constexpr std::string_view TRUNCATED_ARGUMENTS_TIP =
    "Not run: the call's arguments were cut off before their JSON closed. Send the call again with complete "
    "arguments; split a large file into a create and follow-up edits.";

// The most of the JSON reader's message a failure's detail keeps. The reader
// quotes the token it stopped in from its first byte, and for a string cut
// at the stream's budget that is the whole string: megabytes that every copy
// of the detail (the model's result, the card, the wake's return) would
// carry again. The head says where and why the reading failed; the cut is
// marked, and "arguments_chars" after it says how long the arguments were.
inline constexpr std::size_t PARSE_ERROR_SHOWN_BYTES = 300;

// Stamps the ids (above), then normalises.
ExpandOutcome normalize_tool_calls(std::vector<llm::ToolCall>& calls, const AvailableActions& available);

// In this header for its table of cases.
std::optional<std::string> resolve_available_house_action(std::string_view name, const AvailableActions& available);

// In this header for its table of cases.
platform::Json coerce_known_list_argument_fields(const platform::Json& arguments);

}  // namespace house_tools::wire
