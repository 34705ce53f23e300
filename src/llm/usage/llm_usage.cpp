/*
 * Reads token counts and cost from a provider's JSON and writes them out under fixed names. A
 * count is looked up in its snake-case spelling, then in camel case, and falls to zero when
 * neither is usable. The figures are then reconciled, so that the total is never below prompt plus
 * completion, capped at the 32-bit limit.
 */
#include "llm/usage/llm_usage.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace llm::usage {

namespace {

using platform::Json;

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Only non-negative integers that fit count; anything else is absent.
std::optional<std::uint32_t> count_member(const Json& object, const char* key) {
  const auto value = platform::get_u64(object, key);
  if (!value || *value > U32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::uint32_t first_count(const Json& usage, const char* snake, const char* camel) {
  // A usable snake-case value wins even when it is 0; the other spelling is read only when this
  // one is absent or unusable.
  if (auto value = count_member(usage, snake)) return *value;
  if (auto value = count_member(usage, camel)) return *value;
  return 0;
}

}  // namespace

LlmUsage LlmUsage::from_provider(const Json& value) {
  // Static, so the reference below stays valid when there is no usage object.
  static const Json EMPTY = Json::object();
  const Json* member = platform::find_member(value, "usage");
  const Json& usage = (member != nullptr && member->is_object()) ? *member : EMPTY;

  LlmUsage out;
  out.prompt_tokens = first_count(usage, "prompt_tokens", "promptTokens");
  out.completion_tokens = first_count(usage, "completion_tokens", "completionTokens");
  out.cached_tokens = first_count(usage, "cached_tokens", "cachedTokens");
  if (const Json* details = platform::find_member(usage, "prompt_tokens_details")) {
    // The larger of the two places wins, so a flat 0 does not hide a detailed 80.
    if (auto cached = count_member(*details, "cached_tokens"); cached && *cached > out.cached_tokens) {
      out.cached_tokens = *cached;
    }
  }
  out.total_tokens = first_count(usage, "total_tokens", "totalTokens");
  const std::uint64_t sum =
      static_cast<std::uint64_t>(out.prompt_tokens) + static_cast<std::uint64_t>(out.completion_tokens);
  const auto saturated = static_cast<std::uint32_t>(sum > U32_MAX ? U32_MAX : sum);
  // A larger reported total is kept: 10 and 5 with a total of 0 give 15, with a total of 20 they
  // stay at 20.
  if (saturated > out.total_tokens) out.total_tokens = saturated;

  for (const char* key : {"cost", "total_cost", "totalCost"}) {
    // A negative or non-finite value falls through to the next key; the first usable one ends the
    // search, even at zero.
    if (auto cost = platform::get_f64(usage, key); cost && std::isfinite(*cost) && *cost >= 0.0) {
      // A reported -0.0 is no cost, and must not be written as "-0.0".
      out.cost = *cost == 0.0 ? 0.0 : *cost;
      break;
    }
  }
  return out;
}

bool LlmUsage::is_zero() const { return *this == LlmUsage{}; }

platform::OrderedJson LlmUsage::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["promptTokens"] = prompt_tokens;
  out["completionTokens"] = completion_tokens;
  out["totalTokens"] = total_tokens;
  out["cachedTokens"] = cached_tokens;
  out["cost"] = cost;
  return out;
}

}  // namespace llm::usage
