// The MCP settings in the real window, driven by WebKitWebDriver under Xvfb:
// a person adds a program server (our fixture MCP server), saves a secret for
// it, and a chat turn whose model calls mcp_call discovers the server's tools
// and calls one; the cards show the server, the tool and the result, and the
// secret never reaches the page. Connect lists the server's tools in its row
// and Disconnect ends the session. A person also builds a server for a web
// API with our fake builder, sees the job end, and adds the built server with
// its key. Screenshots go to test-artefacts/mcp-panel/ in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/process/launch.hpp"
#include "support/fake_builder_package.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// A named namespace: this file may share a translation unit with the other
// window test, whose helpers have the same names.
namespace mcp_panel_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* MODEL_KEY = "sk-mcp-panel-model-key";
constexpr const char* SERVER_SECRET = "sk-mcp-server-secret-never-shown";

using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::tool_call;
using support::FakeModelServer;

class McpPanelGui : public app_tests::GreetingWindowTest {
 protected:
  McpPanelGui() : GreetingWindowTest("vv-mcp-panel", "mcp-panel") {}
};

TEST_F(McpPanelGui, AddAServerAndUseItInATurn) {
  const char* path = std::getenv("PATH");
  const auto node = platform::process::detail::find_program(
      "node", path ? std::optional<std::string>(path) : std::nullopt, std::nullopt);
  if (!node) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
  const fs::path script = fs::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs";
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  STEP(window.click("#provider-compatible"));
  STEP(window.type("#endpoint", model_.endpoint()));
  STEP(window.type("#api-key", MODEL_KEY));
  STEP(window.type("#model", "test/model"));

  // A program server: the program and its arguments, one a line.
  STEP(window.type("#mcp-id", "fx"));
  STEP(window.type("#mcp-name", "Fixture"));
  STEP(window.type("#mcp-command", *node));
  STEP(window.type("#mcp-args", script.string() + "\xEE\x80\x87plain"));  // U+E007: the Enter key
  STEP(window.click("#mcp-add-server"));
  STEP(window.wait_for("the server's row", "return !!document.querySelector('.mcp-server[data-server=\"fx\"]');"));
  STEP(window.type(".mcp-server .mcp-env-key", "TOKEN"));
  STEP(window.type(".mcp-server .mcp-env-value", SERVER_SECRET));
  STEP(window.click(".mcp-server .mcp-store-secret"));
  STEP(window.wait_for("the saved note", "return document.querySelector('.mcp-server .mcp-note')?.textContent === 'TOKEN saved.';"));
  // Connect starts the session now and the row lists the server's tools.
  STEP(window.click(".mcp-server .mcp-connect"));
  STEP(window.wait_for("the listed tools",
                       "return [...document.querySelectorAll('.mcp-server .mcp-tools code')]"
                       ".some(c => c.textContent === 'echo');",
                       std::chrono::seconds(30)));
  auto state = window.script("return document.querySelector('.mcp-server .mcp-session').textContent;");
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->get<std::string>().starts_with("Connected, ")) << state->dump();
  shot(window, "01-mcp-server-added");
  STEP(window.click("#save-settings"));
  STEP(window.wait_for("the chat screen", "return !!document.getElementById('chat');"));

  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  model_.push(tool_call("", "call_d", "mcp_call", Json{{"server", "fx"}, {"tool", "discover"}}));
  model_.push(tool_call("", "call_e", "mcp_call", Json{{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"text", "marmalade-42"}}}}));
  model_.push(speech("The server answered."));
  STEP(window.type("#composer", "Ask the fixture server\xEE\x80\x87"));
  auto answered = window.wait_for("the answer", last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(answered) << answered.error() << describe_page();
  EXPECT_EQ(*answered, "complete");
  auto cards = window.script(
      "const turn = [...document.querySelectorAll('.turn')].pop();"
      "return [...turn.querySelectorAll('.tool-card[data-tool-name=\"mcp_call\"]')]"
      ".map(c => c.dataset.status + ' ' + (c.querySelector('.tool-detail')?.textContent ?? ''));");
  ASSERT_TRUE(cards) << cards.error();
  STEP(window.script("document.querySelectorAll('.tool-card').forEach(c => { c.open = true; }); return true;"));
  shot(window, "02-mcp-cards");
  EXPECT_EQ(*cards, Json::array({"done Fixture · discover: # Fixture (`fx`)", "done Fixture · echo: marmalade-42"}))
      << cards->dump();

  // The turn offered the tool and sent the window's server list.
  const auto requests = model_.requests();
  bool offered = false;
  for (const auto& request : requests) {
    for (const Json& tool : request.body.value("tools", Json::array())) {
      if (tool["function"].value("name", "") == "mcp_call") offered = true;
    }
  }
  EXPECT_TRUE(offered);
  STEP(window.click("#open-settings"));
  auto leaked = window.script("return document.documentElement.outerHTML.includes(" + js(SERVER_SECRET) + ");");
  ASSERT_TRUE(leaked) << leaked.error();
  EXPECT_EQ(*leaked, false);

  // Disconnect ends the session the turn used; the row says so. The row is
  // pressed once it shows the session, as a person would: its tools arrive
  // after the screen is drawn and move the button.
  STEP(window.wait_for("the connected row",
                       "return document.querySelector('.mcp-server .mcp-session')?.textContent.startsWith('Connected, ');"));
  STEP(window.click(".mcp-server .mcp-disconnect"));
  STEP(window.wait_for("the ended session",
                       "return document.querySelector('.mcp-server .mcp-session')?.textContent === 'Not connected';"));
  shot(window, "03-mcp-disconnected");

  // A server whose script is not where its arguments say fails to start; its
  // row shows why, in node's own words from its standard error.
  STEP(window.type("#mcp-id", "broken"));
  STEP(window.type("#mcp-name", "Broken"));
  STEP(window.type("#mcp-command", *node));
  STEP(window.type("#mcp-args", (workspace_ / "no-such-server.mjs").string()));
  STEP(window.click("#mcp-add-server"));
  STEP(window.wait_for("the broken server's row", "return !!document.querySelector('.mcp-server[data-server=\"broken\"]');"));
  STEP(window.click(".mcp-server[data-server=\"broken\"] .mcp-connect"));
  auto failed = window.wait_for("the start-up failure",
                                "const s = document.querySelector('.mcp-server[data-server=\"broken\"] .mcp-session');"
                                "return s?.dataset.state === 'failed' ? s.textContent : null;",
                                std::chrono::seconds(30));
  ASSERT_TRUE(failed) << failed.error() << describe_page();
  EXPECT_NE(failed->get<std::string>().find("Cannot find module"), std::string::npos) << failed->dump();
  shot(window, "04-mcp-start-failure");
}

