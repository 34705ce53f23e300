// Driven in the real window on a small screen: an agent's edit in a writable
// folder attached to the chat is reviewed and undone from its card as a
// workspace file's is, and refused the same way once the file changed; and
// the questions asked before a rewind or a snippet's delete take the
// keyboard on Cancel, close on Escape, give the keyboard back, come one at a
// time and do not come back after an edit. Screenshots go to
// test-artefacts/attached-edit-and-questions/ in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "platform/fs/fs.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace attached_edit_and_questions_gui {

namespace fs = std::filesystem;
using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::tool_call;
using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ENTER = "\xEE\x80\x87";   // U+E007
constexpr const char* ESCAPE = "\xEE\x80\x8C";  // U+E00C

constexpr const char* APPROVE_NEXT =
    "const card = [...document.querySelectorAll('.request-card.approval')]"
    ".find(c => !(window.__approved ?? []).includes(c.id));"
    "if (!card) return null;"
    "(window.__approved ??= []).push(card.id);"
    "card.querySelector('.approve').click();"
    "return card.id;";

// The class of the element that has the keyboard.
constexpr const char* FOCUSED = "return document.activeElement ? document.activeElement.className : null;";

class AttachedEditAndQuestionsGui : public app_tests::GreetingWindowTest {
 protected:
  AttachedEditAndQuestionsGui() : GreetingWindowTest("vv-attached-edit", "attached-edit-and-questions") {}

  std::optional<WebDriverSession> small_window() { return app_tests::open_ready_window(environment(), "1024x640"); }

  void open_workspace(WebDriverSession& window) {
    describe(window);
    auto chosen = app_tests::choose_test_model(window, model_.endpoint(), "sk-attached");
    ASSERT_TRUE(chosen) << chosen.error();
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  }

  // One turn that writes `content` to `path` through an approved call.
  void edit_turn(WebDriverSession& window, const std::string& id, const std::string& path, const std::string& content) {
    model_.push(tool_call(id, "files_create_new", Json{{"path", path}, {"content", content}}));
    model_.push(speech("Done."));
    STEP(window.type("#composer", "Write " + id + ENTER));
    STEP(window.wait_for("the approval", APPROVE_NEXT));
    auto ended = window.wait_for("the edit's turn", last_turn_ended());
    ASSERT_TRUE(ended) << ended.error() << describe_page();
    ASSERT_EQ(*ended, "complete") << describe_page();
  }

  void say_turn(WebDriverSession& window, const std::string& words) {
    model_.push(speech("Noted: " + words));
    STEP(window.type("#composer", words + ENTER));
    auto ended = window.wait_for("the turn", last_turn_ended());
    ASSERT_TRUE(ended) << ended.error() << describe_page();
  }
};

