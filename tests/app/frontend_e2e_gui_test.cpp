// A person's path through the real window, driven by WebKitWebDriver under
// Xvfb with the fake model server as the endpoint: settings, a fixture
// workspace, a message and its turn, a restart that keeps it all. Every step
// leaves a screenshot under test-artefacts/frontend-e2e/ in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "platform/fs/fs.hpp"
#include "program_lookup.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"

namespace {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* SECRET_KEY = "sk-e2e-secret-never-shown";
constexpr const char* STREAMED_TEXT = "Hello from the fake model.";

// One turn of the desk chat (arguments[0]): context, streamed text and
// reasoning, a workspace_query card that opens and closes, an edit approval
// and then a question.
constexpr std::string_view REPLAYED_TURN_SCRIPT = R"JS(
const thread = arguments[0];
const emit = window.__VUDOVOVEVIZ_EMIT__;
const base = { threadId: thread, chatId: thread, turnId: "turn_replayed", jobId: "", mode: "human", windowLabel: "main" };
const feed = (delta, extra) => emit("virelo://host-turn-feed", { ...base, wakeIndex: 0, assistantLiveId: "assistant_turn_replayed", ...extra, delta });
emit("virelo://host-turn-notify", { action: "host_turn_context", body: { ...base, text: "Find main and fix it" }, windowLabel: "main" });
feed({ kind: "reasoning", content: "Looking for main.", fragment: true, reveal: true });
feed({ kind: "assistant", content: "Streamed ", fragment: true, reveal: true });
feed({ kind: "assistant", content: "answer with `code`. <img src=x onerror=\"document.body.dataset.injected='yes'\"><script>document.body.dataset.injected='yes'</script>", fragment: true, reveal: true });
feed({ kind: "paint_face", face: { id: "call_q", name: "workspace_query", label: "Querying workspace", status: "running", args: { query: "main" }, files: [] } });
feed({ kind: "tool_results", events: [{ id: "call_q", name: "workspace_query", status: "done", label: "Queried workspace", observation: { summary: "2 matches in src/main.c" } }] });
emit("virelo://host-turn-request", { requestId: "r-approve", action: "host_turn_file_edit_approval", windowLabel: "main",
  body: { ...base, toolId: "call_e", operationId: "call_e", toolName: "files_make_edits", paths: ["src/greeting.txt"], targetCount: 1,
          args: { path: "src/greeting.txt", edits: [{ old_text: "hello", new_text: "hello, world" }] } } });
emit("virelo://host-turn-request", { requestId: "r-ask", action: "host_turn_ask", windowLabel: "main",
  body: { ...base, toolId: "call_a", toolName: "user_ask_question",
          questions: [{ id: "style", prompt: "Which greeting?", options: [{ id: "a", label: "Formal" }, { id: "b", label: "Casual" }] }] } });
return true;
)JS";

fs::path probe_program() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path() / "vudovoveviz_probe";
}

// Quotes a text as a JavaScript string literal.
std::string js(const std::string& text) { return platform::dump_compact(Json(text)); }

class FrontendGui : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {"Xvfb", "xvfb-run", "WebKitWebDriver"}) {
      if (!app_tests::program_on_path(needed)) GTEST_SKIP() << needed << " is not installed";
    }
    if (!fs::exists(probe_program())) GTEST_SKIP() << "the test build of the program was not built";
    artefacts_ = fs::current_path() / "test-artefacts" / "frontend-e2e";
    fs::remove_all(artefacts_);
    fs::create_directories(artefacts_);
    workspace_ = home_.path() / "fixture-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "greeting.txt", "hello\n"));
    runtime_ = home_.path() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);

    using support::FakeModelServer;
    model_.on([](const FakeModelServer::Request& r) { return r.raw.method == "GET"; },
              FakeModelServer::Reply::whole(200, R"({"data":[{"id":"test/model","name":"Test Model"}]})"));
    model_.on(FakeModelServer::any(),
              FakeModelServer::Reply::sse({support::chunk_event(support::content_delta("Hello from ")),
                                           support::chunk_event(support::content_delta("the fake model.")),
                                           support::chunk_event(Json::object(), "stop")}));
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
    auto ready =
        session->wait_for("the page to start", "return document.body.dataset.platformState === 'ok';");
    if (!ready) {
      ADD_FAILURE() << ready.error();
      return std::nullopt;
    }
    return std::move(*session);
  }

  void shot(WebDriverSession& window, const std::string& name) {
    auto saved = window.screenshot(artefacts_ / (name + ".png"));
    EXPECT_TRUE(saved) << saved.error();
  }

  support::TempDir home_{"vv-frontend-e2e"};
  support::FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
};

#define STEP(expr)                                                      \
  do {                                                                  \
    auto step_outcome = (expr);                                         \
    ASSERT_TRUE(step_outcome) << #expr << ": " << step_outcome.error(); \
  } while (false)

