// The agent's whiteboard tool against a fake scene service on 127.0.0.1:
// the draw plan the model's scenes become, the one request the service gets
// (and never with a key that is not the user's OpenRouter key, nor to an
// address that is not the maker's), the strict reading of its reply, the
// not-drawable case, and the tip and confirmation records of later wakes.

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "house_tools/user/whiteboard.hpp"
#include "house_tools/user/whiteboard_run.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/text/chars.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using platform::Json;
using turn_bus::provider_seat::BackendModelConfig;

// The echoing-service case near the end spells this same text inside its reply, so the two must
// change together.
constexpr std::string_view KEY = "sk-or-user-key";

// The cases below show the order of the values: provider, key, model, the user's own key for the
// hosted proxy, and the endpoint address. With no address set, the first key is the one that is
// sent.
BackendModelConfig openrouter_model(std::string key = std::string(KEY)) {
  return BackendModelConfig{"openrouter", std::move(key), "test/model", "", std::nullopt, std::nullopt};
}

Json one_scene(const std::string& text = "A queue") { return Json{{"scenes", Json::array({{{"scene", text}}})}}; }

// The scene service answers every request with the reply the test set.
class SceneService {
 public:
  // The tool reads its address from the shared endpoints, so building this object is enough to
  // send its requests here. Only the scene address is moved; the others stay as they were.
  SceneService()
      : server_([this](const support::RecordedRequest&, support::ResponseWriter& writer) {
          std::function<void(support::ResponseWriter&)> answer;
          {
            // The answer is copied under the lock and called after it is released, so a slow
            // answer cannot hold up a test that sets the next one.
            std::lock_guard lock(mutex_);
            answer = answer_;
          }
          answer(writer);
        }) {
    saved_ = llm::current_endpoints();
    llm::Endpoints moved = saved_;
    // The base carries no path of its own; the tool adds /drawScenes to it.
    moved.scene_base = server_.url("");
    llm::set_endpoints(moved);
  }
  // The endpoints outlive the test, so without this the next one would talk to a server that is
  // gone.
  ~SceneService() { llm::set_endpoints(saved_); }

  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    // Status and body are captured by value because the answer runs long after reply() has
    // returned, and again for each request until it is replaced.
    answer_ = [status, body](support::ResponseWriter& writer) {
      writer.respond(status, body, {{"Content-Type", "application/json"}});
    };
  }
  // For answers that are not one complete response, such as a body cut short or a reset
  // connection.
  void answer_with(std::function<void(support::ResponseWriter&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  std::vector<support::RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  // An empty std::function throws when called, so a test that sets no reply gets a plain 500
  // instead.
  std::function<void(support::ResponseWriter&)> answer_ = [](support::ResponseWriter& w) { w.respond(500, ""); };
  // Declared after the mutex and the answer because its handler uses both: members are built in
  // this order and destroyed in reverse, so the server is gone before they are.
  support::LoopbackHttpServer server_;
  llm::Endpoints saved_;
};

struct Ran {
  Json courier;
  Json event;
};

// One call through the tool's real entry point. It must leave exactly one courier, which the model
// reads, and one event, which the window gets.
Ran run(const BackendModelConfig& model, Json arguments, std::string name = "user_explain_with_whiteboard") {
  HouseExecuteOut out;
  ExpandedToolCall call{"call_wb", std::move(name), "t_wb", std::move(arguments)};
  house_tools::user::execute_whiteboard(model, call, out);
  EXPECT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.tool_events.size(), 1u);
  // The checks above do not stop the function, so an empty output returns two null values instead
  // of being indexed.
  if (out.results.empty() || out.tool_events.empty()) return {};
  return {out.results[0], out.tool_events[0]};
}

