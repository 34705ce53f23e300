#pragma once

// The typed receipt of one coding turn, and how a call's usage is written
// into and read back from the records of a job. These are wire forms: the
// front end, the peer server and the seal file read them, so the declared
// key order and the rules for leaving keys out are part of the contract.

#include <optional>
#include <string>
#include <vector>

#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace tavrin::ledger {

using llm::usage::LlmUsage;

struct TurnReceipt {
  std::optional<std::string> workspace_revision;
  std::vector<platform::Json> mutation_receipts;
  std::vector<platform::Json> verification_receipts;
  std::vector<platform::Json> active_resources;
  std::optional<platform::Json> blocked_human_input;
  std::vector<platform::Json> outstanding_approvals;
  std::optional<LlmUsage> usage;
  bool step_budget_exhausted = false;

  // Declared key order; the revision and the blocked input always (null when
  // absent), usage only when present, the budget flag only when true.
  platform::OrderedJson to_json() const;
  // The same members with keys in byte order (the peer server's form).
  platform::Json to_json_value() const;

  static const platform::json_record::RecordReader<TurnReceipt>& json_reader();
  bool operator==(const TurnReceipt&) const = default;
};

}  // namespace tavrin::ledger

namespace platform::json_record {

// "promptTokens", "completionTokens" and "totalTokens" required, "cachedTokens"
// and "cost" 0 when left out; counts must fit 32 bits.
template <>
struct ValueReader<llm::usage::LlmUsage> {
  static Result<llm::usage::LlmUsage> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
