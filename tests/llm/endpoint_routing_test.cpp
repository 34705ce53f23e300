/*
 * Runs tables of literal inputs through the endpoint and request-shaping functions and compares
 * exact results. The first half decides where a request goes: an endpoint string becomes a URL, is
 * classed as OpenRouter-shaped, house or loopback, and the URL then decides whether a key may be
 * sent. The second half covers the rewriting of the body: model ids, the provider object, dropped
 * fields and flattened message content. JSON is mostly compared as compact text with its keys in
 * alphabetical order, so an extra or missing key fails as surely as a wrong value.
 */
#include "llm/endpoint_routing.hpp"
#include "llm/request_headers.hpp"

#include <gtest/gtest.h>

namespace llm {
namespace {

using platform::Json;

TEST(EndpointRouting, UrlShapeAndHouseTable) {
  // An absent endpoint and one that trims down to nothing behave alike: no URL and the OpenRouter
  // shape. Outer blanks go first, then trailing slashes, with no second trim: " / / " becomes "/
  // /", then "/ ", and with the suffix "/ /chat/completions". A path that already ends in the
  // suffix, in any letter case, does not get it twice.
  struct Case {
    std::optional<std::string> endpoint;
    std::optional<std::string> url;
    bool openrouter_shape;
    bool house;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, false},
      {" http://h:1/v1// ", "http://h:1/v1/chat/completions", false, false},
      {"http://h/v1/Chat/Completions//", "http://h/v1/Chat/Completions", false, false},
      {" / / ", "/ /chat/completions", false, false},
      {" // ", std::nullopt, true, false},
      {"https://x.dev/API/House/v1", "https://x.dev/API/House/v1/chat/completions", true, true},
      {"https://x.dev/api/house", "https://x.dev/api/house/chat/completions", false, false},
  };
  for (const Case& c : cases) {
    const OptionalEndpoint endpoint = c.endpoint ? OptionalEndpoint(*c.endpoint) : std::nullopt;
    EXPECT_EQ(openai_compatible_url(endpoint), c.endpoint ? c.url : std::nullopt) << c.endpoint.value_or("-");
    EXPECT_EQ(openrouter_request_shape(endpoint), c.openrouter_shape) << c.endpoint.value_or("-");
    EXPECT_EQ(is_house_endpoint(endpoint), c.house) << c.endpoint.value_or("-");
  }
  // The bare address is not a house endpoint in the table above, but its expanded URL is, since
  // that has a slash after "house". The answer therefore depends on which of the two forms a
  // caller passes in.
  EXPECT_TRUE(is_house_endpoint(*openai_compatible_url("https://x.dev/api/house")));
}

TEST(EndpointRouting, LoopbackHosts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"http://LOCALHOST:8080/v1", true},
      {"127.0.0.1:9/x", true},
      {"http://[::1]:11434/v1", true},
      {"0.0.0.0", true},
      {"http://127.0.0.2:1/v1", false},  // loopback on Linux, but not one of the hosts a key may go to
      {"http://127.255.255.254/v1", false},
      {"http://127.1:8080/v1", true},          // libcurl reads it as 127.0.0.1, and connects there
      {"http://[0:0:0:0:0:0:0:1]/v1", true},
      {"http://localhost.evil.dev/", false},
      {"http://h.dev/localhost", false},
      {"  ", false},
      {"http://128.0.0.1/v1", false},
      {"http://[::2]/v1", false},
      {"http://[::ffff:127.0.0.1]/v1", false},
      {"http://localhost./v1", false},
      // The host is what libcurl connects to, not what a hand-made split sees.
      {"http://evil.example#@localhost/v1", false},
      {"http://evil.example?@localhost/v1", false},
      {"http://[::1]@evil.example/v1", false},
      {"evil.example#@localhost", false},
      {"http://evil.example\\@localhost/v1", false},
      {"http://localhost\\@evil.example/v1", false},
      {"http://evil.example/x://localhost", false},
      // A user part is refused even in front of a loopback host.
      {"user:pw@127.0.0.1:9/x", false},
      {"http://@localhost/v1", false},
      {"http://:pw@localhost/v1", false},
      {"http://localhost:99999/v1", false},
      {std::string("http://localhost\0.evil.example/v1", 33), false},
  };
  for (const auto& [endpoint, loopback] : cases) EXPECT_EQ(is_loopback_endpoint(endpoint), loopback) << endpoint;
  // No endpoint means the OpenRouter default, which is remote, so it must not count as local.
  EXPECT_FALSE(is_loopback_endpoint(std::nullopt));
}

