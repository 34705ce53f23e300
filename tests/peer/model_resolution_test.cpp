// Which model a peer request runs with: the request's "llm" laid over the
// seated provider, used only when the result can run.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "peer/routes/model_resolution.hpp"
#include "support/parsed_json.hpp"

namespace {

using peer::routes::BackendModelConfig;
using support::parsed_json;

// The provider already set up, without an endpoint or preferences; each of its values is distinct,
// so a result shows whether it came from here or from the request.
BackendModelConfig seated() {
  BackendModelConfig config;
  config.provider = "openrouter";
  config.model = "seated/model";
  config.api_key = "seated-key";
  return config;
}

// The last two fields have defaults, so rows that expect neither an endpoint nor preferences can
// leave them off.
struct Case {
  std::string name;
  bool with_seat;
  std::string body;
  std::optional<std::string> provider;  // none: not runnable
  std::string model;
  std::string api_key;
  std::optional<std::string> endpoint = std::nullopt;
  // Whether the result carries preferences at all, not which ones.
  bool preferences = false;
};

TEST(PeerModelResolution, TheRequestOverlaysTheSeatAndMustBeRunnable) {
  // Strings are trimmed to decide and, for the model, to store: " x " becomes "x", while the
  // endpoint keeps its leading space. Blank strings and a number for a key fall back to the seat.
  // The seated key belongs to the seated endpoint: when the request brings its own endpoint
  // without a key, the key ends up empty and the model still runs.
  const std::vector<Case> cases = {
      {"no seat, no llm", false, "{}", std::nullopt, "", ""},
      {"seat alone", true, "{}", "openrouter", "seated/model", "seated-key"},
      {"a model alone names openrouter over a seated provider", true, R"({"llm":{"model":" x "}})", "openrouter", "x",
       "seated-key"},
      {"openai-compatible without an endpoint cannot run", false,
       R"({"llm":{"provider":"openai-compatible","model":"m","apiKey":"k"}})", std::nullopt, "", ""},
      {"openai-compatible with an endpoint runs", false,
       R"({"llm":{"provider":"openai_compatible","model":"m","endpoint":" http://127.0.0.1:9/v1"}})",
       "openai_compatible", "m", "", " http://127.0.0.1:9/v1"},
      {"preferences alone keep the seated model and key", true, R"({"openRouterProvider":{"order":["a"]}})",
       "openrouter", "seated/model", "seated-key", std::nullopt, true},
      {"preferences in llm win over the body's", false,
       R"({"llm":{"model":"m","api_key":"k","openrouter_provider":{"x":1}},"openRouterProvider":{"y":2}})",
       "openrouter", "m", "k", std::nullopt, true},
      {"blank strings and wrong kinds are not values", true, R"({"llm":{"model":"  ","apiKey":7}})", "openrouter",
       "seated/model", "seated-key"},
      {"a model without any key or endpoint cannot run", false, R"({"llm":{"model":"m"}})", std::nullopt, "", ""},
      {"an endpoint of the request's own never gets the seated key", true,
       R"({"llm":{"model":"m","endpoint":"http://127.0.0.1:9/v1"}})", "openrouter", "m", "",
       "http://127.0.0.1:9/v1"},
      {"an endpoint of the request's own goes with the request's key", true,
       R"({"llm":{"model":"m","apiKey":"own","endpoint":"http://127.0.0.1:9/v1"}})", "openrouter", "m", "own",
       "http://127.0.0.1:9/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two steps: the payload is first reduced to what the request asks for, then laid over the
    // seat. An absent seat is nullopt, and the request must then be runnable alone.
    auto resolved = peer::routes::overlay_seated_llm(c.with_seat ? std::optional(seated()) : std::nullopt,
                                                     peer::routes::peer_llm_from_payload(parsed_json(c.body)));
    // Fatal, because the lines below read the expected provider through *c.provider and the result
    // through ->.
    ASSERT_EQ(resolved.has_value(), c.provider.has_value());
    // Rows that cannot run end here; their model and key columns are mere fillers.
    if (!resolved) continue;
    EXPECT_EQ(resolved->provider, *c.provider);
    EXPECT_EQ(resolved->model, c.model);
    EXPECT_EQ(resolved->api_key, c.api_key);
    EXPECT_EQ(resolved->endpoint, c.endpoint);
    EXPECT_EQ(resolved->open_router_provider.has_value(), c.preferences);
  }
}

}  // namespace
