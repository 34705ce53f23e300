/*
 * Sorts an error text into a pause reason by the first test that matches: fixed codes in the text
 * as given, then phrases in a lower-cased copy. In both rounds Tokens is tested before Provider,
 * so the order of the tests decides a text that fits both.
 */
#include "tavrin/outcomes/soft_fail.hpp"

#include <string>

#include "platform/text/ascii.hpp"

namespace tavrin::outcomes {

namespace {

// The search is case-sensitive, so the parts must be written in lower case to match the lowered
// text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::optional<seals::PauseReason> soft_fail_pause_reason(std::string_view error) {
  using seals::PauseReason;
  if (error.starts_with("virelo.credits_required:") || error.find("house_credits_empty") != std::string_view::npos) {
    return PauseReason::Tokens;
  }
  if (starts_with_any(error, {"virelo.provider_start_timeout:", "virelo.stream_idle_timeout:",
                              "virelo.provider_timeout:", "virelo.provider_connect:", "virelo.provider_body:",
                              "virelo.provider_http:"})) {
    return PauseReason::Provider;
  }
  // The client shows an HTTP status as "error (402 payment required)": the
  // blank after the digits keeps "error (402)" and longer numbers out.
  const std::string lower = platform::text::ascii_lower(error);
  // "OpenRouter error (429 slow down)" gives Tokens here; with the Provider phrases first,
  // "openrouter error" would claim it.
  if (contains_any(lower, {"insufficient", "credit", "quota", "rate limit", "error (402 ", "error (429 "})) {
    return PauseReason::Tokens;
  }
  if (contains_any(lower, {"openrouter error", "timeout", "timed out", "connection", "error (503 ", "error (502 ",
                           "error (500 "})) {
    return PauseReason::Provider;
  }
  // An empty text matches nothing and ends here too.
  return std::nullopt;
}

}  // namespace tavrin::outcomes