TEST(WhiteboardPlan, ScenesBecomeADrawPlanOfTheirAcceptedKeys) {
  // A null plan marks a case that must be refused, so no separate flag is needed.
  struct Case {
    std::string name;
    Json arguments;
    Json plan;  // null: refused with `error`
    std::string error;
  };
  const std::string count_error(house_tools::user::WHITEBOARD_SCENES_COUNT_TEXT);
  // Too many scenes are refused as a whole with the same text as none at all; the list is not cut
  // down to fit.
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"scene", "s"}});
  // A bad scene text refuses the whole plan, and the error counts scenes from one. A bad optional
  // value only loses its own key: the orders 9, 0, 2.5, "3" and even 2.0 vanish, so an order must
  // be a JSON integer within range. "diagram " passes because it is trimmed first, while "Diagram"
  // fails on its capital. The title "T" does not enter the plan.
  const std::vector<Case> cases = {
      {"no scenes", Json::object(), nullptr, count_error},
      {"an empty list", {{"scenes", Json::array()}}, nullptr, count_error},
      {"nine scenes", {{"scenes", nine}}, nullptr, count_error},
      {"scenes as an object", {{"scenes", {{"scene", "x"}}}}, nullptr, count_error},
      {"scenes as a text", {{"scenes", "draw it"}}, nullptr, count_error},
      {"a number as the second scene", {{"scenes", {{{"scene", "a"}}, 7}}}, nullptr,
       "user.explain_with_whiteboard scene 2 must be an object."},
      {"a blank second scene", {{"scenes", {{{"scene", "a"}}, {{"scene", "  \t "}}}}}, nullptr,
       "user.explain_with_whiteboard scene 2 requires scene."},
      {"a scene text that is a number", {{"scenes", {{{"scene", 3}}}}}, nullptr,
       "user.explain_with_whiteboard scene 1 requires scene."},
      {"every accepted key, trimmed, others dropped",
       {{"title", "T"},
        {"scenes",
         {{{"scene", "  Cache  "},
           {"order", 2},
           {"heroCaption", " Hit "},
           {"heroCaptionPlacement", " left "},
           {"mode", "diagram "},
           {"colour", "red"}}}}},
       {{"scenes", {{{"scene", "Cache"}, {"order", 2}, {"heroCaption", "Hit"}, {"heroCaptionPlacement", "left"},
                     {"mode", "diagram"}}}}},
       ""},
      {"values out of range are dropped, the scene kept",
       {{"scenes",
         {{{"scene", "a"}, {"order", 9}, {"mode", "Diagram"}, {"heroCaptionPlacement", "middle"}},
          {{"scene", "b"}, {"order", 0}, {"heroCaption", "   "}},
          {{"scene", "c"}, {"order", 2.5}},
          {{"scene", "d"}, {"order", "3"}, {"mode", "object"}},
          {{"scene", "e"}, {"order", 2.0}}}}},
       {{"scenes", {{{"scene", "a"}}, {{"scene", "b"}}, {{"scene", "c"}}, {{"scene", "d"}, {"mode", "object"}},
                    {{"scene", "e"}}}}},
       ""},
      {"the model's order is kept, never sorted",
       {{"scenes", {{{"scene", "late"}, {"order", 2}}, {{"scene", "early"}, {"order", 1}}}}},
       {{"scenes", {{{"scene", "late"}, {"order", 2}}, {{"scene", "early"}, {"order", 1}}}}},
       ""},
  };
  for (const auto& c : cases) {
    auto plan = house_tools::user::normalize_draw_plan(c.arguments);
    if (c.plan.is_null()) {
      // A stop and not just a failed check, because reading error() from a result that holds a
      // value is undefined.
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error(), c.error) << c.name;
    } else {
      // Stops here for the same reason the other way round: the next line dereferences the plan.
      ASSERT_TRUE(plan) << c.name << ": " << plan.error();
      EXPECT_EQ(*plan, c.plan) << c.name;
    }
  }
}

