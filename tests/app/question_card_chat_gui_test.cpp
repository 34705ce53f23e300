// A question of the assistant's in the real window on a small screen: the
// card waits in the chat whose turn asked; a new chat opened meanwhile
// (Ctrl+N) shows it only naming that chat, and an answer given there goes to
// that chat's turn alone. Screenshots go to test-artefacts/question-card-chat/
// in the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace question_card_chat_gui {

using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::tool_call;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ENTER = "\xEE\x80\x87";    // U+E007
constexpr const char* CONTROL = "\xEE\x80\x89";  // U+E009

const Json QUESTIONS = Json::array(
    {{{"id", "first"},
      {"prompt", "Which file first?"},
      {"options", Json::array({{{"id", "parser"}, {"label", "parser.c"}}, {{"id", "lexer"}, {"label", "lexer.c"}}})}}});

// The question card as the person sees it: its question, and the chat it
// names when it names one.
constexpr const char* CARD =
    "const card = document.querySelector('.request-card.ask');"
    "if (!card) return 'none';"
    "const named = card.querySelector('.request-chat');"
    "return {question: card.querySelector('.question p').textContent.trim(),"
    " names: named ? named.dataset.chatId : '', text: named ? named.textContent : ''};";

class QuestionCardChatGui : public app_tests::GreetingWindowTest {
 protected:
  QuestionCardChatGui() : GreetingWindowTest("vv-question-chat", "question-card-chat") {}
};

TEST_F(QuestionCardChatGui, ACardWaitsInItsOwnChatAndNamesItElsewhere) {
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-question-chat"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  model_.push(tool_call("", "call_q", "user_ask_question", Json{{"questions", QUESTIONS}}));
  model_.push(speech("The parser it is."));
  STEP(window.type("#composer", std::string("Tidy the sources") + ENTER));
  auto asker = window.wait_for("the question in its chat",
                               "return document.querySelector('.request-card.ask')"
                               " ? document.querySelector('#threads .active[data-thread-id], #threads [aria-current][data-thread-id]')"
                               "?.dataset.threadId ?? null : null;");
  ASSERT_TRUE(asker) << asker.error() << describe_page();
  const std::string chat_a = asker->get<std::string>();
  auto in_own = window.script(CARD);
  ASSERT_TRUE(in_own) << in_own.error();
  EXPECT_EQ(*in_own, (Json{{"question", "Which file first?"}, {"names", ""}, {"text", ""}}));
  shot(window, "01-card-in-its-chat");

  // A new empty chat while the turn waits.
  STEP(window.perform(Json::array({{{"type", "key"},
                                    {"id", "keyboard"},
                                    {"actions", Json::array({{{"type", "keyDown"}, {"value", CONTROL}},
                                                             {{"type", "keyDown"}, {"value", "n"}},
                                                             {{"type", "keyUp"}, {"value", "n"}},
                                                             {{"type", "keyUp"}, {"value", CONTROL}}})}}})));
  auto fresh = window.wait_for("the new chat",
                               "const id = document.querySelector('#threads .active[data-thread-id], #threads "
                               "[aria-current][data-thread-id]')?.dataset.threadId;"
                               "return id && id !== " + js(chat_a) +
                                   " && document.querySelectorAll('#chat .turn').length === 0 ? id : null;");
  ASSERT_TRUE(fresh) << fresh.error() << describe_page();
  auto elsewhere = window.script(CARD);
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ((*elsewhere)["question"], "Which file first?");
  EXPECT_EQ((*elsewhere)["names"], chat_a) << "the card in a new chat does not name the chat that asked";
  // Named by its title, or by its first message while it has none.
  const std::string named = elsewhere->value("text", "");
  EXPECT_TRUE(named == "From the chat \xe2\x80\x9cGreeting work\xe2\x80\x9d" ||
              named == "From the chat \xe2\x80\x9cTidy the sources\xe2\x80\x9d")
      << named;
  shot(window, "02-card-named-in-a-new-chat");

  // Answered from the new chat: the asking chat's turn goes on with it, and
  // the new chat stays empty.
  STEP(window.click(".request-card.ask [data-option-id=\"parser\"]"));
  STEP(window.click(".request-card.ask .send-answers"));
  STEP(window.wait_for("the card gone", "return document.querySelectorAll('.request-card').length === 0;"));
  std::string answered_in;
  for (int i = 0; i < 300 && answered_in.empty(); ++i) {
    for (const auto& request : model_.requests()) {
      if (!request.streamed()) continue;
      for (const Json& message : request.body.value("messages", Json::array())) {
        if (message.value("tool_call_id", "") == "call_q") answered_in = request.body.dump();
      }
    }
    if (answered_in.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(answered_in.empty()) << "the answer reached no turn";
  EXPECT_NE(answered_in.find("USER ANSWERED: parser.c"), std::string::npos) << answered_in;
  EXPECT_NE(answered_in.find("Tidy the sources"), std::string::npos) << "the answer went to another chat's turn";
  STEP(window.wait_for("the new chat still empty", "return document.querySelectorAll('#chat .turn').length === 0;"));

  // Back to the asking chat. Its row moves to the top of the list as its turn
  // ends, so it is found again at each try rather than clicked where it was.
  STEP(window.wait_for("the asking chat shown",
                       "const row = [...document.querySelectorAll('#threads [data-thread-id]')]"
                       ".find(r => r.dataset.threadId === " + js(chat_a) + ");"
                       "if (!row) return false;"
                       "if (row.getAttribute('aria-current') === 'true') return true;"
                       "row.click(); return false;"));
  auto ended = window.wait_for("the asking chat's turn", last_turn_ended());
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ(*ended, "complete") << describe_page();
  auto card = window.script(
      "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
      "return {card: turn.querySelector('[data-tool-name=\"user_ask_question\"]')?.dataset.status,"
      " text: turn.querySelector('.assistant')?.textContent.trim()};");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(*card, (Json{{"card", "done"}, {"text", "The parser it is."}}));
  shot(window, "03-answered-in-its-chat");
  window.stop();
}

}  // namespace question_card_chat_gui
