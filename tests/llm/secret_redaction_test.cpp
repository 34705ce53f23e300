#include "llm/secret_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "llm/provider_errors.hpp"

namespace llm {
namespace {

TEST(SecretRedaction, EveryFormOfTheKeyIsMasked) {
  struct Case {
    std::string key;
    std::string text;
    std::string redacted;
  };
  const std::vector<Case> cases = {
      {"sk-live-1234567890", R"({"error":"bad key sk-live-1234567890"})", R"({"error":"bad key [redacted]"})"},
      // The header carries the trimmed key, so the trimmed key is the secret.
      {"  sk-live-1234567890 \n", "key sk-live-1234567890, again sk-live-1234567890",
       "key [redacted], again [redacted]"},
      {"abc", "Bearer abc rejected", "Bearer [redacted] rejected"},
      // Echoed inside a JSON string, or as a query parameter.
      {"sk/ab\"c+d", R"({"key":"sk\/ab\"c+d","raw":"sk/ab\"c+d"})", R"({"key":"[redacted]","raw":"[redacted]"})"},
      {"sk/ab c+d", "GET /v1?key=sk%2Fab%20c%2Bd and sk%2fab%20c%2bd", "GET /v1?key=[redacted] and [redacted]"},
      // A key that the mask itself contains is replaced once, not again.
      {"red", "red reds", "[redacted] [redacted]s"},
      {"", "nothing secret", "nothing secret"},
      {"   ", "nothing   secret", "nothing   secret"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_api_key(c.text, c.key), c.redacted) << c.key;
  }
}

TEST(SecretRedaction, StoppedStaysExactlyStopped) {
  EXPECT_EQ(redact_api_key(std::string(STOPPED), "stop"), STOPPED);
}

}  // namespace
}  // namespace llm
