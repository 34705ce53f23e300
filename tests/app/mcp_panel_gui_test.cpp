// The MCP settings in the real window, driven by WebKitWebDriver under Xvfb:
// a person adds a program server (our fixture MCP server), saves a secret for
// it, and a chat turn whose model calls mcp_call discovers the server's tools
// and calls one; the cards show the server, the tool and the result, and the
// secret never reaches the page. Screenshots go to test-artefacts/mcp-panel/
// in the build tree.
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
#include "program_lookup.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"

// A named namespace: this file may share a translation unit with the other
// window test, whose helpers have the same names.
namespace mcp_panel_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* MODEL_KEY = "sk-mcp-panel-model-key";
constexpr const char* SERVER_SECRET = "sk-mcp-server-secret-never-shown";

std::string last_turn_ended() {
  return "const turn = [...document.querySelectorAll('.turn')].pop();"
         "return turn && turn.dataset.status !== 'running' ? turn.dataset.status : null;";
}

using support::FakeModelServer;

Json text_chunk(const std::string& text) { return support::chunk_event(support::content_delta(text)); }
Json finish_chunk(const std::string& reason) { return support::chunk_event(Json::object(), reason); }

FakeModelServer::Reply speech(const std::string& text) {
  return FakeModelServer::Reply::sse({text_chunk(text), finish_chunk("stop"), support::usage_event(20, 5)});
}

// Some words, then one tool call, as a model streams them.
FakeModelServer::Reply tool_call(const std::string& words, const std::string& id, const std::string& name,
                                 const Json& arguments) {
  std::vector<Json> events;
  if (!words.empty()) events.push_back(text_chunk(words));
  events.push_back(support::chunk_event(support::tool_call_delta(0, id, name, arguments.dump())));
  events.push_back(finish_chunk("tool_calls"));
  events.push_back(support::usage_event(20, 5));
  return FakeModelServer::Reply::sse(events);
}

fs::path probe_program() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path() / "vudovoveviz_probe";
}

// Quotes a text as a JavaScript string literal.
std::string js(const std::string& text) { return platform::dump_compact(Json(text)); }

class McpPanelGui : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {"Xvfb", "xvfb-run", "WebKitWebDriver"}) {
      if (!app_tests::program_on_path(needed)) GTEST_SKIP() << needed << " is not installed";
    }
    if (!fs::exists(probe_program())) GTEST_SKIP() << "the test build of the program was not built";
    artefacts_ = fs::current_path() / "test-artefacts" / "mcp-panel";
    fs::remove_all(artefacts_);
    fs::create_directories(artefacts_);
    workspace_ = home_.path() / "fixture-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "greeting.txt", "hello\n"));
    runtime_ = home_.path() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);

    model_.on([](const FakeModelServer::Request& r) { return r.raw.method == "GET"; },
              FakeModelServer::Reply::whole(200, R"({"data":[{"id":"test/model","name":"Test Model"}]})"));
    // The chat's title comes from a side call of its own, not streamed.
    model_.on([](const FakeModelServer::Request& r) { return r.raw.method == "POST" && !r.streamed(); },
              FakeModelServer::Reply::whole(200, R"({"choices":[{"message":{"content":"Greeting work"}}]})"));
    // Each step pushes its wakes' answers, in order; a wake nobody scripted
    // gets a 500 that names it.
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    const fs::path home = home_.path();
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"NO_AT_BRIDGE", "1"}};
  }

  std::optional<WebDriverSession> open_window() {
    auto session = WebDriverSession::start(probe_program(), environment());
    if (!session) {
      ADD_FAILURE() << session.error();
      return std::nullopt;
    }
    auto ready = session->wait_for("the page to start", "return document.body.dataset.platformState === 'ok';");
    if (!ready) {
      ADD_FAILURE() << ready.error();
      return std::nullopt;
    }
    return std::move(*session);
  }

  // The window the failure messages describe.
  void describe(WebDriverSession& window) { shown_ = &window; }

  // What the window shows when a step fails: the banner and the last turn,
  // and a screenshot beside the others.
  std::string describe_page() {
    if (shown_ == nullptr) return "";
    (void)shown_->screenshot(artefacts_ / "failed-step.png");
    auto page = shown_->script(
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\nlast turn: ' + (turn ? turn.outerHTML : '(none)') +"
        " '\\nrequests: ' + document.querySelectorAll('.request-card').length;");
    return page && page->is_string() ? "\n" + page->get<std::string>() : "";
  }

  void shot(WebDriverSession& window, const std::string& name) {
    auto saved = window.screenshot(artefacts_ / (name + ".png"));
    EXPECT_TRUE(saved) << saved.error();
  }

  support::TempDir home_{"vv-mcp-panel"};
  support::FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  WebDriverSession* shown_ = nullptr;
};

#define STEP(expr)                                                                         \
  do {                                                                                     \
    auto step_outcome = (expr);                                                            \
    ASSERT_TRUE(step_outcome) << #expr << ": " << step_outcome.error() << describe_page(); \
  } while (false)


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
}

}  // namespace mcp_panel_gui
