// Text the person selects in the chat stays selected while an answer
// streams, in the real window under Xvfb with the fake model server as the
// endpoint: an earlier answer dragged over with the pointer mid-stream keeps
// its selection while words arrive and as the turn ends, the keyboard stays
// off the composer, and Ctrl+C copies it (pasted back into the composer once
// the turn is over). A click into the text leaves the keyboard on the page
// too, until another screen comes up.
// Screenshots go to test-artefacts/selection-while-streaming/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace selection_streaming_gui {

using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";    // U+E007, the Enter key
constexpr const char* CONTROL = "\xEE\x80\x89";  // U+E009, the Control key

constexpr const char* ANSWER = "The greeting file says hello to whoever opens it.";

// The streamed answer's words: one every STREAM_PAUSE for a few seconds, so
// that the selection below is held while the page changes under it.
constexpr int STREAM_WORDS = 25;
constexpr std::chrono::milliseconds STREAM_PAUSE{200};

// Where a drag over the first answer's text starts and ends, in the
// viewport: on its first character and past its last on the same line.
constexpr const char* ANSWER_ENDS = R"JS(
const text = document.querySelector('#chat .turn .markdown p');
const range = document.createRange();
range.selectNodeContents(text);
const rects = [...range.getClientRects()];
const first = rects[0], last = rects[rects.length - 1];
return {x0: Math.ceil(first.left + 1), y0: Math.round(first.top + first.height / 2),
        x1: Math.floor(last.right + 8), y1: Math.round(last.top + last.height / 2), text: text.textContent};
)JS";

// How many characters the running turn has shown so far.
constexpr const char* STREAMED_LENGTH =
    "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
    "return turn?.dataset.status === 'running' ? (turn.querySelector('.markdown')?.textContent.length ?? 0) : -1;";

constexpr const char* SELECTION_AND_KEYBOARD =
    "const a = document.activeElement;"
    "return {selected: document.getSelection().toString(),"
    " keyboard: !a || a === document.body ? 'body' : (a.id || a.tagName)};";

class SelectionWhileStreamingGui : public app_tests::GreetingWindowTest {
 protected:
  SelectionWhileStreamingGui() : GreetingWindowTest("vv-selection-streaming", "selection-while-streaming") {}
};

FakeModelServer::Reply slow_answer() {
  auto reply = FakeModelServer::Reply::sse({app_tests::text_chunk("Reading")}, false);
  for (int word = 0; word < STREAM_WORDS; ++word) {
    reply.then_delay(STREAM_PAUSE).then_bytes(support::sse_data(app_tests::text_chunk(" word" + std::to_string(word))));
  }
  reply.then_bytes(support::sse_data(app_tests::finish_chunk("stop")) + "data: [DONE]\n\n");
  return reply;
}

// One key pressed with Control held, as a hand presses it.
Json control_and(const std::string& key) {
  return Json::array({{{"type", "key"},
                       {"id", "keyboard"},
                       {"actions", Json::array({{{"type", "keyDown"}, {"value", CONTROL}},
                                                {{"type", "keyDown"}, {"value", key}},
                                                {{"type", "keyUp"}, {"value", key}},
                                                {{"type", "keyUp"}, {"value", CONTROL}}})}}});
}

