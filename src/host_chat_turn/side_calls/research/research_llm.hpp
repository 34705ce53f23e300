#pragma once

// The settings of a research tool call's side calls and the routine that
// records each of those calls in the tool's side-call ledger.
//
// Which service a research side call reaches follows from `endpoint` alone;
// there is no provider field.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/chat_wire.hpp"
#include "llm/structured_completion.hpp"
#include "platform/result.hpp"

namespace host_chat_turn::side_calls::research {

struct ResearchLlm {
  std::string api_key;
  std::string model;
  std::string thread_id;
  std::optional<std::string> endpoint;

  // Copied verbatim from the turn: no trimming, no defaults of its own.
  static ResearchLlm from_coding(const SideCallContext& context);

  bool operator==(const ResearchLlm&) const = default;
};

// Leaves one trace per call in the ledger, adds a completed call's usage,
// and hands the call's result back unchanged.
template <class T>
platform::Result<llm::StructuredCompletion<T>> record_research_call(
    SideCallLedger& ledger, std::string_view title, std::string_view schema_name, std::string_view model,
    const std::vector<llm::ChatMessage>& messages, std::string_view started_at,
    platform::Result<llm::StructuredCompletion<T>> result) {
  if (result) {
    ledger.record(mint_structured_side_call_trace(title, schema_name, model, messages, started_at, result->usage,
                                                  result->raw_text, std::nullopt),
                  result->usage);
  } else {
    ledger.record(mint_structured_side_call_trace(title, schema_name, model, messages, started_at, llm::LlmUsage{},
                                                  "", result.error()),
                  llm::LlmUsage{});
  }
  return result;
}

}  // namespace host_chat_turn::side_calls::research