// The budget is 160 characters including the ellipsis: 200 letters become 159 and "…", and exactly
// 160 stay whole. The hundred "é" take 200 bytes but count as 100 characters, so they are not cut
// either.
TEST(WhiteboardPlan, SceneSummariesAreCutAtACharacterBudget) {
  const std::string long_scene(200, 'x');
  const std::string exact(160, 'y');
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "é";
  const Json scenes = Json::array({{{"scene", long_scene}, {"order", 3}}, {{"scene", exact}}, {{"scene", two_byte}}});
  ExpandedToolCall call{"id", "user_explain_with_whiteboard", "t", Json::object()};
  // The blank title, the empty content and the missing error are each expected to leave no key
  // behind, as the last three checks confirm.
  const Json courier = house_tools::user::whiteboard_courier(call, "  ", scenes, 3, "", std::nullopt);
  ASSERT_EQ(courier["scenes"].size(), 3u);
  EXPECT_EQ(courier["scenes"][0], (Json{{"order", 3}, {"scene", std::string(159, 'x') + "…"}}));
  // A scene without an order gets its position, counted from one. The third one therefore also
  // gets 3, though the first has claimed it: the numbers are not made unique.
  EXPECT_EQ(courier["scenes"][1], (Json{{"order", 2}, {"scene", exact}}));
  EXPECT_EQ(courier["scenes"][2], (Json{{"order", 3}, {"scene", two_byte}}));
  EXPECT_FALSE(courier.contains("title")) << "a blank title is left out";
  EXPECT_FALSE(courier.contains("content"));
  EXPECT_FALSE(courier.contains("error"));
}

TEST(WhiteboardKey, OnlyTheUsersOpenRouterKeyIsEverSent) {
  struct Case {
    std::string name;
    BackendModelConfig model;
    std::string key;  // empty: the call is refused before anything is sent
  };
  // Which key counts depends on provider and address together. On the hosted proxy it is the
  // user's own key from the fourth value, never the proxy's token; on any other custom address
  // there is no usable key, even when the provider is named openrouter. The provider's letter case
  // does not matter, and a key of spaces is no key.
  const std::vector<Case> cases = {
      {"OpenRouter with its key, trimmed", openrouter_model("  sk-or-1 "), "sk-or-1"},
      {"OpenRouter, letter case of the provider", {"OpenRouter", "sk-or-2", "m", "", std::nullopt, std::nullopt},
       "sk-or-2"},
      {"the hosted proxy with the user's own key", {"openrouter", "house-token", "m", " byok-3 ",
                                                    "https://vudovoveviz.app/api/house/v1", std::nullopt},
       "byok-3"},
      {"no key at all", openrouter_model(""), ""},
      {"only spaces", openrouter_model("   "), ""},
      {"a custom endpoint's key", {"openai_compatible", "sk-custom", "m", "", "http://127.0.0.1:9/v1", std::nullopt},
       ""},
      {"OpenRouter's provider on another endpoint", {"openrouter", "sk-other", "m", "", "https://example.test/v1",
                                                     std::nullopt},
       ""},
      {"the hosted proxy's own token", {"openrouter", "house-token", "m", "", "https://vudovoveviz.app/api/house/v1",
                                        std::nullopt},
       ""},
  };
  SceneService service;
  // One reply serves the whole table, since only what is sent differs between the cases.
  service.reply(200, R"({"ok": true, "sceneScript": {"frames": []}})");
  for (const auto& c : cases) {
    EXPECT_EQ(house_tools::user::whiteboard_openrouter_key(c.model), c.key) << c.name;
    EXPECT_EQ(house_tools::user::whiteboard_can_run(c.model), !c.key.empty()) << c.name;
    // The server's record grows over all cases, so each case is measured against the count before
    // its call.
    const std::size_t before = service.requests().size();
    // The key is looked at before the scenes: a call without one is refused
    // even when its scenes would not do either.
    auto [courier, event] = run(c.model, c.key.empty() ? Json{{"scenes", "none"}} : one_scene());
    const auto requests = service.requests();
    if (c.key.empty()) {
      EXPECT_EQ(requests.size(), before) << c.name << ": nothing may be sent";
      EXPECT_EQ(courier.value("error", ""), house_tools::user::WHITEBOARD_KEY_REQUIRED_TEXT) << c.name;
      // The refusal comes before the plan is made, so the courier can say nothing about scenes.
      // Failures after the plan do carry them.
      EXPECT_FALSE(courier.contains("scenes") || courier.contains("sceneCount") || courier.contains("title"));
      EXPECT_EQ(event["status"], "error") << c.name;
      EXPECT_EQ(event["label"], "Whiteboard failed") << c.name;
    } else {
      // Must stop on failure: back() on an empty list is undefined.
      ASSERT_EQ(requests.size(), before + 1) << c.name;
      EXPECT_EQ(Json::parse(requests.back().body)["openRouterKey"], c.key) << c.name;
      EXPECT_EQ(event["status"], "done") << c.name;
    }
  }
}

