/*
 * Turns a provider's usage object into counts and a cost that can be relied on to be in range.
 * Members that are missing, of the wrong type or too large count as not reported, and the total is
 * then raised where the parts add up to more.
 */
#include "workspace_brain/llm_usage.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace workspace_brain {
namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

std::optional<std::uint32_t> count_member(const platform::Json& usage, std::string_view key) {
  auto value = platform::get_u64(usage, key);
  // A count above 32 bits is dropped, not clamped, so the next spelling can still supply one.
  if (!value || *value > U32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::uint32_t first_count(const platform::Json& usage, std::string_view snake, std::string_view camel) {
  // A reported 0 is a value too and stops the search.
  if (auto value = count_member(usage, snake)) return *value;
  return count_member(usage, camel).value_or(0);
}

}  // namespace

LlmUsage LlmUsage::from_provider(const platform::Json& value) {
  static const platform::Json EMPTY = platform::Json::object();
  const platform::Json* member = platform::find_member(value, "usage");
  const platform::Json& usage = member != nullptr && member->is_object() ? *member : EMPTY;

  LlmUsage result;
  result.prompt_tokens = first_count(usage, "prompt_tokens", "promptTokens");
  result.completion_tokens = first_count(usage, "completion_tokens", "completionTokens");
  result.cached_tokens = first_count(usage, "cached_tokens", "cachedTokens");
  if (const platform::Json* details = platform::find_member(usage, "prompt_tokens_details")) {
    // The cached count may come at the top level or nested here; the larger of the two is kept.
    if (auto cached = count_member(*details, "cached_tokens"); cached && *cached > result.cached_tokens) {
      result.cached_tokens = *cached;
    }
  }
  result.total_tokens = first_count(usage, "total_tokens", "totalTokens");
  // Added in 64 bits so the sum can't wrap. With 100 prompt and 50 completion tokens, a reported
  // total of 120 becomes 150, while 200 stays.
  const std::uint64_t sum = std::uint64_t{result.prompt_tokens} + result.completion_tokens;
  const auto saturated = static_cast<std::uint32_t>(sum > U32_MAX ? U32_MAX : sum);
  if (saturated > result.total_tokens) result.total_tokens = saturated;

  for (std::string_view key : {"cost", "total_cost", "totalCost"}) {
    auto cost = platform::get_f64(usage, key);
    // A negative or non-finite cost is passed over for the next key; 0 is accepted.
    if (cost && std::isfinite(*cost) && *cost >= 0.0) {
      result.cost = *cost;
      break;
    }
  }
  return result;
}

platform::OrderedJson LlmUsage::to_json() const {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["promptTokens"] = prompt_tokens;
  json["completionTokens"] = completion_tokens;
  json["totalTokens"] = total_tokens;
  json["cachedTokens"] = cached_tokens;
  json["cost"] = cost;
  return json;
}

}  // namespace workspace_brain
