/*
 * Checks the texts built for failed model calls and the retry decision that is later read back out
 * of those texts. Since is_non_retryable_http_error sees nothing but the string, the wording, the
 * place of the status code and the markers are all part of the contract: a changed format can
 * change what is retried. The remaining tests cover the start timeouts with their messages and the
 * prefixes given to transport failures.
 */
#include "llm/provider_errors.hpp"

#include <gtest/gtest.h>

namespace llm {
namespace {

TEST(ProviderErrors, StatusTextsAndRetryability) {
  struct Case {
    std::string_view label;
    std::uint16_t status;
    std::string body;
    std::string text;
    bool final;
  };
  // The last column is true when a retry is pointless. Server errors, 408 and 429 may be retried,
  // and the other client errors here are final. An unknown status such as 599 gets a placeholder
  // phrase but is still judged by its number. For 404 and 402 a coded text replaces the usual one
  // and the body is dropped, except that a known error code in a 402 body is appended.
  const std::vector<Case> cases = {
      {OPENROUTER_LABEL, 500, "boom", "OpenRouter error (500 Internal Server Error): boom", false},
      {OPENROUTER_LABEL, 429, "", "OpenRouter error (429 Too Many Requests): ", false},
      {OPENROUTER_LABEL, 503, "x", "OpenRouter error (503 Service Unavailable): x", false},
      {OPENROUTER_LABEL, 408, "", "OpenRouter error (408 Request Timeout): ", false},
      {OPENROUTER_LABEL, 599, "", "OpenRouter error (599 <unknown status code>): ", false},
      {OPENROUTER_LABEL, 400, "bad", "OpenRouter error (400 Bad Request): bad", true},
      {OPENROUTER_LABEL, 401, "", "OpenRouter error (401 Unauthorized): ", true},
      {OPENROUTER_LABEL, 403, "", "OpenRouter error (403 Forbidden): ", true},
      {OPENROUTER_LABEL, 409, "", "OpenRouter error (409 Conflict): ", true},
      {OPENROUTER_LABEL, 413, "", "OpenRouter error (413 Payload Too Large): ", true},
      {OPENROUTER_LABEL, 422, "", "OpenRouter error (422 Unprocessable Entity): ", true},
      {OPENROUTER_LABEL, 404, "gone", "virelo.no_endpoints:OpenRouter", true},
      {OPENROUTER_LABEL, 402, "{}", "virelo.credits_required:OpenRouter", true},
      {COMPATIBLE_ENDPOINT_LABEL, 402, R"({"error":"house_credits_empty"})",
       "virelo.credits_required:OpenAI-compatible endpoint:house_credits_empty", true},
  };
  for (const Case& c : cases) {
    // The text goes straight from the builder into the classifier, so the two cannot drift apart
    // unnoticed.
    const std::string text = provider_http_error(c.label, c.status, c.body);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(is_non_retryable_http_error(text), c.final) << text;
  }
}

TEST(ProviderErrors, LongBodiesAreCutButKeepFinalMarkers) {
  // The body is 7019 bytes and the marker sits in the last 17, far beyond the cut that keeps the
  // text under 1200. Status 500 alone would allow a retry, so a final verdict can come only from
  // the marker having been carried over.
  const std::string body = std::string(2000, 'x') + "é" + std::string(5000, 'y') + "house_key_missing";
  const std::string text = provider_http_error(OPENROUTER_LABEL, 500, body);
  EXPECT_LT(text.size(), 1200u);
  EXPECT_TRUE(text.starts_with("OpenRouter error (500 Internal Server Error): xxx"));
  EXPECT_TRUE(is_non_retryable_http_error(text));
  // The same status and a long body without a marker stay retryable, which shows that cutting
  // alone does not make an error final.
  EXPECT_FALSE(is_non_retryable_http_error(provider_http_error(OPENROUTER_LABEL, 500, std::string(5000, 'z'))));
}

TEST(ProviderErrors, RetryRulesOnOtherTexts) {
  // A known code inside a stream error is final without any HTTP status. The credits marker, in
  // contrast, does not count when it is quoted within another text. The last row guards the number
  // parsing: 4000 must not be read as 400 with a digit left over.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"OpenRouter stream error: {\"code\":\"house_key_missing\"}", true},
      {"OpenRouter stream error: \"virelo.credits_required:OpenRouter\"", false},
      {"virelo.stream_truncated:content_chars=0;tool_deltas=0;finish=(none)", false},
      {"virelo.provider_connect:refused", false},
      {"OpenRouter error (4000 x)", false},
  };
  for (const auto& [text, final] : cases) EXPECT_EQ(is_non_retryable_http_error(text), final) << text;
}

TEST(ProviderErrors, TimeoutsAndTheirTexts) {
  EXPECT_EQ(response_start_timeout(std::nullopt), std::chrono::seconds(20));
  EXPECT_EQ(response_start_timeout("https://x.dev/api/house/v1"), std::chrono::seconds(25));
  // This endpoint is both loopback and house, and the longer loopback limit wins over the 25
  // seconds of the house rule.
  EXPECT_EQ(response_start_timeout("http://localhost:9/api/house/v1"), std::chrono::seconds(60));
  EXPECT_EQ(response_start_timeout("https://other.dev/v1"), std::chrono::seconds(20));
  EXPECT_EQ(provider_start_timeout_err(OPENROUTER_LABEL, std::chrono::seconds(20)),
            "virelo.provider_start_timeout:OpenRouter did not start a response within 20s.");
  EXPECT_EQ(stream_idle_timeout_err(), "virelo.stream_idle_timeout:OpenRouter stream stalled after 30s without data.");
}

TEST(ProviderErrors, TransportFailurePrefixes) {
  using platform::http::Error;
  using platform::http::ErrorKind;
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Body, "reset"}), "virelo.provider_body:reset");
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Timeout, "slow"}), "virelo.provider_timeout:slow");
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Connect, "refused"}), "virelo.provider_connect:refused");
  // A failed send shares the connect prefix, so code that reads the text cannot tell the two
  // apart.
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Send, "pipe"}), "virelo.provider_connect:pipe");
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Other, "bad url"}), "virelo.provider_http:bad url");
  // A cancelled call gives the bare word "stopped", without prefix or detail, the same text that a
  // stopped completion reports.
  EXPECT_EQ(map_http_transport_err(Error{ErrorKind::Cancelled, "x"}), "stopped");
}

}  // namespace
}  // namespace llm