TEST(WhiteboardKey, TheServiceAddressMustBeTheMakersOrThisMachines) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
  };
  // A slash at the end of the base is not doubled. Plain http is accepted for this machine only,
  // and ftp not even there. In the address with an @ sign, the part before it is user info by URL
  // syntax, so the real host is the one after it.
  const std::vector<Case> cases = {
      {std::string(llm::SCENE_BASE), std::string(llm::SCENE_BASE) + "/drawScenes"},
      {std::string(llm::SCENE_BASE) + "/", std::string(llm::SCENE_BASE) + "/drawScenes"},
      {"http://127.0.0.1:4010", "http://127.0.0.1:4010/drawScenes"},
      {"http://localhost:4010/scenes/", "http://localhost:4010/scenes/drawScenes"},
      {"http://vudovoveviz.app/api/whiteboard", std::nullopt},
      {"https://scenes.example.test", std::nullopt},
      {"http://127.0.0.1@scenes.example.test", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
      {"", std::nullopt},
  };
  // No SceneService here, so the endpoints are saved and restored by hand. The loop uses only
  // EXPECT, because an ASSERT would return early and leave a moved address for the tests that
  // follow.
  const llm::Endpoints saved = llm::current_endpoints();
  for (const auto& c : cases) {
    llm::Endpoints moved = saved;
    moved.scene_base = c.base;
    llm::set_endpoints(moved);
    EXPECT_EQ(llm::scene_service_url(), c.url) << c.base;
    if (!c.url) {
      // The model has a good key here, so this shows that the address alone can make the tool
      // unavailable.
      EXPECT_FALSE(house_tools::user::whiteboard_can_run(openrouter_model())) << c.base;
      auto [courier, event] = run(openrouter_model(), one_scene());
      // Only the start of the text is compared, as the reason follows it.
      EXPECT_EQ(courier.value("error", "").rfind("Whiteboard HTTP client failed: ", 0), 0u) << courier.dump();
      // The address is looked at after the plan is made, so the scene count is there, unlike in
      // the refusal for a missing key.
      EXPECT_EQ(courier.value("sceneCount", 0), 1) << c.base;
    }
  }
  llm::set_endpoints(saved);
}

TEST(WhiteboardRequest, OnePostWithTheKeyAndTheScenesOnly) {
  SceneService service;
  service.reply(200, R"({"ok": true, "scene_script": {"frames": [1]}})");
  // The key, the title and the scene are padded and the scene has an unknown key, so the checks
  // below can tell raw values from cleaned ones.
  auto [courier, event] = run(openrouter_model(" " + std::string(KEY) + " "),
                              Json{{"title", " Queues "}, {"scenes", {{{"scene", "  A queue  "}, {"extra", 1}}}}});
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/drawScenes");
  EXPECT_EQ(requests[0].headers.find("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(requests[0].headers.contains("Authorization")) << "the key is in the body only";
  // The whole body is compared: neither the title nor the unknown "extra" key leaves for the
  // service.
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"openRouterKey", KEY}, {"scenes", Json::array({{{"scene", "A queue"}}})}}));

  // The emitted arguments stay exactly as the model wrote them, spaces and "extra" included, while
  // the title and the scene summaries come from the cleaned plan. The scene script is not on the
  // courier; it goes to the window alone.
  EXPECT_EQ(courier, (Json{{"id", "call_wb"},
                           {"name", "user_explain_with_whiteboard"},
                           {"transportToolCallId", "t_wb"},
                           {"emittedArguments", {{"title", " Queues "}, {"scenes", {{{"scene", "  A queue  "}, {"extra", 1}}}}}},
                           {"wireKind", "whiteboard"},
                           {"title", "Queues"},
                           {"sceneCount", 1},
                           {"scenes", Json::array({{{"order", 1}, {"scene", "A queue"}}})},
                           {"content", "Whiteboard explanation generated and mounted in the side panel. Scene count: 1."}}));
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["label"], "Whiteboard");
  EXPECT_EQ(event["result"], courier["content"]);
  // The reply named no count, plan or assets, so the count is the plan's 1, the draw plan is the
  // one that was sent and the assets are an empty list.
  EXPECT_EQ(event["observation"],
            (Json{{"kind", "user.explain_with_whiteboard"},
                  {"summary", "Whiteboard explanation generated and sent to the side panel."},
                  {"title", "Queues"},
                  {"whiteboard", {{"sceneCount", 1}, {"panelState", "scene_ready"}, {"sceneScriptReady", true}}},
                  {"panel", {{"target", "side_panel"}, {"state", "scene_ready"}, {"player", "whiteboard"}}},
                  {"sceneCount", 1},
                  {"sceneScript", {{"frames", {1}}}},
                  {"drawPlan", {{"scenes", Json::array({{{"scene", "A queue"}}})}}},
                  {"assets", Json::array()}}));
  EXPECT_EQ(event.dump().find(KEY), std::string::npos) << "the key never reaches the window";
  EXPECT_EQ(courier.dump().find(KEY), std::string::npos) << "nor the model";
}

