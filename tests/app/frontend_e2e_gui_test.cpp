// A person's path through the real window, driven by WebKitWebDriver under
// Xvfb with the fake model server as the endpoint: settings, a fixture
// workspace, real turns of the chat loop, a restart that keeps it all. Every step
// leaves a screenshot under test-artefacts/frontend-e2e/ in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* SECRET_KEY = "sk-e2e-secret-never-shown";
// The scripted answers. The live feed paces its reveal, so they stay short.
constexpr const char* LOOKING_TEXT = "Let me look.";
constexpr const char* FOUND_TEXT = "It is in src/greeting.txt.";
// The same answer as the model sends it: Markdown, with markup that must not run.
constexpr const char* FOUND_MARKDOWN =
    "It is in `src/greeting.txt`. <img src=x onerror=\"document.body.dataset.injected='yes'\">"
    "<script>document.body.dataset.injected='yes'</script>";
constexpr const char* EDITED_TEXT = "Edited the greeting.";
constexpr const char* SLOW_TEXT = "Thinking slowly";
constexpr const char* WELCOME_TEXT = "Glad to help.";

constexpr const char* CASUAL_TEXT = "Casual it is.";
// The model's question: one choice between two styles.
const Json ASK_QUESTIONS = Json::parse(R"([{"id": "style", "prompt": "Which greeting?",
  "options": [{"id": "a", "label": "Formal"}, {"id": "b", "label": "Casual"}]}])");

using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::text_chunk;
using app_tests::tool_call;
using support::FakeModelServer;

class FrontendGui : public app_tests::GreetingWindowTest {
 protected:
  FrontendGui() : GreetingWindowTest("vv-frontend-e2e", "frontend-e2e") {}
};

