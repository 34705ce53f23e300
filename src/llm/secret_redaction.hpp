#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace llm {

// What takes the place of a secret in an error text.
inline constexpr std::string_view REDACTED_SECRET = "[redacted]";

// The forms in which a request's API key may come back in a reply: the key as
// sent (trimmed, as the bearer header carries it), JSON-escaped and
// percent-encoded. Empty for a blank key.
std::vector<std::string> api_key_secret_forms(std::string_view api_key);

// `text` with every occurrence of any of `secrets` replaced by the mask, in
// one pass from the left, the longest secret winning where several start at
// one place. Empty secrets are ignored.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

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
