// One running call of the agent stopped in the real window while its turn
// goes on, driven by WebKitWebDriver under Xvfb with a scripted model: the
// agent's command stopped from the Terminal panel (Alt+3, its session, Stop),
// and an MCP call of the reference "everything" server stopped on its card.
// Each reads as the person's stop everywhere: the card says stopped and by
// whom, the stored call is "stopped" with "Stopped by user.", and the model's
// next request says so, never a failure with our own signal's exit code.
// Screenshots go to test-artefacts/stopped-calls/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/launch.hpp"
#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace stopped_calls_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key
constexpr const char* ALT = "\xEE\x80\x8A";    // U+E00A, the Alt key

class StoppedCallsGui : public app_tests::GreetingWindowTest {
 protected:
  StoppedCallsGui() : GreetingWindowTest("vv-stopped-calls", "stopped-calls") {}

  // What the model's last request said for the call `id`.
  std::string told_for(const std::string& id) {
    std::string told;
    for (const auto& request : model_.requests()) {
      if (!request.body.is_object()) continue;  // the catalogue's GET
      for (const Json& message : request.body.value("messages", Json::array())) {
        if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
          told = message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump();
        }
      }
    }
    return told;
  }

  // The stored result of the call `id` in the chat the window shows.
  Json stored_result(WebDriverSession& window, const std::string& id) {
    auto thread = window.script("return document.querySelector('.thread-row .item.active')?.dataset.threadId ?? '';");
    if (!thread || !thread->is_string()) return Json::object();
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string restore = saved ? saved : "";
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    auto database = workspace_brain::workspace_brain_sqlite_path_for_root(workspace_);
    if (saved) setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    if (!database) return Json::object();
    auto loaded = workspace_brain::load_thread(*database, thread->get<std::string>());
    if (!loaded || !*loaded) return Json::object();
    for (const Json& turn : (**loaded).value("turns", Json::array())) {
      for (const Json& row : turn.value("rawEvents", Json::array())) {
        if (row.value("type", "") == "tool_result" && row.value("toolCallId", "") == id) return row;
      }
    }
    return Json::object();
  }

  // The card of `name` in the last turn: its status, the status it shows
  // and its title, and all its text.
  platform::Result<Json> card(WebDriverSession& window, const std::string& name) {
    return window.script(
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "const card = turn?.querySelector('.tool-card[data-tool-name=\"' + arguments[0] + '\"]');"
        "if (!card) return null; card.open = true;"
        "return {status: card.dataset.status, shown: card.querySelector('.tool-status').textContent,"
        " title: card.querySelector('.tool-title').textContent, text: card.textContent,"
        " stop: !!card.querySelector('.tool-stop')};",
        Json::array({name}));
  }
};

TEST_F(StoppedCallsGui, ACommandStoppedFromTheTerminalPanelReadsAsThePersonsStop) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-stopped"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  model_.push(app_tests::tool_call("call_ticker", "terminal_run",
                                   Json{{"command", "for i in $(seq 1 600); do echo tick-$i; sleep 0.1; done"}}));
  model_.push(app_tests::speech("The ticking was stopped."));
  STEP(window.type("#composer", std::string("Start the ticker") + ENTER));
  STEP(window.wait_for("the running command's card",
                       "return !!document.querySelector('.tool-card[data-tool-name=\"terminal_run\"][data-status=\"running\"]');"));
  // Alt+3 opens the Terminal panel; the person picks the agent's session.
  STEP(window.perform(Json::array({{{"type", "key"},
                                    {"id", "keyboard"},
                                    {"actions", Json::array({{{"type", "keyDown"}, {"value", ALT}},
                                                             {{"type", "keyDown"}, {"value", "3"}},
                                                             {{"type", "keyUp"}, {"value", "3"}},
                                                             {{"type", "keyUp"}, {"value", ALT}}})}}})));
  STEP(window.wait_for("the agent's session",
                       "return !!document.querySelector('.sessions [data-session-id][data-status=\"running\"]');"));
  STEP(window.click(".sessions [data-session-id][data-status=\"running\"]"));
  STEP(window.wait_for("ticks in the terminal",
                       "return (document.querySelector('.xterm-rows')?.textContent ?? '').includes('tick-5');"));
  shot(window, "01-command-running");
  STEP(window.click("#stop-session"));
  auto ended = window.wait_for("the turn", app_tests::last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ(*ended, "complete");
  shot(window, "02-command-stopped");

  auto shown = card(window, "terminal_run");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["status"], "stopped") << shown->dump();
  EXPECT_EQ((*shown)["shown"], "stopped by you") << shown->dump();
  EXPECT_EQ((*shown)["title"], "Terminal stopped") << shown->dump();
  EXPECT_EQ(shown->value("text", "").find("143"), std::string::npos) << shown->dump();

  const std::string told = told_for("call_ticker");
  EXPECT_TRUE(told.starts_with("Stopped by user.\n")) << told;
  EXPECT_NE(told.find("status: stopped"), std::string::npos) << told;
  EXPECT_NE(told.find("tick-5"), std::string::npos) << told;
  EXPECT_EQ(told.find("exit_code"), std::string::npos) << told;

  const Json stored = stored_result(window, "call_ticker");
  EXPECT_EQ(stored.value("status", ""), "stopped") << stored.dump();
  EXPECT_EQ(stored.value("error", ""), "Stopped by user.") << stored.dump();
  EXPECT_EQ(stored.value("result", "").find("exit_code"), std::string::npos) << stored.dump();
}