TEST_F(FrontendGui, SettingsWorkspaceMessageAndRestart) {
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    // First run: no model yet, so the settings screen comes up.
    STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
    shot(window, "01-first-run-settings");

    STEP(window.click("#provider-compatible"));
    STEP(window.type("#endpoint", model_.endpoint()));
    STEP(window.type("#api-key", SECRET_KEY));
    STEP(window.click("#load-models"));
    STEP(window.wait_for("the catalogue", "return !!document.querySelector('[data-model=\"test/model\"]');"));
    STEP(window.click("[data-model=\"test/model\"]"));
    shot(window, "02-settings-filled");
    STEP(window.click("#save-settings"));
    STEP(window.wait_for("the chat screen", "return !!document.getElementById('chat');"));

    // The key went to the catalogue request, and is nowhere on the page.
    bool key_sent = false;
    for (const auto& request : model_.requests()) {
      if (request.header("Authorization") == std::string("Bearer ") + SECRET_KEY) key_sent = true;
    }
    EXPECT_TRUE(key_sent);
    STEP(window.click("#open-settings"));
    auto shown = window.script("return document.documentElement.outerHTML.includes(" + js(SECRET_KEY) +
                               ") || document.getElementById('api-key').value !== '';");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, false);
    STEP(window.click("#open-chat"));

    // A fixture workspace, opened by path.
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(
        window.wait_for("the workspace", "return document.getElementById('workspace-name').textContent === " +
                                             js(workspace_.filename().string()) + ";"));
    STEP(window.wait_for("the desk chat",
                         "return document.querySelectorAll('#threads "
                         "[data-thread-id]').length > 0;"));
    shot(window, "03-workspace-open");

    // A message, sent with Enter.
    STEP(window.type("#composer",
                     "Say hello\xEE\x80\x87"));  // U+E007: the Enter key
    STEP(window.wait_for("the message",
                         "return [...document.querySelectorAll('.user-text')].some(e => "
                         "e.textContent === 'Say hello');"));
    auto ended = window.wait_for("the turn's answer or refusal",
                                 "const turn = document.querySelector('.turn:last-of-type');"
                                 "const answer = turn && turn.querySelector('.assistant');"
                                 "const error = turn && turn.querySelector('.turn-error');"
                                 "if (answer && answer.textContent.includes(" +
                                     js(STREAMED_TEXT) +
                                     ")) return 'streamed';"
                                     "if (error) return 'refused:' + error.textContent;"
                                     "return null;");
    ASSERT_TRUE(ended) << ended.error();
    shot(window, "04-message-sent");
    const std::string outcome = ended->get<std::string>();
    if (outcome != "streamed") {
      // Without a chat turn loop in the program the start is refused, and the
      // window shows the native text under the message.
      EXPECT_EQ(outcome, "refused:" + std::string(host_chat_turn::turn_request::TURN_LOOP_MISSING_TEXT));
    }
    // The composer is usable again once the turn has ended.
    STEP(window.wait_for("the composer",
                         "return !document.getElementById('composer').disabled "
                         "&& !!document.getElementById('send');"));

    // A turn's events as the turn bus sends them, delivered into the page the
    // way the shell delivers every event; the window's answers go to the
    // real reply command, which knows no such request and says so.
    auto desk = window.script("return document.querySelector('#threads [aria-current]').dataset.threadId;");
    ASSERT_TRUE(desk && desk->is_string());
    STEP(window.script(std::string(REPLAYED_TURN_SCRIPT), Json::array({*desk})));
    STEP(window.wait_for(
        "the replayed answer and card",
        "return document.querySelector('[data-turn-id=\"turn_replayed\"] .assistant')?.textContent"
        ".includes('Streamed answer') && document.querySelector('[data-card-id=\"call_q\"]')"
        "?.dataset.status === 'done';"));
    // Model text is Markdown from outside: nothing in it runs.
    auto injected = window.script(
        "return document.body.dataset.injected || document.querySelector('.assistant [onerror], .assistant "
        "script')"
        " ? 'ran' : 'inert';");
    ASSERT_TRUE(injected) << injected.error();
    EXPECT_EQ(*injected, "inert");
    STEP(window.wait_for("the approval card", "return !!document.querySelector('.request-card.approval');"));
    shot(window, "05-tool-card-and-approval");
    STEP(window.click(".request-card.approval .approve"));
    STEP(window.wait_for("the reply's answer",
                         "return document.getElementById('banner')?.textContent.includes("
                         "'No pending host turn request `r-approve`.');"));
    STEP(window.wait_for("the ask card", "return !!document.querySelector('.request-card.ask');"));
    STEP(window.click(".request-card.ask [data-option-id=\"b\"]"));
    shot(window, "06-ask-card");
    STEP(window.click(".request-card.ask .send-answers"));
    STEP(window.wait_for(
        "the ask reply",
        "return !document.querySelector('.request-card.ask') && document.getElementById('banner')"
        "?.textContent.includes('No pending host turn request `r-ask`.');"));
    // Stop: the native side has no live turn for the chat (it answers false),
    // so the window settles the turn as stopped by itself.
    STEP(window.click("#stop-turn"));
    STEP(window.wait_for(
        "the stopped turn",
        "const turn = document.querySelector('[data-turn-id=\"turn_replayed\"]');"
        "return turn?.dataset.status === 'cancelled' && turn.textContent.includes('Stopped by you.')"
        " && !!document.getElementById('send');"));
    shot(window, "06b-turn-stopped");
    window.stop();
  }

  // A restart keeps the settings (the key stays hidden) and reopens the
  // workspace.
  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  STEP(again.wait_for("the workspace again",
                      "return document.getElementById('workspace-name').textContent === " +
                          js(workspace_.filename().string()) + ";"));
  STEP(again.wait_for("the chats again",
                      "return document.querySelectorAll('#threads "
                      "[data-thread-id]').length > 0;"));
  shot(again, "07-after-restart");
  STEP(again.click("#open-settings"));
  auto restored = again.script(
      "return {model: document.getElementById('model').value, "
      "hint: document.getElementById('key-hint').textContent,"
      " key: document.getElementById('api-key').value};");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["model"], "test/model");
  EXPECT_EQ((*restored)["hint"], "A key is saved. Type a new one to replace it.");
  EXPECT_EQ((*restored)["key"], "");
  shot(again, "08-settings-after-restart");
  // The page's storage lives under the data root, readable by its owner only.
  const fs::path storage = home_.path() / "data" / "VudovoVeviz" / "WebView";
  ASSERT_TRUE(fs::exists(storage));
  EXPECT_EQ(fs::status(storage).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
