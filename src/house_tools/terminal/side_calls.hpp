#pragma once

// The terminal tool's side calls: short structured questions to a model about
// one command (what to type into a program that waits for input, what a huge
// output says, what a finished command means). This file fixes, per kind, the
// instruction, the trace title, the schema and the reply record, and builds
// the blocked-input question. Issuing is `issue_terminal_side_call`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "terminal/boundary/boundary.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view BLOCKED_DECISION_KIND = "terminal-blocked-decision";
inline constexpr std::string_view OUTPUT_CONDENSE_KIND = "terminal-output-condense";
inline constexpr std::string_view PURPOSE_SETTLEMENT_KIND = "terminal-purpose-settlement";

// The blocked-input question carries at most this tail of the output: a
// program that prints megabytes before its prompt must not make the question
// that large.
inline constexpr std::size_t BLOCKED_PROMPT_OUTPUT_CHARS = 12000;

// At most this many inputs are typed into one blocked command.
inline constexpr std::uint8_t BLOCKED_MAX_ATTEMPTS = 2;

// (kind, input) → the reply record as a JSON object of text members, or
// nothing when the call failed, was cancelled or could not be read.
using SideCallHook = std::function<std::optional<platform::Json>(std::string_view kind, const platform::Json& input)>;

struct SideCallKind {
  std::string_view kind;
  std::string_view trace_title;
  std::string_view schema_name;
  std::string_view instruction;
  // The reply record's fields, in order; every one is text.
  std::vector<std::string_view> fields;
};

// Nothing for a kind outside the three.
const SideCallKind* side_call_kind(std::string_view kind);

// {"type":"object","additionalProperties":false,"required":[…],"properties":{…}}.
platform::OrderedJson side_call_schema(const SideCallKind& kind);

// {"attempt", "command", "maxAttempts", "recentOutput", "status"}.
platform::Json blocked_prompt(std::string_view command, const ::terminal::boundary::TerminalBoundary& boundary,
                              std::uint8_t attempt);

// A reply member as text: the empty text when absent or not a string.
std::string reply_text(const platform::Json& reply, std::string_view key);

}  // namespace house_tools::terminal