TEST_F(FrontendGui, SettingsWorkspaceMessageAndRestart) {
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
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
    STEP(window.wait_for("the workspace", "return document.getElementById('workspace-name').textContent === " +
                                              js(workspace_.filename().string()) + ";"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    shot(window, "03-workspace-open");

    // A question: the model streams a few words and a workspace_query call,
    // the code index answers it, and the second wake answers in words.
    model_.push(tool_call(LOOKING_TEXT, "call_q", "workspace_query", Json{{"query", "greeting"}}));
    model_.push(speech(FOUND_MARKDOWN));
    STEP(window.type("#composer",
                     "Where is the greeting?\xEE\x80\x87"));  // U+E007: the Enter key
    STEP(window.wait_for("the message",
                         "return [...document.querySelectorAll('.user-text')].some(e => "
                         "e.textContent === 'Where is the greeting?');"));
    auto answered = window.wait_for("the answer", last_turn_ended());
    ASSERT_TRUE(answered) << answered.error();
    shot(window, "04-streamed-answer-and-query-card");
    EXPECT_EQ(*answered, "complete");
    auto drawn = window.script(
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "const card = turn.querySelector('[data-tool-name=\"workspace_query\"]');"
        "return {shown: [...turn.querySelectorAll('.assistant, .tool-card')]"
        ".map(e => e.dataset.toolName ?? e.textContent.trim()),"
        " card: card && card.dataset.status,"
        " errors: [...turn.querySelectorAll('.turn-error')].map(e => e.textContent)};");
    ASSERT_TRUE(drawn) << drawn.error();
    // In the order the model sent them: the first wake's words, its call,
    // then the second wake's answer.
    EXPECT_EQ((*drawn)["shown"], Json::array({LOOKING_TEXT, "workspace_query", FOUND_TEXT})) << drawn->dump();
    EXPECT_EQ((*drawn)["card"], "done") << drawn->dump();
    EXPECT_EQ((*drawn)["errors"], Json::array()) << drawn->dump();
    // Model text is Markdown from outside: it renders, and nothing in it runs.
    auto rendered = window.script(
        "const answer = [...document.querySelectorAll('.assistant')].pop();"
        "return {code: answer.querySelector('code')?.textContent,"
        " ran: !!document.body.dataset.injected || !!answer.querySelector('[onerror], script')};");
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, (Json{{"code", "src/greeting.txt"}, {"ran", false}}));
    STEP(window.wait_for("the composer", "return !!document.getElementById('send');"));

    // An edit: the model rewrites the existing file, so the turn asks the
    // window first; the person approves the change, the file changes on
    // disk and the turn goes on. (files_make_edits is offered only once a
    // file body hangs in the conversation, and this build's file reads hang
    // none yet, so the whole-file rewrite is the edit a turn can make here.)
    model_.push(
        tool_call("", "call_e", "files_create_new", Json{{"path", "src/greeting.txt"}, {"content", "hello, world"}}));
    model_.push(speech(EDITED_TEXT));
    STEP(window.type("#composer", "Make the greeting warmer\xEE\x80\x87"));
    auto diff = window.wait_for("the approval card and its diff",
                                "const lines = [...document.querySelectorAll('.request-card.approval .diff-line')];"
                                "return lines.length ? lines.map(e => e.dataset.sign + e.querySelector('.diff-text')"
                                ".textContent) : null;");
    ASSERT_TRUE(diff) << diff.error() << describe_page();
    // The file as it is, line removed, against what the call writes.
    EXPECT_EQ(*diff, Json::array({"-hello", "+hello, world"}));
    shot(window, "05-edit-approval");
    EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "greeting.txt").value_or("<missing>"), "hello\n");
    STEP(window.click(".request-card.approval .approve"));
    auto edited = window.wait_for("the edit's turn", last_turn_ended());
    ASSERT_TRUE(edited) << edited.error();
    shot(window, "06-edit-applied");
    EXPECT_EQ(*edited, "complete");
    EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "greeting.txt").value_or("<missing>"), "hello, world");
    auto edit_turn = window.script(
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "return {card: turn.querySelector('[data-tool-name=\"files_create_new\"]')?.dataset.status,"
        " text: turn.querySelector('.assistant')?.textContent.trim(),"
        " open: document.querySelectorAll('.request-card').length};");
    ASSERT_TRUE(edit_turn) << edit_turn.error();
    EXPECT_EQ((*edit_turn)["card"], "done") << edit_turn->dump();
    EXPECT_EQ((*edit_turn)["text"], EDITED_TEXT) << edit_turn->dump();
    EXPECT_EQ((*edit_turn)["open"], 0) << edit_turn->dump();

    // A question from the model: the turn waits on the window's card, the
    // person chooses, and the model's next wake carries the answer.
    model_.push(tool_call("", "call_a", "user_ask_question", Json{{"questions", ASK_QUESTIONS}}));
    model_.push(speech(CASUAL_TEXT));
    STEP(window.type("#composer", "Pick a greeting style\xEE\x80\x87"));
    auto card = window.wait_for("the ask card",
                                "const card = document.querySelector('.request-card.ask');"
                                "return card ? {prompt: card.querySelector('.question p').textContent.trim(),"
                                " options: [...card.querySelectorAll('.option')].map(e => e.textContent.trim()),"
                                " other: !!card.querySelector('input.other'),"
                                " ready: !card.querySelector('.send-answers').disabled} : null;");
    ASSERT_TRUE(card) << card.error() << describe_page();
    EXPECT_EQ(*card, (Json{{"prompt", "Which greeting?"}, {"options", {"Formal", "Casual"}}, {"other", true},
                           {"ready", false}}));
    shot(window, "07-ask-card");
    STEP(window.click(".request-card.ask [data-option-id=\"b\"]"));
    shot(window, "08-ask-card-chosen");
    STEP(window.click(".request-card.ask .send-answers"));
    auto asked = window.wait_for("the asked turn", last_turn_ended());
    ASSERT_TRUE(asked) << asked.error() << describe_page();
    EXPECT_EQ(*asked, "complete");
    shot(window, "09-ask-answered");
    auto ask_turn = window.script(
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "const card = turn.querySelector('[data-tool-name=\"user_ask_question\"]');"
        "return {card: card?.dataset.status, answer: card?.querySelector('.tool-output')?.textContent,"
        " text: turn.querySelector('.assistant')?.textContent.trim(),"
        " open: document.querySelectorAll('.request-card').length};");
    ASSERT_TRUE(ask_turn) << ask_turn.error();
    EXPECT_EQ(*ask_turn, (Json{{"card", "done"}, {"answer", "Casual"}, {"text", CASUAL_TEXT}, {"open", 0}}));
    std::string answered_with;
    for (const auto& request : model_.requests()) {
      if (!request.streamed()) continue;
      for (const Json& message : request.body.value("messages", Json::array())) {
        if (message.value("tool_call_id", "") == "call_a") answered_with = message.value("content", "");
      }
    }
    EXPECT_EQ(answered_with, "USER ANSWERED: Casual");

    // The model asks again, and the person stops the turn instead of answering.
    model_.push(tool_call("", "call_s", "user_ask_question", Json{{"questions", ASK_QUESTIONS}}));
    STEP(window.type("#composer", "Ask me once more\xEE\x80\x87"));
    STEP(window.wait_for("the second ask card", "return !!document.querySelector('.request-card.ask');"));
    STEP(window.click("#stop-turn"));
    auto ask_stopped = window.wait_for("the stopped ask", last_turn_ended());
    ASSERT_TRUE(ask_stopped) << ask_stopped.error() << describe_page();
    EXPECT_EQ(*ask_stopped, "cancelled");
    STEP(window.wait_for("the card gone", "return document.querySelectorAll('.request-card').length === 0;"));
    STEP(window.wait_for("the composer after the stop", "return !!document.getElementById('send');"));
    shot(window, "10-ask-stopped");

    // A slow answer, stopped by the person while it streams.
    model_.push(FakeModelServer::Reply::sse({text_chunk(SLOW_TEXT)}, false).then_hang());
    STEP(window.type("#composer", "Take your time\xEE\x80\x87"));
    STEP(window.wait_for("the slow words",
                         "const turn = [...document.querySelectorAll('.turn')].pop();"
                         "return turn.dataset.status === 'running'"
                         " && turn.querySelector('.assistant')?.textContent.includes(" +
                             js(SLOW_TEXT) + ");"));
    STEP(window.click("#stop-turn"));
    auto stopped = window.wait_for("the stopped turn", last_turn_ended());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, "cancelled");
    STEP(window.wait_for("the composer again", "return !!document.getElementById('send');"));
    shot(window, "11-turn-stopped");
    shown_ = nullptr;
    window.stop();
  }

  // A restart keeps the settings (the key stays hidden), reopens the
  // workspace, and draws the chat's sealed turns again from the brain.
  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(again.wait_for("the workspace again", "return document.getElementById('workspace-name').textContent === " +
                                                 js(workspace_.filename().string()) + ";"));
  STEP(again.wait_for("the chats again", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  auto stored = again.wait_for("the stored turns",
                               "const turns = [...document.querySelectorAll('.turn')];"
                               "return turns.length >= 5 ? turns.map(turn => ({"
                               " user: turn.querySelector('.user-text')?.textContent,"
                               " status: turn.dataset.status,"
                               " notice: turn.querySelector('.turn-notice')?.textContent ?? '',"
                               " text: [...turn.querySelectorAll('.assistant')].map(e => e.textContent.trim()),"
                               " cards: [...turn.querySelectorAll('.tool-card')]"
                               ".map(e => e.dataset.toolName + ':' + e.dataset.status)})) : null;");
  ASSERT_TRUE(stored) << stored.error();
  shot(again, "12-after-restart");
  // A stopped wake keeps the words it received: the stopped turn comes back
  // as its message, what the model said before the stop, and the stop.
  const Json expected = Json::parse(R"([
    {"user": "Where is the greeting?", "status": "complete", "notice": "",
     "text": ["Let me look.", "It is in src/greeting.txt."], "cards": ["workspace_query:done"]},
    {"user": "Make the greeting warmer", "status": "complete", "notice": "",
     "text": ["Edited the greeting."], "cards": ["files_create_new:done"]},
    {"user": "Pick a greeting style", "status": "complete", "notice": "", "text": ["Casual it is."],
     "cards": ["user_ask_question:done"]},
    {"user": "Ask me once more", "status": "cancelled", "notice": "Stopped by you.", "text": [],
     "cards": ["user_ask_question:stopped"]},
    {"user": "Take your time", "status": "cancelled", "notice": "Stopped by you.", "text": ["Thinking slowly"],
     "cards": []}
  ])");
  EXPECT_EQ(*stored, expected) << stored->dump(1);
  // The chat goes on where it stopped, its earlier turns sent along.
  model_.push(speech(WELCOME_TEXT));
  STEP(again.type("#composer", "Thanks\xEE\x80\x87"));
  auto welcomed = again.wait_for("the answer after the restart", last_turn_ended());
  ASSERT_TRUE(welcomed) << welcomed.error() << describe_page();
  shot(again, "13-answer-after-restart");
  EXPECT_EQ(*welcomed, "complete") << describe_page();
  std::string sent;
  for (const auto& request : model_.requests()) {
    if (request.streamed()) sent = request.body.dump();
  }
  EXPECT_NE(sent.find("Make the greeting warmer"), std::string::npos);
  STEP(again.click("#open-settings"));
  auto restored = again.script(
      "return {model: document.getElementById('model').value, "
      "hint: document.getElementById('key-hint').textContent,"
      " key: document.getElementById('api-key').value};");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["model"], "test/model");
  EXPECT_EQ((*restored)["hint"], "A key is saved. Type a new one to replace it.");
  EXPECT_EQ((*restored)["key"], "");
  shot(again, "14-settings-after-restart");
  // The page's storage lives under the data root, readable by its owner only.
  const fs::path storage = home_.path() / "data" / "VudovoVeviz" / "WebView";
  ASSERT_TRUE(fs::exists(storage));
  EXPECT_EQ(fs::status(storage).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