TEST(WhiteboardReply, TheReplyIsReadStrictly) {
  // The default count of 2 is the number of scenes each call sends, so a case names another number
  // only when the service's own count must win.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // empty: drawn
    std::int64_t count = 2;
    Json script = nullptr;
  };
  const std::string no_script(house_tools::user::WHITEBOARD_NO_SCRIPT_TEXT);
  // The first script present is chosen in the order scene_script, sceneScript, scene, and only
  // then must it be an object; a bad choice is not replaced by a later one. Null differs by
  // spelling: a null scene_script counts as absent, a null sceneScript is chosen and fails. Counts
  // work alike: scene_count goes before sceneCount, and its 0 gives the plan's 2, not the 5 beside
  // it. A reply that does not parse fails with the status line even on a 200, and a service error
  // text is preferred to that line.
  const std::vector<Case> cases = {
      {"scene_script first", 200, R"({"ok":true,"scene_script":{"a":1},"sceneScript":{"b":2}})", "", 2, {{"a", 1}}},
      {"a null scene_script is absent", 200, R"({"ok":true,"scene_script":null,"sceneScript":{"b":2}})", "", 2,
       {{"b", 2}}},
      {"scene last", 200, R"({"ok":true,"scene":{"c":3}})", "", 2, {{"c", 3}}},
      {"the chosen script is a list", 200, R"({"ok":true,"sceneScript":[1],"scene":{"c":3}})", no_script},
      {"a null sceneScript is chosen", 200, R"({"ok":true,"sceneScript":null,"scene":{"c":3}})", no_script},
      {"no script", 200, R"({"ok":true})", no_script},
      {"the service's count", 200, R"({"ok":true,"scene":{},"sceneCount":5})", "", 5, Json::object()},
      {"a zero scene_count falls to the plan", 200, R"({"ok":true,"scene_script":{},"scene_count":0,"sceneCount":5})",
       "", 2, Json::object()},
      {"a null scene_count is absent", 200, R"({"ok":true,"scene":{},"scene_count":null,"sceneCount":4})", "", 4,
       Json::object()},
      {"a null sceneCount does not parse", 200, R"({"ok":true,"scene":{},"sceneCount":null})",
       "Whiteboard scene generation failed (200 OK)."},
      {"a count with a fraction does not parse", 200, R"({"ok":true,"scene":{},"sceneCount":2.5})",
       "Whiteboard scene generation failed (200 OK)."},
      {"a null error does not parse", 200, R"({"ok":true,"error":null,"sceneScript":{}})",
       "Whiteboard scene generation failed (200 OK)."},
      {"ok as a text does not parse", 200, R"({"ok":"true","sceneScript":{}})",
       "Whiteboard scene generation failed (200 OK)."},
      {"a repeated key does not parse", 200, R"({"ok":true,"ok":true,"sceneScript":{}})",
       "Whiteboard scene generation failed (200 OK)."},
      {"an array in place of the object", 200, R"([true, "", {}])", "Whiteboard scene generation failed (200 OK)."},
      {"not JSON", 200, "<html>busy</html>", "Whiteboard scene generation failed (200 OK)."},
      {"ok false without a text", 200, R"({"ok":false})", "Whiteboard scene generation failed (200 OK)."},
      {"unknown keys are ignored", 200, R"({"ok":true,"sceneScript":{},"extra":[1,2]})", "", 2, Json::object()},
      {"a service error text, trimmed, whatever the status", 503, R"({"error":"  busy  "})", "busy"},
      {"an error with ok true on a failing status", 500, R"({"ok":true,"sceneScript":{},"error":" quota "})",
       "quota"},
      {"a failing status without a text", 502, "", "Whiteboard scene generation failed (502 Bad Gateway)."},
  };
  SceneService service;
  const Json two_scenes{{"scenes", {{{"scene", "one"}}, {{"scene", "two"}}}}};
  for (const auto& c : cases) {
    // Calls run one after another, so each of them meets the reply set just before it.
    service.reply(c.status, c.body);
    auto [courier, event] = run(openrouter_model(), two_scenes);
    if (c.error.empty()) {
      EXPECT_EQ(event["status"], "done") << c.name << ": " << courier.dump();
      EXPECT_EQ(courier["sceneCount"], c.count) << c.name;
      // The script must reach the window unchanged, so the table holds it whole and not just its
      // presence.
      EXPECT_EQ(event["observation"]["sceneScript"], c.script) << c.name;
      EXPECT_FALSE(courier.contains("error")) << c.name;
    } else {
      EXPECT_EQ(event["status"], "error") << c.name;
      EXPECT_EQ(courier.value("error", ""), c.error) << c.name;
      // The window shows the same text that the model reads as its error.
      EXPECT_EQ(event["result"], c.error) << c.name;
      // Past the plan, every failure still tells the model what it asked for.
      EXPECT_EQ(courier["sceneCount"], 2) << c.name;
      EXPECT_EQ(courier["scenes"].size(), 2u) << c.name;
      EXPECT_FALSE(courier.contains("content")) << c.name;
    }
  }
}

