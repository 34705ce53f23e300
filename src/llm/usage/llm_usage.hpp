#pragma once

#include <cstdint>

#include "platform/json.hpp"

namespace llm::usage {

// Token counts and cost of one model call. All zero means the provider
// reported nothing.
struct LlmUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::uint32_t cached_tokens = 0;
  double cost = 0.0;

  // Reads the "usage" member of a whole response or of one stream event.
  // Never fails: members of the wrong type count as absent.
  static LlmUsage from_provider(const platform::Json& value);

  bool is_zero() const;

  // "promptTokens", "completionTokens", "totalTokens", "cachedTokens", "cost".
  platform::OrderedJson to_json() const;

  bool operator==(const LlmUsage&) const = default;
};

}  // namespace llm::usage