TEST_F(AttachedEditAndQuestionsGui, AnEditInAWritableAttachedFolderIsReviewedAndUndoneFromItsCard) {
  const fs::path extra = fs::canonical(home_.path()) / "shared-notes";
  fs::create_directories(extra);
  const fs::path notes = extra / "notes.txt";
  ASSERT_TRUE(platform::fs::write_file_atomic(notes, "first line\n"));
  const std::string card_path = notes.string();
  auto on_disk = [&] { return platform::fs::read_file(notes).value_or("<missing>"); };

  auto opened = small_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  open_workspace(window);
  if (HasFatalFailure()) return;
  STEP(window.wait_for("the chat's folders", "return !!document.getElementById('chat-folders');"));
  STEP(window.script("document.getElementById('chat-folders').open = true; return true;"));
  STEP(window.type("#attach-folder-path", extra.string()));
  STEP(window.click("#attach-folder-writable"));
  STEP(window.click("#attach-folder"));
  STEP(window.wait_for("the writable attached folder",
                       "return !!document.querySelector('#chat-folders .chat-folder[data-writable=\"true\"]');"));

  edit_turn(window, "call_a", card_path, "first line\nsecond line\n");
  if (HasFatalFailure()) return;
  ASSERT_EQ(on_disk(), "first line\nsecond line\n");

  // "Diff of" opens the review on that file's own diff.
  const std::string diff_button = ".edit-diff[data-path=" + js(card_path) + "]";
  STEP(window.wait_for("the card's Diff of", "return !!document.querySelector(" + js(diff_button) + ");"));
  STEP(window.click(diff_button));
  auto diff = window.wait_for(
      "the review's diff of the attached file",
      "const file = document.querySelector('.review-file[data-path=' + " + js(js(card_path)) + " + ']');"
      "const table = file && file.querySelector('.review-diff');"
      "return table ? [...table.querySelectorAll('tr.line')].map(r => r.querySelector('.sign').textContent +"
      " r.querySelector('.text').textContent) : null;");
  ASSERT_TRUE(diff) << diff.error() << describe_page();
  EXPECT_EQ(*diff, Json::array({" first line", "+second line"})) << describe_page();
  // Named as the card names it, the whole path on hover, in the review's
  // row and on the card's button; the row shows the file's own name whole.
  auto named = window.script(
      "const row = document.querySelector('.review-file[data-path=' + " + js(js(card_path)) + " + '] .review-open');"
      "const button = document.querySelector(" + js(diff_button) + ");"
      "const name = row.querySelector('.review-name');"
      "return {row: row.textContent, title: row.title, button: button.textContent, buttonTitle: button.title,"
      " whole: name.textContent === '/notes.txt' && name.scrollWidth <= name.clientWidth + 1 &&"
      " name.getBoundingClientRect().right <= row.getBoundingClientRect().right + 1};");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, (Json{{"row", "shared-notes (attached)/notes.txt"},
                          {"title", card_path},
                          {"button", "Diff of shared-notes (attached)/notes.txt"},
                          {"buttonTitle", card_path},
                          {"whole", true}}))
      << describe_page();
  auto empty = window.script("return !!document.getElementById('review-empty');");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, false);
  shot(window, "01-attached-diff");

  // Undo on the card puts the earlier text back on disk.
  const std::string undo_button = ".edit-undo[data-path=" + js(card_path) + "]";
  STEP(window.wait_for("the card's Undo", "return !!document.querySelector(" + js(undo_button) + ");"));
  STEP(window.click(undo_button));
  STEP(window.wait_for("the undo's note",
                       "return [...document.querySelectorAll('.turn-notice')].some(n => n.textContent === " +
                           js("Undid the change to " + card_path + ".") + ");"));
  EXPECT_EQ(on_disk(), "first line\n");
  shot(window, "02-attached-undone");

  // Edited again, then changed by hand: Undo refuses as for a workspace file.
  // That turn's request tells the model the person restored the file.
  const std::size_t asked_before = model_.requests().size();
  edit_turn(window, "call_b", card_path, "first line\nthird line\n");
  if (HasFatalFailure()) return;
  {
    std::string sent;
    const auto requests = model_.requests();
    for (std::size_t i = asked_before; i < requests.size() && sent.empty(); ++i) {
      if (requests[i].streamed()) sent = requests[i].body.dump();
    }
    // As the request's JSON spells the line, without the quotes.
    const std::string line = Json(std::string(host_chat_turn::previous_turns::UNDONE_HEADER) + card_path).dump();
    EXPECT_NE(sent.find(line.substr(1, line.size() - 2)), std::string::npos) << sent;
  }
  const std::string last_undo = "[...document.querySelectorAll('.turn')].pop().querySelector(" + js(undo_button) + ")";
  STEP(window.wait_for("the new card's Undo", "return !!" + last_undo + ";"));
  ASSERT_TRUE(platform::fs::write_file_atomic(notes, "my own words\n"));
  STEP(window.script(last_undo + ".click(); return true;"));
  auto refused = window.wait_for(
      "the refusal",
      "const shown = document.querySelector('#banner .error-detail pre') ?? document.getElementById('banner');"
      "return shown?.textContent || null;");
  ASSERT_TRUE(refused) << refused.error() << describe_page();
  EXPECT_EQ(*refused, card_path + " has changed since that change was made, so Undo left it as it is.");
  EXPECT_EQ(on_disk(), "my own words\n");
  auto now_shown = window.wait_for(
      "the review showing the file as it is now",
      "const file = document.querySelector('.review-file[data-path=' + " + js(js(card_path)) + " + ']');"
      "const text = file ? file.textContent : '';"
      "return text.includes('my own words') ? (text.includes('third line') ? 'stale' : 'as now') : null;");
  ASSERT_TRUE(now_shown) << now_shown.error() << describe_page();
  EXPECT_EQ(*now_shown, "as now");
  shot(window, "03-attached-undo-refused");
  shown_ = nullptr;
  window.stop();

  // The file holds the edit's result again; after a restart its card still
  // offers Undo, and the Undo restores the text before that edit.
  ASSERT_TRUE(platform::fs::write_file_atomic(notes, "first line\nthird line\n"));
  auto reopened = small_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(again.wait_for("the Undo after the restart", "return !!" + last_undo + ";", std::chrono::seconds(30)));
  STEP(again.script(last_undo + ".click(); return true;"));
  STEP(again.wait_for("the undo after the restart",
                      "return [...document.querySelectorAll('.turn-notice')].filter(n => n.textContent === " +
                          js("Undid the change to " + card_path + ".") + ").length === 2;"));
  EXPECT_EQ(on_disk(), "first line\n");
  shot(again, "04-attached-undone-after-restart");
  shown_ = nullptr;
  again.stop();
}