// The builder job runs in the background; the panel follows it to its end and
// offers the built server, which is added (with its key saved natively) only
// when the person presses Add.
TEST_F(McpPanelGui, BuildAServerForAnApiAndAddIt) {
  constexpr const char* API_KEY = "sk-weather-key-never-shown";
  if (!support::node_on_path()) GTEST_SKIP() << "node is not installed: the builder tests need it";
  const fs::path package = support::make_fake_builder_package(home_.path() / "builder");
  auto env = environment();
  env.emplace_back("VUDOVOVEVIZ_API_TO_MCP_PACKAGE", package.string());
  auto opened = app_tests::open_ready_window(env);
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('mcp-build');"));
  STEP(window.click("#mcp-build-start"));
  STEP(window.wait_for("the missing source",
                       "return document.querySelector('#mcp-build .mcp-problem')?.textContent === "
                       "'Paste anything you know about the API (name, docs link, features).';"));
  STEP(window.type("#mcp-build-description", "A weather API with forecasts"));
  STEP(window.type("#mcp-build-docs", "https://docs.example/weather"));
  STEP(window.click("#mcp-build-start"));
  STEP(window.wait_for("the built server", "return document.querySelector('.mcp-build-job')?.dataset.phase === 'ready';",
                       std::chrono::seconds(30)));
  auto status = window.script("return document.querySelector('.mcp-build-status').textContent;");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "Built Weather API with 3 tools. Review it and add it to your servers.");
  auto listed = window.script("return !!document.querySelector('.mcp-server[data-server=\"weather\"]');");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, false) << "a built server waits for the person";
  STEP(window.script("document.querySelector('.mcp-build-job').scrollIntoView(); return true;"));
  shot(window, "04-builder-ready");

  STEP(window.type("#mcp-build-key", API_KEY));
  STEP(window.click("#mcp-build-add"));
  STEP(window.wait_for("the added server", "return !!document.querySelector('.mcp-server[data-server=\"weather\"]');"));
  STEP(window.type(".mcp-server[data-server=\"weather\"] .mcp-env-key", "WEATHER_KEY"));
  STEP(window.click(".mcp-server[data-server=\"weather\"] .mcp-has-secret"));
  STEP(window.wait_for("the saved key", "return document.querySelector('.mcp-server[data-server=\"weather\"] .mcp-note')"
                                        "?.textContent === 'WEATHER_KEY is saved.';"));
  auto reach = window.script("return document.querySelector('.mcp-server[data-server=\"weather\"] small').textContent;");
  ASSERT_TRUE(reach) << reach.error();
  EXPECT_TRUE(reach->get<std::string>().starts_with("Program: node /")) << reach->dump();
  EXPECT_TRUE(reach->get<std::string>().ends_with("/server/index.js")) << reach->dump();
  auto session = window.script("return document.querySelector('.mcp-server[data-server=\"weather\"] .mcp-session').textContent;");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*session, "Not connected") << "adding does not start the server";
  auto leaked = window.script("return document.documentElement.outerHTML.includes(" + js(API_KEY) + ");");
  ASSERT_TRUE(leaked) << leaked.error();
  EXPECT_EQ(*leaked, false);
  shot(window, "05-builder-added");
}

}  // namespace mcp_panel_gui
