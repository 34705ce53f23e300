// The job commands' own rules, through the command routes where the front
// end would see them: credentials, argument records, the wake ledger, the
// seal query and the coding window's readiness.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using tavrin_host::commands::driver_from_credentials;

std::optional<std::string> opt(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(DriverFromCredentials, Roads) {
  struct Case {
    const char* name;
    const char* key;
    const char* model;
    const char* provider;
    const char* endpoint;
    const char* error;  // nullptr: a driver
    const char* driver_endpoint;
  };
  const Case cases[] = {
      {"openrouter with a key", " sk ", " m ", nullptr, nullptr, nullptr, nullptr},
      {"openrouter without a key", "  ", "m", nullptr, nullptr, "Tavrin requires an OpenRouter API key.", nullptr},
      {"openrouter with an endpoint needs no key", "", "m", nullptr, " http://127.0.0.1:9/v1 ", nullptr,
       "http://127.0.0.1:9/v1"},
      {"blank model", "sk", "  ", nullptr, nullptr, "Tavrin requires a selected model.", nullptr},
      {"custom endpoint, capitals and blanks", "", "m", "  OPENAI_COMPATIBLE ", "http://127.0.0.1:9/v1", nullptr,
       "http://127.0.0.1:9/v1"},
      {"custom endpoint of blanks", "sk", "m", "openai_compatible", "   ",
       "Tavrin requires an OpenAI-compatible endpoint.", nullptr},
      {"a blank for the hyphen is the openrouter road", "", "m", "openai compatible", nullptr,
       "Tavrin requires an OpenRouter API key.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = driver_from_credentials(c.key, c.model, opt(c.provider), opt(c.endpoint), std::string(" byok "));
    if (c.error) {
      ASSERT_FALSE(driver);
      EXPECT_EQ(driver.error(), c.error);
      continue;
    }
    ASSERT_TRUE(driver) << driver.error();
    EXPECT_EQ(driver->model, "m");
    EXPECT_EQ(driver->byok_key, "byok");
    EXPECT_EQ(driver->endpoint, opt(c.driver_endpoint));
  }
}

TEST(FolderComparisonForm, SlashesAndTrailingSeparators) {
  EXPECT_EQ(tavrin_host::commands::folder_comparison_form(" C:\\work\\p\\ "), "C:/work/p");
  EXPECT_EQ(tavrin_host::commands::folder_comparison_form("/work/p//"), "/work/p");
  EXPECT_EQ(tavrin_host::commands::folder_comparison_form("/"), "");
}

std::shared_ptr<const app_shell::CommandTable> command_route_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!tavrin_host::register_tavrin_host_commands(*table)) throw std::runtime_error("job commands");
  return table;
}

class JobCommands : public ::testing::Test {
 public:
  JobCommands() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
  }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app_.shell->invoke("main", std::move(name), std::move(args));
  }

  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(command_route_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
};

TEST_F(JobCommands, StartArgumentsAreRefusedByTheirReader) {
  const Json base = {{"projectFolder", "/p"}, {"outcomeIntent", "o"}, {"apiKey", "k"}, {"model", "m"}};
  Json no_model = base;
  no_model.erase("model");
  auto reply = call("virelo_tavrin_start", {{"request", no_model}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("missing field `model`"), std::string::npos) << reply.error();
  Json two_endpoints = base;
  two_endpoints["endpoint"] = "http://127.0.0.1:1";
  two_endpoints["baseUrl"] = "http://127.0.0.1:2";
  reply = call("virelo_tavrin_start", {{"request", two_endpoints}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("duplicate field `endpoint`"), std::string::npos) << reply.error();
  reply = call("virelo_tavrin_start", {{"request", "text"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("struct StartTavrinRequest"), std::string::npos) << reply.error();
}

TEST_F(JobCommands, AStartWithABlankFolderCreatesNothing) {
  auto reply = call("virelo_tavrin_start", {{"request",
                                             {{"projectFolder", "   "},
                                              {"outcomeIntent", "o"},
                                              {"apiKey", "k"},
                                              {"model", "m"},
                                              {"openRouterApiKey", nullptr}}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Start Tavrin requires projectFolder (the folder the user assigned).");
  EXPECT_TRUE(controller_->snapshot()->jobs.empty());
}

TEST_F(JobCommands, WakeLedgerOfAJob) {
  auto reply = call("virelo_tavrin_job_wakes", {{"request", {{"jobId", "   "}}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "jobId is required.");

  reply = call("virelo_tavrin_job_wakes", {{"request", {{"jobId", " nobody "}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(),
            R"({"jobId":"nobody","wakes":[],"usage":{"promptTokens":0,"completionTokens":0,"totalTokens":0,)"
            R"("cachedTokens":0,"wakeCount":0,"cost":0.0}})");
}

TEST_F(JobCommands, SealQueryAnswersFalseForBlanksWithoutTouchingTheDisk) {
  const auto data = home_.root() / "data";
  auto reply = call("virelo_tavrin_seal_exists", {{"request", {{"jobId", "j"}, {"projectFolder", "  "}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, false);
  EXPECT_FALSE(std::filesystem::exists(data));
  support::TempDir project("vv-seal-query");
  reply = call("virelo_tavrin_seal_exists", {{"request", {{"jobId", "j"}, {"projectFolder", project.text()}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, false);
}

TEST_F(JobCommands, CodingWindowReadiness) {
  auto bus = app_.state->get<turn_bus::HostTurnDispatch>();
  auto reply = call("virelo_tavrin_coding_ready", {{"request", {{"ready", true}, {"workspaceRoot", "   "}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(bus->window_has_worker("main"));
  reply = call("virelo_tavrin_coding_ready", {{"request", {{"ready", false}}}});
  ASSERT_FALSE(reply);  // workspaceRoot is required even to withdraw
  reply = call("virelo_tavrin_coding_ready", {{"request", {{"ready", false}, {"workspaceRoot", "/x"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(bus->window_has_worker("main"));

  reply = call("virelo_tavrin_coding_reply", {{"request", {{"requestId", "r-1"}, {"payload", nullptr}}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No pending host turn request `r-1`.");
}

}  // namespace