TEST(WhiteboardReply, TheServicesPlanAndAssetsReachTheWindow) {
  SceneService service;
  // Compared with the request test, this reply brings its own plan and assets. The plan replaces
  // the one that was sent, and the assets pass through as an object although the default is a
  // list.
  service.reply(200, R"({"ok":true,"sceneScript":{"s":1},"drawPlan":{"scenes":["theirs"]},"assets":{"img":"x"}})");
  auto [courier, event] = run(openrouter_model(), one_scene());
  EXPECT_EQ(event["observation"]["drawPlan"], (Json{{"scenes", {"theirs"}}}));
  EXPECT_EQ(event["observation"]["assets"], (Json{{"img", "x"}}));
  // The courier leaves a missing title out, but the window's record keeps the key with an empty
  // text.
  EXPECT_EQ(event["observation"]["title"], "") << "no title is an empty text";
}

TEST(WhiteboardReply, AnUndrawableSceneIsAFinishedCallWithAdvice) {
  // The status does not decide: a 200 and a 422 end the same way. The first reply is the bare
  // safety code, the second a longer sentence in mixed letter case with the refusal in its middle.
  const std::vector<std::pair<int, std::string>> replies = {
      {200, R"({"ok":false,"error":"IMAGE_SAFETY"})"},
      {422, R"({"error":"Upstream: Gemini Blocked The Request for this prompt"})"},
  };
  const std::string advice(house_tools::user::WHITEBOARD_NOT_DRAWABLE_TEXT);
  // Pins the length in characters, not bytes, so a change to the advice must change this number
  // too.
  EXPECT_EQ(platform::text::count_chars(advice), 157u);
  SceneService service;
  for (const auto& [status, body] : replies) {
    service.reply(status, body);
    auto [courier, event] = run(openrouter_model(), Json{{"title", "Birds"}, {"scenes", {{{"scene", "a bird"}}}}});
    EXPECT_EQ(event["status"], "done") << body;
    EXPECT_EQ(event["result"], advice) << body;
    EXPECT_EQ(courier["content"], advice) << body;
    // The call is done for the window, yet the courier holds the advice twice, as content and as
    // error.
    EXPECT_EQ(courier["error"], advice) << "the model still reads it as an error: " << body;
    // Here the record has no script and no panel entry; the sent plan and the retry mark are there
    // instead.
    EXPECT_EQ(event["observation"], (Json{{"kind", "user.explain_with_whiteboard"},
                                          {"whiteboardRenderUnavailable", true},
                                          {"retryable", true},
                                          {"summary", "Whiteboard scene generation did not produce a drawable scene."},
                                          {"drawPlan", {{"scenes", Json::array({{{"scene", "a bird"}}})}}},
                                          {"sceneCount", 1},
                                          {"title", "Birds"}}))
        << body;
  }
  // Letter case counts for the safety code.
  service.reply(200, R"({"ok":false,"error":"image_safety"})");
  auto [courier, event] = run(openrouter_model(), one_scene());
  // In lower case the code is an ordinary failure, and the service's text is passed on in place of
  // the advice.
  EXPECT_EQ(event["status"], "error");
  EXPECT_EQ(courier["error"], "image_safety");
}

