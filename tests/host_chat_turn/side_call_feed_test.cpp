/*
 * Checks the JSON bodies built for the side call feed and the rule that decides whether a provider
 * can be called. The body tests cover which optional keys appear and how their values are cleaned,
 * and the provider test runs a table of contexts through the decision.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "host_chat_turn/side_calls/side_call_feed.hpp"

namespace {

using namespace host_chat_turn::side_calls;
using platform::Json;

TEST(SideCallFeed, BaseBodyNamesTheTurnAndItsWindow) {
  // The thread id fills both chatId and threadId. An empty job id is still written, whereas a
  // missing window or slot leaves its key out.
  EXPECT_EQ(feed_base_body("", "thread-1", false, std::nullopt, std::nullopt),
            (Json{{"chatId", "thread-1"}, {"jobId", ""}, {"mode", "human"}, {"tavrinDriven", false},
                  {"threadId", "thread-1"}}));
  // The flag switches the mode from human to tavrin. The label is only trimmed, but the slot is
  // also lowercased, so " Slot-A " becomes "slot-a".
  const Json tavrin = feed_base_body("job-1", "thread-1", true, " workspace-1 ", " Slot-A ");
  EXPECT_EQ(tavrin["mode"], "tavrin");
  EXPECT_EQ(tavrin["windowLabel"], "workspace-1");
  EXPECT_EQ(tavrin["tavrinSlot"], "slot-a");
  // Text that is blank after trimming counts as absent, so the key is omitted instead of holding
  // an empty string.
  const Json blank = feed_base_body("", "t", false, std::string("  "), std::string(""));
  EXPECT_FALSE(blank.contains("windowLabel"));
  EXPECT_FALSE(blank.contains("tavrinSlot"));

  // The extra object's members are merged beside kind and model; a value that isn't an object adds
  // nothing and is not an error.
  EXPECT_EQ(minted_request_delta("m", Json{{"triage", true}}),
            (Json{{"kind", "minted_request"}, {"model", "m"}, {"triage", true}}));
  EXPECT_EQ(minted_request_delta("m", Json("not an object")), (Json{{"kind", "minted_request"}, {"model", "m"}}));
}

TEST(SideCallFeed, WhichProvidersCanBeCalled) {
  struct Case {
    const char* provider;
    const char* model;
    const char* key;
    std::optional<std::string> endpoint;
    bool runnable;
  };
  // A blank model rules a call out. For openrouter either a key or an endpoint is enough, and a
  // blank one counts as missing. The OpenAI-compatible rows differ: a key without an endpoint is
  // not runnable, while an endpoint without a key is.
  const std::vector<Case> cases = {
      {"openrouter", "m", "sk", std::nullopt, true},
      {"openrouter", " ", "sk", std::nullopt, false},
      {"openrouter", "m", " ", std::nullopt, false},
      {"openrouter", "m", "", "http://127.0.0.1:1/v1", true},
      {"openrouter", "m", "", " ", false},
      {" OpenAI-Compatible ", "m", "sk", std::nullopt, false},
      {"openai_compatible", "m", "", "http://127.0.0.1:1/v1", true},
  };
  for (const Case& c : cases) {
    SideCallContext context;
    context.provider = c.provider;
    context.model = c.model;
    context.api_key = c.key;
    context.endpoint = c.endpoint;
    EXPECT_EQ(side_call_provider_runnable(context), c.runnable) << c.provider << " " << c.model << " " << c.key;
  }
}

}  // namespace
