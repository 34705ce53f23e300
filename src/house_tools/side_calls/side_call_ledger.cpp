/*
 * Sums the usage of model side calls and collects their traces, with record and absorb both going
 * through add_usage so the sums follow one rule.
 */
#include "house_tools/side_calls/side_call_ledger.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace house_tools::side_calls {

namespace {

// Adds in 64 bits, where two 32-bit counts cannot overflow, then clamps: 4294967290 + 10 gives
// 4294967295, not 4.
std::uint32_t saturating_add_u32(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(sum > MAX ? MAX : sum);
}

}  // namespace

Json llm_usage_value(const LlmUsage& usage) {
  Json value = Json::object();
  value["cached_tokens"] = usage.cached_tokens;
  value["completion_tokens"] = usage.completion_tokens;
  // JSON has no form for NaN or infinity.
  value["cost"] = std::isfinite(usage.cost) ? Json(usage.cost) : Json(nullptr);
  value["prompt_tokens"] = usage.prompt_tokens;
  value["total_tokens"] = usage.total_tokens;
  return value;
}

void add_usage(LlmUsage& total, const LlmUsage& more) {
  total.prompt_tokens = saturating_add_u32(total.prompt_tokens, more.prompt_tokens);
  total.completion_tokens = saturating_add_u32(total.completion_tokens, more.completion_tokens);
  // Summed on its own, not worked out from the prompt and completion counts.
  total.total_tokens = saturating_add_u32(total.total_tokens, more.total_tokens);
  total.cached_tokens = saturating_add_u32(total.cached_tokens, more.cached_tokens);
  total.cost += more.cost;
}

void SideCallLedger::record(Json trace, const LlmUsage& call_usage) {
  traces.push_back(std::move(trace));
  add_usage(usage, call_usage);
}

// Absorbing the same ledger twice counts it twice. `other` must not be this ledger, as a vector
// cannot insert its own range.
void SideCallLedger::absorb(const SideCallLedger& other) {
  traces.insert(traces.end(), other.traces.begin(), other.traces.end());
  add_usage(usage, other.usage);
}

}  // namespace house_tools::side_calls