TEST(WhiteboardRequest, TransportFailuresAndCutRepliesAreFailures) {
  SceneService service;
  // The head arrives, the body is cut short: an unreadable reply.
  service.answer_with([](support::ResponseWriter& writer) {
    // The head promises 400 bytes and the connection closes after far fewer. The status has
    // arrived by then, which is why the error can name 200 OK.
    writer.start_sized(200, 400, {{"Content-Type", "application/json"}});
    writer.write(R"({"ok":true,"sceneScript":{)");
    writer.close();
  });
  auto [cut, cut_event] = run(openrouter_model(), one_scene());
  EXPECT_EQ(cut.value("error", ""), "Whiteboard scene generation failed (200 OK).");

  // No head at all: the request failed.
  service.answer_with([](support::ResponseWriter& writer) { writer.reset(); });
  auto [reset, reset_event] = run(openrouter_model(), one_scene());
  // Without a head there is no status to name, so a colon and the transport's reason follow the
  // text. That reason is not fixed here, so only the start is compared.
  EXPECT_EQ(reset.value("error", "").rfind("Whiteboard scene generation failed: ", 0), 0u) << reset.dump();
  EXPECT_EQ(reset_event["status"], "error");
  // The default of 0 makes a missing count fail the check instead of throwing.
  EXPECT_EQ(reset.value("sceneCount", 0), 1);

  // A service that echoes the key does not hand it on.
  service.reply(400, R"({"error":"bad key sk-or-user-key"})");
  auto [echoed, echoed_event] = run(openrouter_model(), one_scene());
  // Only the key is replaced; the rest of the service's text still reaches the model.
  EXPECT_EQ(echoed.value("error", ""), "bad key [redacted]");
}