TEST_F(StoppedCallsGui, AnMcpCallStoppedOnItsCardReadsAsThePersonsStop) {
  const char* path = std::getenv("PATH");
  const auto node = platform::process::detail::find_program(
      "node", path ? std::optional<std::string>(path) : std::nullopt, std::nullopt);
  if (!node) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
  const fs::path server = fs::path(VV_TEST_SOURCE_DIR).parent_path() / "support" / "mcp_servers" / "node_modules" /
                          "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  if (!fs::exists(server)) GTEST_SKIP() << "the reference MCP servers are not installed: run scripts/install-deps";

  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  STEP(window.click("#provider-compatible"));
  STEP(window.type("#endpoint", model_.endpoint()));
  STEP(window.type("#api-key", "sk-stopped"));
  STEP(window.type("#model", "test/model"));
  STEP(window.type("#mcp-id", "every"));
  STEP(window.type("#mcp-name", "Everything"));
  STEP(window.type("#mcp-command", *node));
  STEP(window.type("#mcp-args", server.string() + ENTER + "stdio"));
  STEP(window.click("#mcp-add-server"));
  STEP(window.wait_for("the server's row", "return !!document.querySelector('.mcp-server[data-server=\"every\"]');"));
  STEP(window.click("#save-settings"));
  STEP(window.wait_for("the chat screen", "return !!document.getElementById('chat');"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  // Five minutes of operation: only the stop ends it within the test.
  model_.push(app_tests::tool_call("call_long", "mcp_call",
                                   Json{{"server", "every"},
                                        {"tool", "trigger-long-running-operation"},
                                        {"arguments", {{"duration", 300}, {"steps", 300}}}}));
  model_.push(app_tests::speech("Went on without the long operation."));
  STEP(window.type("#composer", std::string("Run the long operation") + ENTER));
  STEP(window.wait_for("the running call's stop",
                       "return !!document.querySelector('.tool-card[data-tool-name=\"mcp_call\"][data-status=\"running\"] .tool-stop');",
                       std::chrono::seconds(30)));
  shot(window, "03-mcp-running");
  STEP(window.click(".tool-card[data-tool-name=\"mcp_call\"] .tool-stop"));
  auto ended = window.wait_for("the turn", app_tests::last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ(*ended, "complete");
  shot(window, "04-mcp-stopped");

  auto shown = card(window, "mcp_call");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["status"], "stopped") << shown->dump();
  EXPECT_EQ((*shown)["shown"], "stopped by you") << shown->dump();
  EXPECT_EQ((*shown)["stop"], false) << shown->dump();
  EXPECT_EQ(shown->value("text", "").find("failed"), std::string::npos) << shown->dump();

  // As a stopped command is told: the person's stop, nothing to retry.
  EXPECT_EQ(told_for("call_long"), "Stopped by user.\nstatus: stopped");
  const Json stored = stored_result(window, "call_long");
  EXPECT_EQ(stored.value("status", ""), "stopped") << stored.dump();
  EXPECT_EQ(stored.value("error", ""), "Stopped by user.") << stored.dump();
}

}  // namespace stopped_calls_gui
