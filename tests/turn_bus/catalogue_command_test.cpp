/*
 * Registers the model catalogue command in a table, starts a recording app on that table and
 * invokes the command as the window "main". Each test checks both ends: what the page gets back,
 * and which endpoint, key and models address the command passed on. The invocations come first and
 * the recorded calls are compared at the end, under the recorder's mutex. One test also changes
 * the process's service endpoints and puts them back.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "llm/service_endpoints.hpp"
#include "turn_bus/provider_seat/model_catalogue_command.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using platform::Json;

// Stands in for the model client and records what reached it.
struct Lister {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;

  // The call is recorded before the key is looked at, so a refused call leaves its entry too. The
  // key "bad" gives the error, and any other key gives one fixed row.
  platform::Result<platform::OrderedJson> operator()(std::string_view endpoint, std::string_view key,
                                                     std::string_view models) {
    std::lock_guard lock(mutex);
    calls.push_back({std::string(endpoint), std::string(key), std::string(models)});
    if (key == "bad") return platform::fail("Invalid API key");
    return platform::OrderedJson::array(
        {platform::OrderedJson{{"value", "m"}, {"label", "M"}, {"contextLength", nullptr}}});
  }
};

TEST(CatalogueCommand, AnsweredThroughTheRouter) {
  Lister lister;
  auto table = std::make_shared<app_shell::CommandTable>();
  // The mutex makes Lister impossible to copy, so the table gets a lambda that refers to it. The
  // lister is declared before the table and the app, and so outlives both.
  ASSERT_TRUE(turn_bus::provider_seat::register_model_catalogue_commands(
      *table, [&lister](std::string_view e, std::string_view k, std::string_view m) { return lister(e, k, m); }));
  auto app = support::RecordingApp::start(table);
  const std::string name = "virelo_openai_compatible_models";

  const Json rows = Json::array({Json{{"value", "m"}, {"label", "M"}, {"contextLength", nullptr}}});
  auto listed = app.shell->invoke("main", name, Json{{"endpoint", "http://127.0.0.1:1/v1"}, {"apiKey", "k"}});
  EXPECT_EQ(listed, platform::Result<Json>(rows));
  // The page receives the rows in their declared key order, not sorted.
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->text(), R"([{"value":"m","label":"M","contextLength":null}])");
  // A null endpoint is accepted and reaches the lister as an empty string, as the second recorded
  // call shows. The lister's error comes back to the page unchanged.
  EXPECT_EQ(app.shell->invoke("main", name, Json{{"endpoint", nullptr}, {"apiKey", "bad"}}),
            platform::Result<Json>(platform::fail("Invalid API key")));
  // Arguments are read in order endpoint, apiKey, modelsEndpoint; the first
  // bad one decides, and the body never runs.
  EXPECT_EQ(app.shell->invoke("main", name, Json{{"modelsEndpoint", 1}, {"apiKey", true}}),
            platform::Result<Json>(platform::fail(
                "invalid args `apiKey` for command `virelo_openai_compatible_models`: "
                "invalid type: boolean `true`, expected a string")));

  std::lock_guard lock(lister.mutex);
  // Three invocations but two calls: the one with the boolean key never got this far.
  EXPECT_EQ(lister.calls, (std::vector<std::vector<std::string>>{{"http://127.0.0.1:1/v1", "k", ""}, {"", "bad", ""}}));
}

// OpenRouter is picked by name: its catalogue is asked under the service
// base that its chat calls use, unless the person gave an address.
TEST(CatalogueCommand, OpenRouterIsAskedUnderTheServiceBase) {
  // The endpoints belong to the whole process, so the old ones are kept here and restored below
  // for the tests that follow.
  const llm::Endpoints saved = llm::current_endpoints();
  llm::Endpoints moved = saved;
  moved.openrouter_base = "http://127.0.0.1:9/";
  llm::set_endpoints(moved);
  Lister lister;
  auto table = std::make_shared<app_shell::CommandTable>();
  ASSERT_TRUE(turn_bus::provider_seat::register_model_catalogue_commands(
      *table, [&lister](std::string_view e, std::string_view k, std::string_view m) { return lister(e, k, m); }));
  auto app = support::RecordingApp::start(table);
  const std::string name = "virelo_openai_compatible_models";
  const Json cases = Json::array({
      Json{{"provider", "openrouter"}, {"apiKey", "k"}},
      Json{{"provider", "openrouter"}, {"endpoint", "http://127.0.0.1:2/v1"}},
      Json{{"provider", "openrouter"}, {"modelsEndpoint", "http://127.0.0.1:3/models"}},
      Json{{"provider", "openai_compatible"}},
  });
  // EXPECT and not ASSERT: a failed case must not leave the test before the endpoints are restored
  // on the next line.
  for (const auto& args : cases) EXPECT_TRUE(app.shell->invoke("main", name, args)) << args.dump();
  llm::set_endpoints(saved);

  std::lock_guard lock(lister.mutex);
  // Only the first case gets the service base. An endpoint or a models address in the arguments is
  // passed on as given with the other left empty, and the last provider gets no address at all.
  EXPECT_EQ(lister.calls, (std::vector<std::vector<std::string>>{{"", "k", "http://127.0.0.1:9/api/v1/models"},
                                                                 {"http://127.0.0.1:2/v1", "", ""},
                                                                 {"", "", "http://127.0.0.1:3/models"},
                                                                 {"", "", ""}}));
}

}  // namespace
