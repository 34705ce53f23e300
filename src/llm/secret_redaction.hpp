#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace llm {

// What takes the place of a secret in an error text.
inline constexpr std::string_view REDACTED_SECRET = "[redacted]";

// Error texts leave the model client through this: a provider that echoes
// the key in an error body would otherwise put it into the history, the
// window and the mirror. "stopped" is passed through as it is, since callers
// compare it exactly.
std::string redact_api_key(std::string text, std::string_view api_key);

// The same for a call's outcome: a failure's text is masked, a success is
// passed on untouched.
template <class Outcome>
Outcome with_api_key_redacted(Outcome outcome, std::string_view api_key) {
  if (!outcome) outcome.error() = redact_api_key(std::move(outcome.error()), api_key);
  return outcome;
}

}  // namespace llm
