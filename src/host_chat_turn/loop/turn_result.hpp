#pragma once

// What a chat turn hands back to whoever awaited it: its status, the answer,
// the chat's CURRENT VERSIONS as the turn left them, and the receipt of what
// the turn did and spent.

#include <optional>
#include <string>
#include <vector>

#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::loop {

enum class TurnStatus { complete, failed, cancelled };

struct TurnReceipt {
  llm::usage::LlmUsage usage;
  std::vector<platform::Json> mutation_receipts;
  std::vector<platform::Json> verification_receipts;
  bool step_budget_exhausted = false;
};

struct TurnResult {
  TurnStatus status = TurnStatus::complete;
  std::optional<std::string> message;
  std::string thread_id;
  std::optional<std::string> turn_id;
  std::string assistant_text;
  std::optional<std::string> current_versions_text;
  std::optional<platform::Json> current_versions_deposit;
  TurnReceipt receipt;
};

}  // namespace host_chat_turn::loop
