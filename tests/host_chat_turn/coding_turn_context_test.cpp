/*
 * Checks how the context of a coding turn is minted and then used: whether its provider can run,
 * when it moves from the house endpoint to the user's own key, and what it learns from the turn
 * before. Most tests set a few fields on a bare CodingTurnContext or call one helper directly. The
 * last one runs the whole path: it persists an earlier turn, loads the thread through the cache,
 * hands it to the mint and checks both the context and the seating host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"
#include "host_chat_turn/turn_record/turn_state.hpp"
#include "turn_fixture.hpp"
#include "support/parsed_json.hpp"

namespace {

using namespace host_chat_turn::turn_context;
using platform::Json;
using turn_bus::records::HostTurnLlmOverlay;

// Each row sets the four fields that decide whether a request could be sent at all.
TEST(CodingTurnContext, ProviderRunnableTable) {
  struct Case {
    std::string model, provider;
    std::optional<std::string> endpoint;
    std::string key;
    bool runnable;
  };
  // A model is required in every case. The compatible provider, spelled with a hyphen or an
  // underscore, needs an endpoint: a key alone fails, while an endpoint without a key passes.
  // Openrouter needs a key, unless the endpoint is the house one. An endpoint of blanks counts as
  // none.
  for (const Case& c : std::vector<Case>{
           {"", "openrouter", std::nullopt, "sk", false},
           {"m", "OpenAI-Compatible", std::nullopt, "sk", false},
           {"m", "openai_compatible", std::string("http://127.0.0.1:1/v1"), "", true},
           {"m", "openrouter", std::string("https://x/api/house/v1"), "", true},
           {"m", "openrouter", std::string("   "), "", false},
           {"m", "openrouter", std::nullopt, " sk ", true},
       }) {
    CodingTurnContext context;
    context.model = c.model;
    context.provider = c.provider;
    context.endpoint = c.endpoint;
    context.api_key = c.key;
    EXPECT_EQ(coding_context_provider_runnable(context), c.runnable) << c.provider << " " << c.endpoint.value_or("-");
  }
}

// Follows one context through the switch from the house endpoint to the user's own key, then
// checks which error texts mean that the house supply has run out.
TEST(CodingTurnContext, HouseEndpointLatchAndExhaustion) {
  // Case is ignored, but "/api/house" alone is not enough; the part after it has to be there.
  EXPECT_TRUE(is_house_endpoint(std::string("HTTPS://X/API/House/v1")));
  EXPECT_FALSE(is_house_endpoint(std::string("https://x/api/house")));
  EXPECT_FALSE(is_house_endpoint(std::nullopt));

  CodingTurnContext context;
  context.model = "m";
  context.endpoint = "https://x/api/house/v1";
  context.api_key = "house-token";
  EXPECT_FALSE(latch_house_to_byok(context));  // no own key
  context.byok_key = " sk-own ";
  // The copy differs only in its endpoint, so the refusal below can come from nothing else. Its
  // api_key must survive, because a refused latch may not leave the context half changed.
  CodingTurnContext elsewhere = context;
  elsewhere.endpoint = "https://other/v1";
  EXPECT_FALSE(latch_house_to_byok(elsewhere));
  EXPECT_EQ(elsewhere.api_key, "house-token");
  // A successful latch rewrites several fields together: the trimmed own key replaces the house
  // token, the endpoint is cleared and the provider becomes openrouter. The model stays. Leaving
  // the endpoint in place would send the user's key to the house address.
  ASSERT_TRUE(latch_house_to_byok(context));
  EXPECT_EQ(context.api_key, "sk-own");
  EXPECT_EQ(context.endpoint, std::nullopt);
  EXPECT_EQ(context.provider, "openrouter");
  EXPECT_EQ(context.model, "m");

  // The match is sensitive to case, as the second line shows. The credits code counts with the
  // ":pro:house" suffix but not when a plain message follows it.
  EXPECT_TRUE(house_wire_exhausted("provider error (402 Payment Required)"));
  EXPECT_FALSE(house_wire_exhausted("provider Error (402 Payment Required)"));
  EXPECT_FALSE(house_wire_exhausted("virelo.credits_required: none left"));
  EXPECT_TRUE(house_wire_exhausted("virelo.credits_required:pro:house"));
  EXPECT_TRUE(house_wire_exhausted("house_key_missing"));
}

// Asks, for several current turns, what the turn before it said and whether it was cut short.
TEST(CodingTurnContext, PriorTurnFactsTable) {
  // The turns mix the shapes a stored thread can have: rawEvents or raw_events, a status at the
  // top or inside metadata, padded values, a blank id and a turn with no events.
  const Json thread = support::parsed_json(R"({"turns": [
    {"id": "t1", "rawEvents": [{"role": "assistant", "content": " first "},
                               {"role": "assistant", "content": "thinking", "metadata": {"reasoning": true}},
                               {"role": "user", "content": "x"}]},
    {"id": "  "},
    {"id": "t2", "metadata": {"status": " cancelled "}, "rawEvents": [{"role": "assistant", "content": "partial"}]},
    {"id": "t3", "raw_events": [{"role": " assistant ", "content": "third"}]},
    {"id": "t4", "status": "failed", "rawEvents": [{"role": "assistant", "content": "as the brain reads it back"}]},
    {"id": "t5"}
  ]})");
  struct Case {
    std::string current;
    std::string reply;
    bool interrupted;
  };
  // For t2 the blank id is skipped and t1 gives "first", since its later assistant row is
  // reasoning. For t3 and t5 the turn before was cancelled or failed, so its partial text is
  // withheld and only the flag is set. An unknown id, and t1 with nothing before it, give empty
  // facts.
  for (const Case& c : std::vector<Case>{{"t2", "first", false}, {"t3", "", true}, {"new", "", false},
                                          {"t4", "third", false}, {"t5", "", true},
                                          {"t1", "", false}}) {
    const PriorTurnFacts facts = host_chat_turn::previous_turns::prior_turn_facts(
        host_chat_turn::previous_turns::digest_thread(thread), c.current);
    EXPECT_EQ(facts.assistant_reply, c.reply) << c.current;
    EXPECT_EQ(facts.interrupted, c.interrupted) << c.current;
  }
}

// Messages before sealed_len are fixed; with_open_suffix lets a callback edit only those after it
// and puts the result back behind the prefix.
TEST(CodingTurnContext, OpenSuffixLeavesTheSealedPrefixAlone) {
  CodingTurnContext context;
  context.messages = {llm::ChatMessage::user("a"), llm::ChatMessage::user("b"), llm::ChatMessage::user("c")};
  context.sealed_len = 2;
  // The callback sees just "c", so inserting at its beginning lands "z" between "b" and "c" in the
  // full list. A failed ASSERT in here leaves only the lambda, not the test.
  with_open_suffix(context, [](std::vector<llm::ChatMessage>& suffix) {
    ASSERT_EQ(suffix.size(), 1u);
    suffix.insert(suffix.begin(), llm::ChatMessage::user("z"));
  });
  EXPECT_EQ(context.messages, (std::vector<llm::ChatMessage>{llm::ChatMessage::user("a"), llm::ChatMessage::user("b"),
                                                              llm::ChatMessage::user("z"), llm::ChatMessage::user("c")}));
  // A sealed length beyond the four messages is treated as everything sealed: the suffix is empty
  // and nothing is lost or added.
  context.sealed_len = 99;
  with_open_suffix(context, [](std::vector<llm::ChatMessage>& suffix) { EXPECT_TRUE(suffix.empty()); });
  EXPECT_EQ(context.messages.size(), 4u);
}

// Trailing slashes are all stripped, however many there are. Plain http is accepted for the
// loopback address only; for another host the setting is ignored and the default is used.
TEST(CodingTurnContext, DesktopApiBaseIsALocalHttpsSetting) {
  support::ScopedEnv env;
  env.set(DESKTOP_API_BASE_VARIABLE, std::nullopt);
  EXPECT_EQ(desktop_api_base(), DESKTOP_API_BASE);
  env.set(DESKTOP_API_BASE_VARIABLE, "https://api.example///");
  EXPECT_EQ(desktop_api_base(), "https://api.example");
  env.set(DESKTOP_API_BASE_VARIABLE, "http://127.0.0.1:8080/");
  EXPECT_EQ(desktop_api_base(), "http://127.0.0.1:8080");
  env.set(DESKTOP_API_BASE_VARIABLE, "http://evil.example");
  EXPECT_EQ(desktop_api_base(), DESKTOP_API_BASE);
}

TEST(CodingTurnContextIntegration, MintReadsPreferencesOverlayAndThePreviousTurn) {
  turn_test::TurnApp app;
  // Fetched before the mint because minting also acts on this host: the checks at the end read the
  // browser preference back from it.
  auto seating = app.app.state->get<host_chat_turn::house_tool_seating::HouseToolSeatingHost>();
  ASSERT_TRUE(seating);

  // Stored under the same thread id as the new turn, so that the mint finds it as the previous
  // one. It has to be persisted before the cache loads the thread below.
  auto earlier = host_chat_turn::turn_record::TurnState::create(std::nullopt, "chat-9", "hi", std::nullopt,
                                                                std::nullopt, "m", "turn_old");
  earlier.wakes.push_back({"Earlier answer", "", {}});
  ASSERT_TRUE(earlier.persist("", "turn_complete", std::nullopt));

  ContextMintInput input;
  input.thread_id = "chat-9";
  input.turn_id = "turn_new";
  input.coding_session_id = "coding_1";
  input.coding_slot = " B ";
  // The blank provider is treated as missing and becomes openrouter. The own key is what sets
  // has_open_router_key in the preferences.
  input.overlay = HostTurnLlmOverlay{.provider = std::string("  "), .model = std::string("m"),
                                     .api_key = std::string("k"), .byok_key = std::string("sk-own")};
  // Of the auth block only the token is taken, trimmed to "tok". The address given beside it must
  // not reach the context, which uses desktop_api_base() instead.
  input.wake_tool_prefs = Json{{"houseBrowser", false},
                               {"quorvexAuth", {{"idToken", " tok "}, {"desktopApiBase", "https://evil.example"}}}};
  input.attached_paths = {"a.txt"};
  const auto database = host_chat_turn::previous_turns::stored_thread_database(std::nullopt);
  ASSERT_TRUE(database);
  host_chat_turn::previous_turns::StoredThreadCache cache;
  const auto stored = cache.load(*database, "chat-9");
  ASSERT_TRUE(stored);
  // The input holds a bare pointer into stored, so stored has to outlive the mint call.
  input.stored_thread = &*stored;
  const CodingTurnContext context = mint_coding_turn_context(app.handle(), input);
  EXPECT_EQ(context.provider, "openrouter");
  EXPECT_TRUE(context.wake_tool_prefs.has_open_router_key);
  EXPECT_FALSE(context.wake_tool_prefs.house_browser);
  EXPECT_EQ(context.quorvex_id_token, "tok");
  EXPECT_EQ(context.desktop_api_base, desktop_api_base());
  // The slot is trimmed and lowered to "b" here, and the world's base must carry the same form.
  EXPECT_EQ(context.coding_slot, "b");
  EXPECT_EQ(context.prior_assistant_reply, "Earlier answer");
  EXPECT_FALSE(context.prior_turn_interrupted);
  EXPECT_TRUE(context.mcp_servers.empty());
  EXPECT_EQ(context.wire_cap, 256'000u);
  ASSERT_TRUE(context.world);
  EXPECT_EQ(context.world->base.coding_slot, "b");
  EXPECT_EQ(context.attached_paths, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(seating->seating());
  EXPECT_FALSE(seating->seating()->browser);
}

}  // namespace
