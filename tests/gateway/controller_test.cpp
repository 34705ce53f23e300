// The controller's own state: session settings and their fallbacks, the
// configuration reader, the public snapshot, the refusals of an enable
// request, the reconnect pauses, and what a remote client may see of the
// pushed model settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/commands/dispatch.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/state/controller.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace {

using gateway::state::GatewayConfig;
using gateway::state::GatewayController;
using platform::Json;

std::shared_ptr<const app_shell::CommandTable> gateway_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!gateway::register_gateway_commands(*table)) throw std::runtime_error("gateway commands did not register");
  return table;
}

TEST(GatewayController, SessionSettingsFallBackToMainThenToTheOnlyEntry) {
  GatewayController controller;
  const Json a{{"model", "a"}};
  const Json b{{"model", "b"}};
  controller.set_session_credentials(a, "workspace-1");
  // One entry: every label finds it, blanks included.
  EXPECT_EQ(controller.session_credentials_for("main"), a);
  EXPECT_EQ(controller.session_credentials_for("   "), a);
  EXPECT_EQ(controller.session_credentials_for("other"), a);
  controller.set_session_credentials(b, "workspace-2");
  EXPECT_EQ(controller.session_credentials_for("workspace-2"), b);
  EXPECT_EQ(controller.session_credentials_for("other"), std::nullopt);
  controller.set_session_credentials(a, " main ");
  EXPECT_EQ(controller.session_credentials_for("other"), a);
  controller.set_session_credentials(Json(), "main  ");
  EXPECT_EQ(controller.session_credentials_for("other"), std::nullopt);
}

TEST(GatewayController, TheConfigurationIsReadWholeAndStrictly) {
  const Json base{{"tunnelId", "t"}, {"deviceName", "d"}, {"deviceSecret", "s"},
                  {"brokerUrl", "wss://x"}, {"platform", "linux"}, {"extra", 1}};
  auto read = GatewayConfig::json_reader().read_value(base);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->broker_secret, std::nullopt);
  Json with_null = base;
  with_null["brokerSecret"] = nullptr;
  ASSERT_TRUE(GatewayConfig::json_reader().read_value(with_null));
  EXPECT_EQ(GatewayConfig::json_reader().read_value(with_null)->broker_secret, std::nullopt);
  Json missing = base;
  missing.erase("platform");
  auto refused = GatewayConfig::json_reader().read_value(missing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("platform"), std::string::npos);
  Json secret_wrong = base;
  secret_wrong["deviceSecret"] = Json::array({"do-not-echo"});
  auto secret_refused = GatewayConfig::json_reader().read_value(secret_wrong);
  ASSERT_FALSE(secret_refused);
  EXPECT_EQ(secret_refused.error().find("do-not-echo"), std::string::npos);
}

TEST(GatewayController, EnableRequestsAreRefusedWithoutATunnelAndDisableClearsSettings) {
  support::TempHome home{"gateway-controller"};
  auto app = support::RecordingApp::start(gateway_table());
  auto controller = gateway::manage_gateway_state(*app.state);
  EXPECT_EQ(controller->public_state().to_json().dump(),
            R"({"enabled":false,"status":"disabled","tunnelId":null,"error":null})");
  controller->set_session_credentials(Json{{"model", "m"}}, "main");
  auto missing = app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Gateway config is required when enabling remote control.");
  const Json blank{{"tunnelId", "   "}, {"deviceName", "d"}, {"deviceSecret", "s"}, {"brokerUrl", "ws://127.0.0.1:9/"},
                   {"platform", "linux"}};
  auto refused = app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}, {"config", blank}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("tunnelId"), std::string::npos);
  EXPECT_EQ(controller->generation(), 0u);
  EXPECT_TRUE(controller->session_credentials_for("main"));
  auto presence = app.shell->invoke("main", "gateway_send_presence", Json{{"payload", Json{{"online", true}}}});
  ASSERT_FALSE(presence);
  EXPECT_EQ(presence.error(), "Gateway broker worker is not running.");

  auto disabled = app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", false}});
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_EQ(controller->generation(), 1u);
  EXPECT_FALSE(controller->session_credentials_for("main"));
  // Events reach the window through its main thread.
  app.shell->settle();
  auto events = app.shell->events("main");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "gateway://status-changed");
  EXPECT_EQ(events.back().payload, (Json{{"status", "disabled"}}));
}

TEST(GatewayController, ReconnectPausesDoubleUpToTheirCap) {
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases = {
      {1, 1500}, {2, 3000}, {3, 6000}, {4, 12000}, {5, 24000}, {6, 30000}, {7, 30000}, {UINT32_MAX, 30000}};
  for (const auto& [errors, pause] : cases) EXPECT_EQ(gateway::state::backoff_pause_ms(errors), pause) << errors;
}

TEST(GatewayController, PushedModelSettingsLoseEveryKeyBeforeTheyLeave) {
  const Json pushed{{"provider", "openrouter"},
                    {"openRouterApiKey", "sk-or-secret"},
                    {"model", "m"},
                    {"maxContextTokens", 1000},
                    {"customProvider", {{"endpoint", "http://x"}, {"apiKey", "sk-custom"}, {"api_key", "sk-2"}}},
                    {"customProviders", Json::array({{{"name", "a"}, {"byokKey", "sk-3"}, {"token", "t"}}})}};
  const Json shown = gateway::commands::redact_credentials(pushed);
  const std::string text = shown.dump();
  for (const char* secret : {"sk-or-secret", "sk-custom", "sk-2", "sk-3", "\"t\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(shown["model"], "m");
  EXPECT_EQ(shown["maxContextTokens"], 1000);
  EXPECT_EQ(shown["customProvider"]["endpoint"], "http://x");
}

}  // namespace