TEST_F(AttachedEditAndQuestionsGui, QuestionsTakeTheKeyboardCloseOnEscapeAndComeOneAtATime) {
  auto opened = small_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  open_workspace(window);
  if (HasFatalFailure()) return;
  for (const char* words : {"one", "two", "three"}) {
    say_turn(window, words);
    if (HasFatalFailure()) return;
  }

  // The first turn's rewind, asked from the keyboard.
  STEP(window.wait_for("two rewinds", "return document.querySelectorAll('.turn-rewind').length === 2;"));
  STEP(window.script("const b = document.querySelectorAll('.turn-rewind')[0]; b.focus(); b.click(); return true;"));
  auto focused = window.wait_for("the rewind question", "return document.querySelector('.turn-rewind-ask') ? " +
                                                            std::string("document.activeElement.className : null;"));
  ASSERT_TRUE(focused) << focused.error() << describe_page();
  EXPECT_EQ(*focused, "turn-rewind-cancel");
  shot(window, "05-rewind-question");
  STEP(window.type(".turn-rewind-cancel", ESCAPE));
  STEP(window.wait_for("the question closed", "return !document.querySelector('.turn-rewind-ask');"));
  auto back = window.script("return document.activeElement === document.querySelectorAll('.turn-rewind')[0];");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, true);

  // Asking at the second turn closes the first turn's question.
  STEP(window.script("document.querySelectorAll('.turn-rewind')[0].click(); return true;"));
  STEP(window.wait_for("the first question", "return !!document.querySelector('.turn-rewind-ask');"));
  STEP(window.script("document.querySelectorAll('.turn-rewind')[1].click(); return true;"));
  auto asks = window.wait_for(
      "one question at the second turn",
      "const asks = [...document.querySelectorAll('.turn-rewind-ask')];"
      "const turns = [...document.querySelectorAll('.turn')];"
      "return asks.length === 1 && turns.indexOf(asks[0].closest('.turn')) === 1 ? asks.length : null;");
  ASSERT_TRUE(asks) << asks.error() << describe_page();
  shot(window, "06-one-rewind-question");
  STEP(window.click(".turn-rewind-cancel"));
  STEP(window.wait_for("no question", "return !document.querySelector('.turn-rewind-ask');"));
  auto turns = window.script("return document.querySelectorAll('.turn').length;");
  ASSERT_TRUE(turns);
  EXPECT_EQ(*turns, 3);

  // A chat's delete question in the Chats list: the keyboard on Cancel,
  // Escape cancels it and gives the keyboard back to Delete, and a rewind
  // question asked meanwhile takes its place.
  STEP(window.script("const b = document.querySelector('#threads .thread-delete'); b.focus(); b.click(); return true;"));
  auto chat_ask = window.wait_for("the chat's delete question", "return document.querySelector('.thread-delete-ask') ? " +
                                                                    std::string("document.activeElement.className : null;"));
  ASSERT_TRUE(chat_ask) << chat_ask.error() << describe_page();
  EXPECT_EQ(*chat_ask, "thread-delete-cancel");
  shot(window, "06b-chat-delete-question");
  STEP(window.type(".thread-delete-cancel", ESCAPE));
  STEP(window.wait_for("the chat's question closed", "return !document.querySelector('.thread-delete-ask');"));
  auto chat_back = window.script(FOCUSED);
  ASSERT_TRUE(chat_back);
  EXPECT_EQ(*chat_back, "thread-delete danger");
  STEP(window.click("#threads .thread-delete"));
  STEP(window.wait_for("the chat's question again", "return !!document.querySelector('.thread-delete-ask');"));
  STEP(window.click(".turn-rewind"));
  auto one = window.wait_for("the rewind question in its place",
                             "return document.querySelector('.turn-rewind-ask') ?"
                             " document.querySelectorAll('.confirm-question').length : null;");
  ASSERT_TRUE(one) << one.error() << describe_page();
  EXPECT_EQ(*one, 1);
  EXPECT_EQ(*window.script("return !!document.querySelector('.thread-delete-ask');"), false);
  STEP(window.click(".turn-rewind-cancel"));
  STEP(window.wait_for("no question", "return !document.querySelector('.confirm-question');"));
  auto chats = window.script("return document.querySelectorAll('#threads [data-thread-id]').length;");
  ASSERT_TRUE(chats);
  EXPECT_EQ(*chats, 1);

  // A snippet's delete question.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '4', code: 'Digit4', altKey: true})); return true;"));
  STEP(window.wait_for("the snippets panel", "return !!document.getElementById('snippet-content');"));
  STEP(window.type("#snippet-content", "keep this text"));
  STEP(window.click("#snippet-save"));
  STEP(window.wait_for("the snippet", "return !!document.querySelector('.snippet .snippet-delete');"));
  STEP(window.script("const b = document.querySelector('.snippet-delete'); b.focus(); b.click(); return true;"));
  auto on_cancel = window.wait_for("the delete question", "return document.querySelector('.snippet-delete-ask') ? " +
                                                              std::string("document.activeElement.className : null;"));
  ASSERT_TRUE(on_cancel) << on_cancel.error() << describe_page();
  EXPECT_EQ(*on_cancel, "snippet-delete-cancel");
  shot(window, "07-delete-question");
  STEP(window.type(".snippet-delete-cancel", ESCAPE));
  STEP(window.wait_for("the delete question closed", "return !document.querySelector('.snippet-delete-ask');"));
  auto given_back = window.script(FOCUSED);
  ASSERT_TRUE(given_back);
  EXPECT_EQ(*given_back, "snippet-delete");

  // Asked, then left for Edit and Save: the question does not come back.
  STEP(window.click(".snippet-delete"));
  STEP(window.wait_for("the delete question again", "return !!document.querySelector('.snippet-delete-ask');"));
  STEP(window.click(".snippet-edit"));
  STEP(window.wait_for("the edit form", "return !!document.querySelector('.snippet-edit-content');"));
  STEP(window.type(".snippet-edit-content", " and more"));
  STEP(window.click(".snippet-edit-save"));
  auto saved = window.wait_for(
      "the saved snippet",
      "const row = document.querySelector('.snippet:not(.editing)');"
      "return row && row.querySelector('.snippet-content').textContent === 'keep this text and more'"
      " ? (document.querySelector('.snippet-delete-ask') ? 'asking' : 'not asking') : null;");
  ASSERT_TRUE(saved) << saved.error() << describe_page();
  EXPECT_EQ(*saved, "not asking");
  auto kept = window.script("return document.querySelectorAll('.snippet').length;");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 1);
  shot(window, "08-saved-without-question");
  shown_ = nullptr;
  window.stop();
}

}  // namespace attached_edit_and_questions_gui
