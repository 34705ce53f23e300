// What a person does to chats and snippets in the real window, driven by
// WebKitWebDriver under Xvfb with the fake model server as the endpoint: a
// chat forked from an early message, rewound, renamed, archived and
// restored, a chat deleted after the window says what goes; snippets edited,
// hidden from the agent and deleted, with the agent's own snippet search
// skipping the hidden one. Each change is checked again after a restart.
// Screenshots go to test-artefacts/chat-actions/ and snippet-actions/.
#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace chat_actions_gui {

using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

// The shown chat's messages, in order, once none runs.
constexpr const char* SHOWN_MESSAGES =
    "const turns = [...document.querySelectorAll('#chat .turn')];"
    "if (turns.some(t => t.dataset.status === 'running')) return null;"
    "return turns.map(t => t.querySelector('.user-text')?.textContent ?? '');";

// The sidebar's chats: the active ones and the archived ones, by title.
constexpr const char* CHAT_LIST =
    "return {active: [...document.querySelectorAll('#threads .thread-title')].map(e => e.textContent),"
    " archived: [...document.querySelectorAll('#archived-threads .thread-title')].map(e => e.textContent),"
    " activity: [...document.querySelectorAll('#threads .thread-activity')].map(e => e.textContent)};";

// Sets a field the way typing would, replacing what it held.
std::string fill(const std::string& css, const std::string& value) {
  return "const f = document.querySelector(" + app_tests::js(css) + "); if (!f) return false;"
         " f.value = " + app_tests::js(value) + "; f.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// Clicks `button` in the row of the sidebar's chat titled `title`, active or
// archived; false while there is no such row yet.
std::string in_row(const std::string& title, const std::string& button) {
  return "const row = [...document.querySelectorAll('#threads .thread-row, #archived-threads .thread-row')]"
         ".find(r => r.querySelector('.thread-title')?.textContent === " + app_tests::js(title) + ");"
         "const b = row?.querySelector(" + app_tests::js(button) + "); if (!b) return false; b.click(); return true;";
}

// Sends a message the model answers with `answer`, and waits for its turn.
platform::Result<void> send(WebDriverSession& window, FakeModelServer& model, const std::string& message,
                            const std::string& answer) {
  model.push(app_tests::speech(answer));
  VV_TRY(window.type("#composer", message + ENTER));
  auto ended = window.wait_for("the turn of " + message,
                               "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
                               "return turn && turn.querySelector('.user-text')?.textContent === " +
                                   app_tests::js(message) + " && turn.dataset.status !== 'running' ? turn.dataset.status : null;");
  if (!ended) return platform::fail(ended.error());
  if (*ended != "complete") return platform::fail("the turn of " + message + " ended " + ended->dump());
  return {};
}

platform::Result<Json> messages(WebDriverSession& window, const Json& expected) {
  return window.wait_for("the messages " + expected.dump(),
                         std::string("const shown = (() => {") + SHOWN_MESSAGES + "})();"
                         "return JSON.stringify(shown) === " + app_tests::js(expected.dump()) + " ? shown : null;");
}

platform::Result<Json> chat_list(WebDriverSession& window, const Json& active, const Json& archived) {
  return window.wait_for("the chat list", std::string("const list = (() => {") + CHAT_LIST + "})();"
                         "return JSON.stringify(list.active) === " + app_tests::js(active.dump()) +
                         " && JSON.stringify(list.archived) === " + app_tests::js(archived.dump()) + " ? list : null;");
}

platform::Result<void> click_in_row(WebDriverSession& window, const std::string& title, const std::string& button) {
  VV_TRY(window.wait_for("the " + button + " of " + title, in_row(title, button)));
  return {};
}

// Everything the model was sent with `message`, as one text: the earlier
// messages may come as messages of their own or recalled in one block.
std::string sent_with(const FakeModelServer& model, const std::string& message) {
  std::string sent;
  for (const auto& request : model.requests()) {
    if (!request.streamed() || !request.has_tools() || !request.body.contains("messages")) continue;
    std::string these;
    for (const auto& part : request.body["messages"]) {
      if (part.contains("content") && part["content"].is_string()) these += part["content"].get<std::string>() + "\n";
    }
    if (these.find(message) != std::string::npos) sent = these;
  }
  return sent;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChatActionsGui : public app_tests::GreetingWindowTest {
 protected:
  ChatActionsGui() : GreetingWindowTest("vv-chat-actions", "chat-actions") {}
};

TEST_F(ChatActionsGui, ForkRewindRenameArchiveAndDeleteHoldAfterRestart) {
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-chats"));
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    STEP(send(window, model_, "First question", "First answer."));
    STEP(send(window, model_, "Second question", "Second answer."));
    STEP(send(window, model_, "Third question", "Third answer."));
    auto titled = chat_list(window, Json::array({"Greeting work"}), Json::array());
    ASSERT_TRUE(titled) << titled.error() << describe_page();
    EXPECT_EQ((*titled)["activity"], Json::array({"just now"}));

    // A fork from the first message: a new chat holding only it, shown in
    // place of the original, which keeps all three.
    STEP(window.wait_for("the first fork button", "const b = document.querySelector('#chat .turn .turn-fork');"
                                                 " if (!b) return false; b.click(); return true;"));
    STEP(messages(window, Json::array({"First question"})));
    STEP(chat_list(window, Json::array({"Greeting work (fork)", "Greeting work"}), Json::array()));
    shot(window, "01-forked");
    STEP(click_in_row(window, "Greeting work", "[data-thread-id]"));
    STEP(messages(window, Json::array({"First question", "Second question", "Third question"})));

    // Rewound to the second message: the window asks first, naming what
    // goes; Cancel keeps everything, Rewind removes the third.
    const std::string second_turn = "document.querySelectorAll('#chat .turn')[1]";
    STEP(window.wait_for("the second rewind button", "const b = " + second_turn + "?.querySelector('.turn-rewind');"
                                                     " if (!b) return false; b.click(); return true;"));
    auto asked = window.wait_for("the rewind question",
                                 "return " + second_turn + "?.querySelector('.turn-rewind-ask p')?.textContent ?? null;");
    ASSERT_TRUE(asked) << asked.error() << describe_page();
    EXPECT_EQ(*asked, "Rewind to here? The 1 later message and its answer go from this chat. This cannot be undone.");
    shot(window, "01b-rewind-question");
    STEP(window.click(".turn-rewind-ask .turn-rewind-cancel"));
    STEP(window.wait_for("the question gone", "return !document.querySelector('.turn-rewind-ask');"));
    STEP(messages(window, Json::array({"First question", "Second question", "Third question"})));
    STEP(window.wait_for("the second rewind button", "const b = " + second_turn + "?.querySelector('.turn-rewind');"
                                                     " if (!b) return false; b.click(); return true;"));
    STEP(window.wait_for("the rewind confirmation", "const b = document.querySelector('.turn-rewind-ask .turn-rewind-confirm');"
                                                    " if (!b) return false; b.click(); return true;"));
    STEP(messages(window, Json::array({"First question", "Second question"})));
    // The rewound message is gone for the model too, at once.
    STEP(send(window, model_, "Fourth question", "Fourth answer."));
    const std::string fourth = sent_with(model_, "Fourth question");
    EXPECT_TRUE(has(fourth, "Second answer.")) << fourth;
    EXPECT_FALSE(has(fourth, "Third question")) << "the rewound message was sent";

    STEP(click_in_row(window, "Greeting work", ".thread-rename"));
    STEP(window.wait_for("the name field", fill(".thread-title-input", "Login fix")));
    STEP(window.click(".thread-rename-save"));
    STEP(chat_list(window, Json::array({"Login fix", "Greeting work (fork)"}), Json::array()));

    STEP(click_in_row(window, "Greeting work (fork)", ".thread-archive"));
    STEP(chat_list(window, Json::array({"Login fix"}), Json::array({"Greeting work (fork)"})));

    // A new chat, deleted: the window says what goes before it goes.
    STEP(window.click("#new-chat"));
    STEP(chat_list(window, Json::array({"New Chat", "Login fix"}), Json::array({"Greeting work (fork)"})));
    STEP(click_in_row(window, "New Chat", ".thread-delete"));
    auto warning = window.wait_for("the delete warning", "return document.querySelector('.thread-confirm p')?.textContent ?? null;");
    ASSERT_TRUE(warning) << warning.error() << describe_page();
    EXPECT_EQ(*warning, "Delete “New Chat” with its 0 messages and their tool results? This cannot be undone.");
    shot(window, "02-delete-warning");
    STEP(window.click(".thread-confirm .thread-delete-confirm"));
    STEP(chat_list(window, Json::array({"Login fix"}), Json::array({"Greeting work (fork)"})));
    shown_ = nullptr;
    // Quit as a person does: a driver's stop kills WebKit's helpers with the
    // program, and what the page stored last could go with them.
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }

  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(chat_list(again, Json::array({"Login fix"}), Json::array({"Greeting work (fork)"})));
  STEP(click_in_row(again, "Login fix", "[data-thread-id]"));
  STEP(messages(again, Json::array({"First question", "Second question", "Fourth question"})));
  STEP(send(again, model_, "Fifth question", "Fifth answer."));
  const std::string fifth = sent_with(model_, "Fifth question");
  EXPECT_TRUE(has(fifth, "Fourth answer.")) << fifth;
  EXPECT_FALSE(has(fifth, "Third question")) << "the rewound message was sent";
  shot(again, "03-after-restart");

  STEP(again.script("document.getElementById('archived-threads').open = true; return true;"));
  STEP(click_in_row(again, "Greeting work (fork)", ".thread-restore"));
  STEP(chat_list(again, Json::array({"Greeting work (fork)", "Login fix"}), Json::array()));
  STEP(click_in_row(again, "Greeting work (fork)", "[data-thread-id]"));
  STEP(messages(again, Json::array({"First question"})));
}

class SnippetActionsGui : public app_tests::GreetingWindowTest {
 protected:
  SnippetActionsGui() : GreetingWindowTest("vv-snippet-actions", "snippet-actions") {}
};

// The snippets the panel lists: content, and whether the agent may see it.
constexpr const char* SNIPPETS_SHOWN =
    "return [...document.querySelectorAll('#snippets .snippet')].map(s =>"
    " [s.querySelector('.snippet-content')?.textContent ?? '', s.dataset.agentVisible]);";

platform::Result<Json> snippets_shown(WebDriverSession& window, const Json& expected) {
  return window.wait_for("the snippets " + expected.dump(),
                         std::string("const shown = (() => {") + SNIPPETS_SHOWN + "})();"
                         "return JSON.stringify(shown.sort()) === " + app_tests::js(expected.dump()) + " ? shown : null;");
}

std::string click_on_snippet(const std::string& content, const std::string& button) {
  return "const s = [...document.querySelectorAll('#snippets .snippet')]"
         ".find(e => e.querySelector('.snippet-content')?.textContent === " + app_tests::js(content) + ");"
         "const b = s?.querySelector(" + app_tests::js(button) + "); if (!b) return false; b.click(); return true;";
}

platform::Result<void> save_snippet(WebDriverSession& window, const std::string& content) {
  VV_TRY(window.wait_for("the new snippet field", fill("#snippet-content", content)));
  VV_TRY(window.click("#snippet-save"));
  VV_TRY(window.wait_for("the saved " + content, "return document.getElementById('snippet-content').value === '';"));
  return {};
}

TEST_F(SnippetActionsGui, EditHideAndDeleteHoldAndTheAgentSkipsTheHidden) {
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-snippets"));
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    STEP(window.click("#dock-snippets"));
    STEP(save_snippet(window, "Always run make test."));
    STEP(save_snippet(window, "Deploy with make ship."));
    STEP(save_snippet(window, "Old: make clean first."));
    STEP(snippets_shown(window, Json::parse(R"([["Always run make test.","true"],["Deploy with make ship.","true"],["Old: make clean first.","true"]])")));

    STEP(window.wait_for("the edit button", click_on_snippet("Always run make test.", ".snippet-edit")));
    STEP(window.wait_for("the edit field", fill(".snippet-edit-content", "Always run make check.")));
    STEP(window.click(".snippet-edit-save"));
    STEP(window.wait_for("the hide button", click_on_snippet("Deploy with make ship.", ".snippet-hide")));
    STEP(window.wait_for("the delete button", click_on_snippet("Old: make clean first.", ".snippet-delete")));
    // Deleting asks first; the snippet stays until the person confirms.
    auto asked = window.wait_for("the delete question",
                                 "return document.querySelector('#snippets .snippet-delete-ask p')?.textContent ?? null;");
    ASSERT_TRUE(asked) << asked.error() << describe_page();
    EXPECT_EQ(*asked, "Delete this snippet? This cannot be undone.");
    STEP(snippets_shown(window, Json::parse(R"([["Always run make check.","true"],["Deploy with make ship.","false"],["Old: make clean first.","true"]])")));
    STEP(window.wait_for("the delete confirmation", click_on_snippet("Old: make clean first.", ".snippet-delete-confirm")));
    STEP(snippets_shown(window, Json::parse(R"([["Always run make check.","true"],["Deploy with make ship.","false"]])")));
    shot(window, "01-edited-and-hidden");

    // The agent searches the library for "make", which all three matched.
    model_.push(app_tests::tool_call("call_snip", "user_snippets_search", Json{{"query", "make"}}));
    model_.push(app_tests::speech("Found one."));
    STEP(window.type("#composer", std::string("Which make snippets do I have?") + ENTER));
    auto ended = window.wait_for("the turn", app_tests::last_turn_ended());
    ASSERT_TRUE(ended) << ended.error() << describe_page();
    EXPECT_EQ(*ended, "complete");
    shown_ = nullptr;
    window.stop();
  }
  // What the search answered the model: the edited snippet, never the
  // hidden or the deleted one.
  std::string answered;
  for (const auto& request : model_.requests()) {
    if (!request.body.is_object() || !request.body.contains("messages")) continue;
    for (const auto& message : request.body["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == "call_snip") {
        answered = message.value("content", "");
      }
    }
  }
  EXPECT_NE(answered.find("Always run make check."), std::string::npos) << answered;
  EXPECT_EQ(answered.find("make ship"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("make clean"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("make test."), std::string::npos) << answered;

  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(again.wait_for("the dock", "return !!document.getElementById('dock-snippets');"));
  STEP(again.click("#dock-snippets"));
  STEP(snippets_shown(again, Json::parse(R"([["Always run make check.","true"],["Deploy with make ship.","false"]])")));
  shot(again, "02-after-restart");
}

}  // namespace chat_actions_gui
