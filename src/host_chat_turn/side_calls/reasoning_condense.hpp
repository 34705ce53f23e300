#pragma once

// What of a wake's reasoning stays on the assistant tool-call message the
// confirmation round appends: the provider's reasoning details by model
// family, the reasoning text itself up to 9,999 characters, and past that a
// condensed form from one side call bounded by 8 seconds (or the first 9,999
// characters when it gives nothing). As the wire grows, only the six newest
// assistant tool-call messages keep their reasoning.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::side_calls {

inline constexpr std::size_t CONDENSE_FLOOR_CHARS = 9'999;
inline constexpr std::size_t REASONING_KEPT_MESSAGES = 6;
inline constexpr std::string_view CONDENSE_SCHEMA_NAME = "virelo_reasoning_condense";
inline constexpr std::string_view CONDENSE_TRACE_TITLE = "REASONING CONDENSE";
inline constexpr std::string_view CONDENSE_TIMEOUT_TEXT = "reasoning_condense_timeout";
inline constexpr std::string_view CONDENSE_NO_LLM_TEXT = "No runnable LLM for reasoning condense.";
extern const std::string_view CONDENSE_INSTRUCTION;

struct CondenseJson {
  std::string condensed;

  static const platform::json_record::RecordReader<CondenseJson>& json_reader();
};

// The text itself up to 9,999 characters, else its first 9,999.
// In this header for its test of the floor; the confirmation wire calls it from this file only.
std::string raw_under_floor(std::string_view text);

// Sets the message's reasoning and reasoning details; never fails. The ledger
// holds the condense call's trace and usage when one was made.
SideCallLedger attach_confirmation_wire_reasoning(llm::ChatMessage& message, const llm::ToolsCompletion& completion,
                                                  const SideCallContext& context,
                                                  const platform::runtime::CancellationToken& turn_token,
                                                  const SideCallTimings& timings = {});

// The condensed text (empty when the call gave nothing usable) with the
// call's ledger; an error, with nothing recorded, when the turn is stopped or
// no model can be called.
// In this header for its test of the errors; the confirmation wire calls it from this file only.
platform::Result<std::pair<std::string, SideCallLedger>> run_condense_side_call(
    std::string_view reasoning, const SideCallContext& context,
    const platform::runtime::CancellationToken& turn_token, const SideCallTimings& timings = {});

// Positions of the assistant messages that carry tool calls, ascending.
// In this header for its test; the reasoning ageing calls it from this file only.
std::vector<std::size_t> assistant_tools_indices(const std::vector<llm::ChatMessage>& messages);

// All but the six newest assistant tool-call messages lose their reasoning
// (empty text, empty details list). The model does not change the result.
void age_wire_reasoning_retain_for_model(std::vector<llm::ChatMessage>& messages, std::string_view model);

}  // namespace host_chat_turn::side_calls
