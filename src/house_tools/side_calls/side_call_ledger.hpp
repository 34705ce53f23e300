#pragma once

// What tool code collects while it makes model side calls: their trace
// records and their summed usage, and the usage value that traces and tool
// results carry. The dispatcher folds a round's ledger into its execute
// record; the turn takes that record's side calls into its own totals.
//
// Usage sums saturate each token count at 4294967295 rather than wrapping.

#include <memory>
#include <vector>

#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/runtime/guarded.hpp"

namespace house_tools::side_calls {

using llm::usage::LlmUsage;
using platform::Json;

// {"cached_tokens", "completion_tokens", "cost", "prompt_tokens",
// "total_tokens"}; a cost that is not finite is written as null.
Json llm_usage_value(const LlmUsage& usage);

// Adds `more` into `total`: counts saturate, costs add.
void add_usage(LlmUsage& total, const LlmUsage& more);

struct SideCallLedger {
  std::vector<Json> traces;
  LlmUsage usage;

  // Appends the trace and adds the usage (a failed call passes zero).
  void record(Json trace, const LlmUsage& call_usage);
  // Appends the other ledger's traces in order and adds its usage.
  void absorb(const SideCallLedger& other);
  bool empty() const { return traces.empty() && usage.is_zero(); }
};

// One ledger shared between a tool round and the side calls its tools start
// on other threads.
using SharedSideCallLedger = std::shared_ptr<platform::runtime::Guarded<SideCallLedger>>;

inline SharedSideCallLedger make_shared_ledger() {
  return std::make_shared<platform::runtime::Guarded<SideCallLedger>>();
}

}  // namespace house_tools::side_calls
