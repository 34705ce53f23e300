#pragma once

#include <cstdint>

#include "platform/json.hpp"

namespace workspace_brain {

// Token counts and cost of one model call as the provider reported them;
// all zero means nothing was reported.
struct LlmUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::uint32_t cached_tokens = 0;
  double cost = 0.0;

  // Reads the "usage" member of a chat-completions response or stream event;
  // never fails. The total is at least prompt + completion.
  static LlmUsage from_provider(const platform::Json& value);

  // {"promptTokens","completionTokens","totalTokens","cachedTokens","cost"}
  // in that order.
  platform::OrderedJson to_json() const;

  bool operator==(const LlmUsage&) const = default;
};

}  // namespace workspace_brain