// The mouse's actions, one after another.
Json pointer(const std::vector<Json>& actions) {
  return Json::array({{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", actions}}});
}
Json move_to(int x, int y, int duration = 0) {
  return {{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", duration}};
}
Json press() { return {{"type", "pointerDown"}, {"button", 0}}; }
Json release() { return {{"type", "pointerUp"}, {"button", 0}}; }

TEST_F(SelectionWhileStreamingGui, AnEarlierAnswerStaysSelectedAndCopiesWhileWordsArrive) {
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-selection"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                                        " !document.getElementById('composer').disabled;"));

  model_.push(app_tests::speech(ANSWER));
  STEP(window.type("#composer", std::string("What does the greeting say?") + ENTER));
  STEP(window.wait_for("the first answer", app_tests::last_turn_ended()));

  model_.push(slow_answer());
  STEP(window.type("#composer", std::string("Read it again, slowly") + ENTER));
  STEP(window.wait_for("the streaming answer", std::string("return (() => {") + STREAMED_LENGTH + "})() > 0;"));

  // The person drags over the earlier answer with the pointer.
  auto ends = window.script(ANSWER_ENDS);
  ASSERT_TRUE(ends) << ends.error();
  ASSERT_EQ((*ends)["text"], std::string(ANSWER));
  const int x0 = (*ends)["x0"], y0 = (*ends)["y0"], x1 = (*ends)["x1"], y1 = (*ends)["y1"];

  // A click into the answer's text puts the keyboard on the page, and it
  // stays there as words arrive.
  auto before_click = window.script(STREAMED_LENGTH);
  ASSERT_TRUE(before_click) << before_click.error();
  STEP(window.perform(pointer({move_to(x0 + 40, y0), press(), release()})));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto clicked = window.script(SELECTION_AND_KEYBOARD);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ((*clicked)["keyboard"], "body") << clicked->dump();
  auto after_click = window.script(STREAMED_LENGTH);
  ASSERT_TRUE(after_click) << after_click.error();
  ASSERT_GT(after_click->get<int>(), before_click->get<int>()) << "no words arrived after the click";

  // The person drags over the earlier answer with the pointer.
  STEP(window.perform(pointer({move_to(x0, y0), press(), move_to(x1, y1, 300), release()})));
  auto streamed = window.script(STREAMED_LENGTH);
  ASSERT_TRUE(streamed) << streamed.error();
  ASSERT_GT(streamed->get<int>(), 0) << "the answer ended before the selection was made";

  // Held for well over a second while words keep arriving.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto later = window.script(STREAMED_LENGTH);
  ASSERT_TRUE(later) << later.error();
  EXPECT_GT(later->get<int>(), streamed->get<int>()) << "no words arrived while the selection was held";
  auto held = window.script(SELECTION_AND_KEYBOARD);
  ASSERT_TRUE(held) << held.error();
  shot(window, "01-selected-mid-stream");
  EXPECT_EQ((*held)["selected"], std::string(ANSWER)) << held->dump();
  EXPECT_NE((*held)["keyboard"], "composer") << held->dump();

  // Ctrl+C copies what is selected: the page hears the copy with the
  // answer selected, and the clipboard gives it back once the turn is over.
  STEP(window.script("window.copiedText = null; document.addEventListener('copy',"
                     " () => { window.copiedText = document.getSelection().toString(); }, {once: true}); return true;"));
  STEP(window.perform(control_and("c")));
  auto copied = window.wait_for("the copy", "return window.copiedText;", std::chrono::seconds(5));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, std::string(ANSWER));
  STEP(window.wait_for("the streamed answer's end", app_tests::last_turn_ended()));
  // Stop giving way to Send as the turn ends takes neither the selection
  // nor the keyboard: Stop never had it.
  auto ended = window.script(SELECTION_AND_KEYBOARD);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["selected"], std::string(ANSWER)) << ended->dump();
  EXPECT_NE((*ended)["keyboard"], "composer") << ended->dump();
  STEP(window.click("#composer"));
  STEP(window.perform(control_and("v")));
  auto pasted = window.wait_for("the pasted answer", "return document.getElementById('composer').value;",
                                std::chrono::seconds(5));
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, std::string(ANSWER));
  shot(window, "02-pasted");

  // A screen that comes up after a click into the text takes the keyboard:
  // the text went with the chat screen.
  STEP(window.perform(pointer({move_to(x0 + 40, y0), press(), release()})));
  STEP(window.wait_for("the keyboard on the page", "return document.activeElement === document.body;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: ',', code: 'Comma', ctrlKey: true})); return true;"));
  STEP(window.wait_for("the settings' first field with the keyboard",
                       "return document.activeElement?.id === 'provider-openrouter';", std::chrono::seconds(10)));
}

// Keys typed as a hand types them, wherever the keyboard is.
Json keys(const std::string& text) {
  Json actions = Json::array();
  for (char c : text) {
    actions.push_back({{"type", "keyDown"}, {"value", std::string(1, c)}});
    actions.push_back({{"type", "keyUp"}, {"value", std::string(1, c)}});
  }
  return Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}});
}