TEST(EndpointRouting, KeyTravelsOverHttpsOrToLoopbackOnly) {
  // HTTPS is enough for any host here, and otherwise the loopback rule decides. A loopback host
  // does not rescue a foreign scheme: the ftp row is refused although its host is localhost.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://evil.example/v1", true},
      {"HTTPS://api.example/v1", true},
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"localhost:11434/v1", true},
      {"http://evil.example#@localhost/v1", false},
      {"http://evil.example?@localhost/v1", false},
      {"http://[::1]@evil.example/v1", false},
      {"evil.example#@localhost", false},
      {"http://user@127.0.0.1/v1", false},
      {"ftp://localhost/v1", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(bearer_allowed_for_url(url), allowed) << url;
    // The header builder gets the same URL so that the rule also holds where the key is attached.
    // A refused URL yields no headers at all, not a set that merely lacks the key.
    const auto headers = chat_request_headers(ChatRequestTarget{url}, "sk-secret", "", "");
    EXPECT_EQ(headers.has_value(), allowed) << url;
  }
}

TEST(EndpointRouting, ModelPinning) {
  // Blanks are trimmed before the lookup, but letter case counts, so the capitalised id passes
  // through untouched. Pinning an id that is already pinned changes nothing, which makes a second
  // pass harmless.
  EXPECT_EQ(openrouter_request_model(" anthropic/claude-opus-5\t"), "anthropic/claude-opus-5.5");
  EXPECT_EQ(openrouter_request_model("Anthropic/claude-opus-5"), "Anthropic/claude-opus-5");
  EXPECT_EQ(openrouter_request_model("anthropic/claude-opus-5.5"), "anthropic/claude-opus-5.5");
  EXPECT_EQ(openrouter_request_model("gemini-3.5-flash-lite"), "google/gemini-3.8-flash");
  EXPECT_EQ(openrouter_request_model(""), "");
}

TEST(EndpointRouting, ProviderRoutingObject) {
  struct Case {
    std::optional<Json> preferences;
    std::string model;
    std::string json;
  };
  // Without usable preferences the result depends on the model alone: the second row, despite its
  // blank and capital letter, gets no quantizations list. The ignore list gains the blocked name
  // unless it is there in any letter case. Empty lists, the "price" sort, a true allow_fallbacks
  // and unknown keys are dropped, while a null require_parameters is kept. Preferences that are
  // not an object count as absent.
  const std::vector<Case> cases = {
      {std::nullopt, "openai/gpt-6",
       R"({"ignore":["coreweave"],"quantizations":["fp8","fp16","bf16","fp32","unknown"]})"},
      {std::nullopt, " Poolside/m1", R"({"ignore":["coreweave"]})"},
      {Json::parse(R"({"ignore":["a","CoreWeave"],"only":[],"sort":"price","allow_fallbacks":true,
                       "require_parameters":null,"other":1})"),
       "poolside/m1", R"({"ignore":["a","CoreWeave"],"require_parameters":null})"},
      {Json::parse(R"({"ignore":[],"only":["x"],"sort":"latency","allow_fallbacks":false,"require_parameters":true})"),
       "poolside/m1",
       R"({"allow_fallbacks":false,"ignore":["coreweave"],"only":["x"],"require_parameters":true,"sort":"latency"})"},
      {Json("not an object"), "poolside/m1", R"({"ignore":["coreweave"]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::dump_compact(seal_openrouter_provider(c.preferences, c.model)), c.json) << c.json;
  }
  EXPECT_EQ(platform::dump_compact(openrouter_ignore_coreweave()), R"({"ignore":["coreweave"]})");
}

TEST(EndpointRouting, CompatibilityAndGenericFlattening) {
  // For these model families the forced tool choice must go, but the tools key stays even when its
  // array is empty.
  for (const char* model : {"deepseek/x", "qwen/qwen3", "alibaba/m"}) {
    const Json body = apply_openrouter_request_compatibility(
        Json{{"model", model}, {"tool_choice", "required"}, {"tools", Json::array()}});
    EXPECT_FALSE(body.contains("tool_choice")) << model;
    EXPECT_TRUE(body.contains("tools"));
  }
  // Bodies of an unexpected JSON type come back unchanged from both functions instead of throwing.
  EXPECT_EQ(apply_openrouter_request_compatibility(Json("x")), Json("x"));
  EXPECT_EQ(flatten_to_generic_openai(Json::array()), Json::array());

  // Text-only content arrays collapse into one string joined by newlines. Bare strings count as
  // text and empty ones are skipped, so "a", "b" and "" give "a\nb" with no trailing newline. One
  // image part keeps the whole array as it is, and a text part without text gives an empty string.
  // The OpenRouter keys at the top level are removed.
  const Json body = flatten_to_generic_openai(Json::parse(R"({
    "model":"m","provider":{},"session_id":"s","plugins":[],
    "messages":[
      {"role":"system","content":[{"type":"text","text":"a"},"b",{"type":"text","text":""}]},
      {"role":"user","content":[{"type":"text","text":"c"},{"type":"image_url","image_url":{"url":"u"}}]},
      {"role":"user","content":"plain"},
      {"role":"user","content":[{"type":"text"}]}
    ]})"));
  EXPECT_EQ(platform::dump_compact(body),
            R"({"messages":[{"content":"a\nb","role":"system"},{"content":[{"text":"c","type":"text"},{"image_url":{"url":"u"},"type":"image_url"}],"role":"user"},{"content":"plain","role":"user"},{"content":"","role":"user"}],"model":"m"})");
}

}  // namespace
}  // namespace llm
