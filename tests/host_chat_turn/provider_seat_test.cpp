/*
 * Checks how provider settings become a backend configuration and how the house tool switches are
 * kept between turns. An overlay, read from JSON or from session settings, is normalised and
 * tested for being runnable; a command puts it on the app's provider seat, and an empty seat falls
 * back to the main session's settings. The tool switches follow a similar path: the first turn's
 * preferences seed them, a command replaces them, and apply_live writes them over the preferences
 * of a later wake. Tests that touch this shared state create their own TurnApp, and the order of
 * calls inside them matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "turn_fixture.hpp"

namespace {

using turn_bus::provider_seat::backend_llm_from_overlay;
using turn_bus::provider_seat::backend_llm_is_runnable;
using turn_bus::provider_seat::BackendModelConfig;
using turn_bus::records::HostTurnLlmOverlay;
using platform::Json;

// The read result is unwrapped without a check, so the text must be JSON that the overlay's reader
// accepts.
HostTurnLlmOverlay overlay(const char* text) {
  return HostTurnLlmOverlay::json_reader().read_value(Json::parse(text)).value();
}

TEST(ProviderSeat, OverlayBecomesTheBackendItAsksFor) {
  struct Case {
    const char* overlay;
    std::optional<std::string> provider;  // none: no configuration
    std::optional<std::string> endpoint;
  };
  // A nonblank endpoint makes the backend openai_compatible, even when the provider says
  // OpenRouter. Without one, openrouter needs an API key and openai-compatible gives no
  // configuration, key or not. A blank model also gives none, and a blank endpoint counts as
  // absent, so the last row becomes openrouter.
  const Case cases[] = {
      {R"({"provider":" OpenRouter ","model":"m","endpoint":" http://127.0.0.1:9/v1 "})", "openai_compatible",
       "http://127.0.0.1:9/v1"},
      {R"({"provider":"openrouter","model":"m","apiKey":"k"})", "openrouter", std::nullopt},
      {R"({"provider":"openrouter","model":"m"})", std::nullopt, std::nullopt},
      {R"({"provider":"openai-compatible","model":"m","apiKey":"k"})", std::nullopt, std::nullopt},
      {R"({"provider":"openai_compatible","model":" ","endpoint":"http://x"})", std::nullopt, std::nullopt},
      {R"({"model":"m","endpoint":"https://maker.example/api/house/v1"})", "openai_compatible",
       "https://maker.example/api/house/v1"},
      {R"({"model":"m","endpoint":"  ","apiKey":"k"})", "openrouter", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = backend_llm_from_overlay(overlay(c.overlay));
    ASSERT_EQ(config.has_value(), c.provider.has_value()) << c.overlay;
    // Rows that expect no configuration end here, after the check above has confirmed that there
    // is none.
    if (!config) continue;
    EXPECT_EQ(config->provider, *c.provider) << c.overlay;
    EXPECT_EQ(config->endpoint, c.endpoint) << c.overlay;
  }
  auto plain = backend_llm_from_overlay(overlay(R"({"model":"m","endpoint":"http://x","openRouterProvider":{}})"));
  EXPECT_FALSE(plain->open_router_provider);  // routing only travels to OpenRouter and the proxy
  auto routed =
      backend_llm_from_overlay(overlay(R"({"model":"m","apiKey":" k ","byokKey":" b ","openRouterProvider":[1]})"));
  // Both keys are trimmed on the way in.
  EXPECT_EQ(routed->api_key, "k");
  EXPECT_EQ(routed->byok_key, "b");
  ASSERT_TRUE(routed->open_router_provider);
  // The routing was given as the array [1], yet the configuration must hold an object.
  EXPECT_TRUE(routed->open_router_provider->is_object());
}

// The initialisers are positional: provider, API key, model, second key, endpoint, routing.
// OpenRouter can run on a key or an endpoint alone, while an OpenAI-compatible backend needs the
// endpoint. A blank model or a blank endpoint counts as missing, and the provider's spelling may
// vary in case.
TEST(ProviderSeat, RunnableNeedsAModelAndAWayToCallIt) {
  EXPECT_FALSE(backend_llm_is_runnable({"openai-compatible", "k", "m", "", std::nullopt, std::nullopt}));
  EXPECT_TRUE(backend_llm_is_runnable({"openrouter", "", "m", "", "http://x", std::nullopt}));
  EXPECT_TRUE(backend_llm_is_runnable({"OpenRouter", "k", "m", "", std::nullopt, std::nullopt}));
  EXPECT_FALSE(backend_llm_is_runnable({"openrouter", "k", " ", "", "http://x", std::nullopt}));
  EXPECT_FALSE(backend_llm_is_runnable({"openai_compatible", "k", "m", "", " ", std::nullopt}));
}

TEST(ProviderSeat, SessionSettingsTakeStringsFromTheirFirstPresentKey) {
  using turn_bus::provider_seat::llm_overlay_from_session;
  EXPECT_FALSE(llm_overlay_from_session(Json::array()));
  // The first key that is present decides, even if its value is unusable. So the number under
  // "apiKey" hides both "late" and the custom provider's key, and the custom provider's endpoint
  // is taken before "baseUrl".
  auto from = llm_overlay_from_session(Json::parse(R"({"provider":5,"model":"m","apiKey":7,"api_key":"late",
      "customProvider":{"apiKey":"custom","endpoint":"http://c"},"baseUrl":"http://b",
      "openrouter_provider":{"sort":"price"},"byok_key":"b"})"));
  ASSERT_TRUE(from);
  EXPECT_FALSE(from->provider);
  EXPECT_EQ(from->model, "m");
  EXPECT_FALSE(from->api_key);  // "apiKey" came first, and it is not a string
  EXPECT_EQ(from->endpoint, "http://c");
  EXPECT_EQ(from->open_router_provider, Json::parse(R"({"sort":"price"})"));
  EXPECT_EQ(from->byok_key, "b");
  // The nested provider also accepts the snake case key, and because it has no endpoint the outer
  // one is used.
  auto custom = llm_overlay_from_session(Json::parse(R"({"customProvider":{"api_key":"c"},"endpoint":"http://e"})"));
  EXPECT_EQ(custom->api_key, "c");
  EXPECT_EQ(custom->endpoint, "http://e");
}

TEST(ProviderSeat, CommandSetsAndClearsTheSeatAndCurrentFallsBackToTheMainSession) {
  turn_test::TurnApp app;
  using turn_bus::provider_seat::current;
  EXPECT_FALSE(current(app.handle()));

  // With the seat empty, the main session's model and key are enough for a configuration, and
  // openrouter is chosen because no endpoint is given.
  app.gateway->set_main_settings(Json{{"model", "sess-model"}, {"apiKey", "sess-key"}});
  auto fallback = current(app.handle());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->provider, "openrouter");
  EXPECT_EQ(fallback->model, "sess-model");

  ASSERT_TRUE(app.invoke("main", "virelo_host_provider_set",
                         Json{{"llm", {{"provider", "openai_compatible"}, {"model", "local"}, {"endpoint", "http://127.0.0.1:1"}}}})
                  .has_value());
  EXPECT_EQ(current(app.handle())->model, "local");
  // Nothing runnable, or no overlay at all, empties the seat.
  for (Json args : {Json{{"llm", {{"provider", "openrouter"}, {"model", "m"}}}}, Json::object(), Json{{"llm", nullptr}}}) {
    // The seat is filled again in each round. Otherwise the later payloads would find it already
    // empty and prove nothing.
    ASSERT_TRUE(app.invoke("main", "virelo_host_provider_set",
                           Json{{"llm", {{"provider", "openai_compatible"}, {"model", "local"}, {"endpoint", "http://127.0.0.1:1"}}}})
                    .has_value());
    ASSERT_TRUE(app.invoke("main", "virelo_host_provider_set", args).has_value()) << args;
    EXPECT_EQ(current(app.handle())->model, "sess-model") << args;
  }
}

TEST(ProviderSeat, PublicViewNeverCarriesTheKeys) {
  // Both keys contain the word "secret", so the single search at the end would find either of
  // them.
  BackendModelConfig config{"openrouter", "sk-secret", "m", "byok-secret", std::nullopt, std::nullopt};
  auto view = turn_bus::provider_seat::public_view(config);
  // Comparing the whole object means that a newly added field fails here until someone decides it
  // may be public. A missing endpoint is shown as null, and the keys only as flags.
  EXPECT_EQ(view, (Json{{"provider", "openrouter"}, {"model", "m"}, {"endpoint", nullptr}, {"hasApiKey", true},
                        {"hasByokKey", true}}));
  EXPECT_EQ(platform::dump_compact(view).find("secret"), std::string::npos);
}

// A struct declared only in this test is accepted by the seating functions, so they work on any
// type that has these field names.
struct Prefs {
  bool house_whiteboard = true;
  bool house_snippets = true;
  bool house_browser = true;
  bool browser_seat = false;
};

TEST(HouseToolSeating, SwitchesReachTheNextWakeAndWinOverTheWindowsPreferences) {
  turn_test::TurnApp app;
  using namespace host_chat_turn::house_tool_seating;
  Prefs untouched;
  apply_live(app.handle(), untouched);
  EXPECT_FALSE(untouched.browser_seat);  // nothing set yet: unchanged

  // The first turn seeds from its window's preferences.
  seed_from_prefs_if_empty(app.handle(), Prefs{true, false, true, false});
  EXPECT_EQ(live_seating(app.handle()), (HouseToolSeating{true, false, true}));
  // A second seed has no effect once switches exist, so another window cannot change them.
  seed_from_prefs_if_empty(app.handle(), Prefs{false, false, false, false});
  EXPECT_EQ(live_seating(app.handle()), (HouseToolSeating{true, false, true}));

  // The command replaces the whole set and does not merge: snippets was off, is not named here,
  // and is on afterwards. A switch left out of the request counts as on.
  ASSERT_TRUE(app.invoke("main", "virelo_house_tool_seating_set", Json{{"request", {{"browser", false}}}}).has_value());
  Prefs wake{false, false, true, true};
  apply_live(app.handle(), wake);
  EXPECT_TRUE(wake.house_whiteboard);
  EXPECT_TRUE(wake.house_snippets);
  EXPECT_FALSE(wake.house_browser);
  // With the browser switched off, the wake's browser_seat is cleared too, although its
  // preferences had it set.
  EXPECT_FALSE(wake.browser_seat);
  seed_from_prefs_if_empty(app.handle(), Prefs{false, false, true, true});
  EXPECT_EQ(live_seating(app.handle()), (HouseToolSeating{true, true, false}));

  // The request may also be an array in the same order as the switches. The missing third entry
  // again means on.
  ASSERT_TRUE(app.invoke("main", "virelo_house_tool_seating_set", Json{{"request", Json::array({false, true})}}).has_value());
  EXPECT_EQ(live_seating(app.handle()), (HouseToolSeating{false, true, true}));
}

}  // namespace