// Text selected mid-stream, then Stop pressed: Stop has taken the keyboard
// since, so as Stop turns into a greyed Send the composer takes it, and the
// words typed next land in the composer. The answer's text can be selected
// and copied again afterwards.
TEST_F(SelectionWhileStreamingGui, KeysTypedAfterSelectingAndPressingStopLandInTheComposer) {
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-selection-stop"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                                        " !document.getElementById('composer').disabled;"));
  model_.push(app_tests::speech(ANSWER));
  STEP(window.type("#composer", std::string("What does the greeting say?") + ENTER));
  STEP(window.wait_for("the first answer", app_tests::last_turn_ended()));
  model_.push(slow_answer());
  STEP(window.type("#composer", std::string("Read it again, slowly") + ENTER));
  STEP(window.wait_for("the streaming answer", std::string("return (() => {") + STREAMED_LENGTH + "})() > 0;"));

  auto ends = window.script(ANSWER_ENDS);
  ASSERT_TRUE(ends) << ends.error();
  const int x0 = (*ends)["x0"], y0 = (*ends)["y0"], x1 = (*ends)["x1"], y1 = (*ends)["y1"];
  STEP(window.perform(pointer({move_to(x0, y0), press(), move_to(x1, y1, 300), release()})));
  auto held = window.script(SELECTION_AND_KEYBOARD);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["selected"], std::string(ANSWER)) << held->dump();

  auto stop = window.script(
      "const box = document.getElementById('stop-turn')?.getBoundingClientRect();"
      "return box ? {x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)} : null;");
  ASSERT_TRUE(stop) << stop.error();
  ASSERT_FALSE(stop->is_null()) << "the turn ended before Stop was pressed";
  STEP(window.perform(pointer({move_to((*stop)["x"], (*stop)["y"]), press(), release()})));
  STEP(window.wait_for("the stopped turn", app_tests::last_turn_ended()));
  STEP(window.wait_for("the composer with the keyboard", "return document.activeElement?.id === 'composer';"));
  STEP(window.perform(keys("next words")));
  auto typed = window.wait_for("the typed words",
                               "const v = document.getElementById('composer').value; return v === 'next words' ? v : null;",
                               std::chrono::seconds(5));
  ASSERT_TRUE(typed) << typed.error() << describe_page();
  shot(window, "03-typed-after-stop");

  // The earlier answer is still there to select and copy.
  auto now_at = window.script(ANSWER_ENDS);
  ASSERT_TRUE(now_at) << now_at.error();
  STEP(window.perform(pointer({move_to((*now_at)["x0"], (*now_at)["y0"]), press(),
                               move_to((*now_at)["x1"], (*now_at)["y1"], 300), release()})));
  auto again = window.script(SELECTION_AND_KEYBOARD);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["selected"], std::string(ANSWER)) << again->dump();
  EXPECT_NE((*again)["keyboard"], "composer") << again->dump();
  STEP(window.script("window.copiedText = null; document.addEventListener('copy',"
                     " () => { window.copiedText = document.getSelection().toString(); }, {once: true}); return true;"));
  STEP(window.perform(control_and("c")));
  auto copied = window.wait_for("the copy", "return window.copiedText;", std::chrono::seconds(5));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, std::string(ANSWER));
  auto draft = window.script("return document.getElementById('composer').value;");
  ASSERT_TRUE(draft);
  EXPECT_EQ(*draft, "next words");
}

}  // namespace selection_streaming_gui
