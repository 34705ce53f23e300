#pragma once

// What tool code collects while it makes model side calls: their trace
// records and their summed usage, and the usage value that traces and tool
// results carry. The dispatcher folds a round's ledger into its execute
// record; the turn takes that record's side calls into its own totals.
//
// Usage sums saturate each token count at 4294967295 rather than wrapping.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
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

// Mints the trace record of one structured side call from what was asked
// (title, schema name, model, messages, start time) and how it ended (usage,
// the reply text, the error). The turn's side calls own the record's shape;
// tools that make side calls of their own are handed it.
using StructuredTraceMinter =
    std::function<Json(std::string_view title, std::string_view schema_name, std::string_view model,
                       const std::vector<llm::ChatMessage>& messages, std::string_view started_at,
                       const LlmUsage& usage, std::string_view content, const std::optional<std::string>& error)>;

}  // namespace house_tools::side_calls