TEST(WhiteboardReceipts, TipAndConfirmationOfAFinishedCall) {
  struct Case {
    std::string name;
    Json courier;
    std::string tip;
    Json fired_arguments;
  };
  const std::string long_title(100, 't');
  // The title's budget depends on what follows it: 69 letters and "…" make 70 characters before a
  // scene count, 89 and "…" make 90 when it stands alone. The confirmation keeps all 100 letters.
  // A missing or zero count is replaced by the number of summaries, so 0 with two summaries gives
  // 2, and with neither there is a fixed text and no arguments.
  const std::vector<Case> cases = {
      {"title and one scene", {{"title", " Queues "}, {"sceneCount", 1}}, "✓ Whiteboard: Queues · 1 scene",
       {{"title", "Queues"}, {"sceneCount", 1}}},
      {"a long title with scenes", {{"title", long_title}, {"sceneCount", 4}},
       "✓ Whiteboard: " + std::string(69, 't') + "… · 4 scenes", {{"title", long_title}, {"sceneCount", 4}}},
      {"a long title alone", {{"title", long_title}}, "✓ Whiteboard: " + std::string(89, 't') + "…",
       {{"title", long_title}}},
      {"the summaries count without sceneCount", {{"scenes", {{{"order", 1}}, {{"order", 2}}, {{"order", 3}}}}},
       "✓ Whiteboard: 3 scenes", {{"sceneCount", 3}}},
      {"a zero count falls to the summaries", {{"sceneCount", 0}, {"scenes", {{{"order", 1}}, {{"order", 2}}}}},
       "✓ Whiteboard: 2 scenes", {{"sceneCount", 2}}},
      {"neither", Json::object(), "✓ Whiteboard delivered", Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(house_tools::user::mint_whiteboard_tip(c.courier), c.tip) << c.name;
    const auto fired = house_tools::user::mint_whiteboard_confirmation_fire(c.courier, "user_explain_with_whiteboard");
    // Parsed before comparing, so the order of keys and the spacing in the text do not matter.
    EXPECT_EQ(Json::parse(fired.arguments), c.fired_arguments) << c.name;
    EXPECT_FALSE(fired.keep_live_arguments) << c.name;
  }
  // Short, padded and blank names must all end as the one full name.
  for (std::string_view name : {"explain_with_whiteboard", " user.explain_with_whiteboard ", "", "  "}) {
    EXPECT_EQ(house_tools::user::mint_whiteboard_confirmation_fire(Json::object(), name).name,
              "user_explain_with_whiteboard")
        << name;
  }
}

// Cut, flipped and spliced replies: reading one never throws, and whatever
// is not a JSON object is read as the all-default reply (not ok, no error),
// so a mangled reply can never pass for a drawn one.
TEST(WhiteboardReply, MangledRepliesNeverReadAsSuccess) {
  // Between them the seeds hold both key spellings, a failing reply, nested values, and an "é"
  // both as raw bytes and as an escape.
  const std::vector<std::string> seeds = {
      R"({"ok":true,"scene_script":{"frames":[{"t":"é"}]},"scene_count":2,"assets":[],"drawPlan":{"scenes":[]}})",
      R"({"ok":false,"error":"IMAGE_SAFETY","sceneCount":1})",
      R"({"ok":true,"sceneScript":{"a":[1,2,{"b":null}]},"scene":{"c":"\u00e9"}})",
  };
  // Mostly JSON's own punctuation, with digits and letters from its keywords, so that many edits
  // stay close to valid JSON and get deep into the parser.
  const std::string alphabet = "{}[]\":,\\ 0-.etnulrfa";
  // A fixed seed gives the same replies on each run, so a failure can be repeated. The remainder
  // is used below because the standard fixes this generator's numbers but not those of its
  // distributions.
  std::mt19937 rng(20261218);
#ifdef VV_SANITIZER_BUILD
  // Sanitizers slow each round down, so their builds run a tenth of them.
  const int rounds = 400;
#else
  const int rounds = 4000;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // A cut at position 0 leaves nothing, and a remainder by a size of zero is undefined, so the
    // edits end there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        // The cut is by bytes and can split the two-byte "é", so the parser also meets broken
        // UTF-8.
        case 0: text.resize(at); break;
        case 1: text[at] = alphabet[rng() % alphabet.size()]; break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    // Declared outside the macro so that the checks below can still read the reply.
    house_tools::user::DrawScenesReply reply;
    ASSERT_NO_THROW(reply = house_tools::user::parse_draw_scenes_reply(text)) << text;
    // The general parser serves as the yardstick for what counts as a JSON object.
    auto parsed = platform::parse_json(text);
    if (!parsed || !parsed->is_object()) {
      EXPECT_FALSE(reply.ok) << text;
      EXPECT_TRUE(reply.error.empty()) << text;
      EXPECT_FALSE(reply.scene_script || reply.scene_count) << text;
    } else if (reply.ok) {
      // Checked in one direction only: a reply read as ok must say ok true, but an object that
      // says so may still be refused, for example for a count with a fraction.
      EXPECT_EQ(parsed->value("ok", false), true) << text;
    }
  }
}

}  // namespace
