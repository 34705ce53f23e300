// An agent's edits undone from their cards in the real window, then the
// program restarted with the same home: what was undone stays undone (no
// Undo is offered for it, and nothing offered writes the undone text back),
// both notes of two undos pressed together come back, the model's next
// request says which files the person restored, once, and a change still
// on disk can be undone after the restart. Screenshots go to
// test-artefacts/undo-after-restart/ in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "platform/fs/fs.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace undo_after_restart_gui {

namespace fs = std::filesystem;
using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::tool_call;
using app_tests::WebDriverSession;
using platform::Json;

// U+E007: the Enter key.
constexpr const char* ENTER = "\xEE\x80\x87";

// Approves the next approval card not approved yet; its id, or null while
// there is none.
constexpr const char* APPROVE_NEXT =
    "const card = [...document.querySelectorAll('.request-card.approval')]"
    ".find(c => !(window.__approved ?? []).includes(c.id));"
    "if (!card) return null;"
    "(window.__approved ??= []).push(card.id);"
    "card.querySelector('.approve').click();"
    "return card.id;";

// The paths the chat's cards offer to undo, in page order.
constexpr const char* OFFERED_UNDOS =
    "return [...document.querySelectorAll('.edit-undo')].map(b => b.dataset.path);";

constexpr const char* NOTICES =
    "return [...document.querySelectorAll('.turn-notice')].map(n => n.textContent);";

class UndoAfterRestartGui : public app_tests::GreetingWindowTest {
 protected:
  UndoAfterRestartGui() : GreetingWindowTest("vv-undo-restart", "undo-after-restart") {}

  void SetUp() override {
    GreetingWindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "farewell.txt", "bye\n"));
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "motto.txt", "keep going\n"));
  }

  std::string on_disk(const char* name) {
    return platform::fs::read_file(workspace_ / "src" / name).value_or("<missing>");
  }

  // Every text the model was sent in a request, joined.
  static std::string sent_text(const Json& body) {
    std::string out;
    for (const Json& message : body.value("messages", Json::array())) {
      const Json& content = message.value("content", Json());
      if (content.is_string()) out += content.get<std::string>() + "\n";
      for (const Json& part : content.is_array() ? content : Json::array()) {
        if (part.is_object() && part.value("text", Json()).is_string()) out += part["text"].get<std::string>() + "\n";
      }
    }
    return out;
  }

  static std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
};

TEST_F(UndoAfterRestartGui, UndoneEditsStayUndoneAndTheNextRequestSaysWhatWasRestored) {
  const std::string restored_line = std::string(host_chat_turn::previous_turns::UNDONE_HEADER) +
                                    "/src/farewell.txt, /src/greeting.txt";
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    auto chosen = app_tests::choose_test_model(window, model_.endpoint(), "sk-undo");
    ASSERT_TRUE(chosen) << chosen.error();
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

    // One turn edits two files.
    model_.push(tool_call("call_g", "files_create_new", Json{{"path", "src/greeting.txt"}, {"content", "hello, world\n"}}));
    model_.push(tool_call("call_f", "files_create_new", Json{{"path", "src/farewell.txt"}, {"content", "goodbye\n"}}));
    model_.push(speech("Warmed both."));
    STEP(window.type("#composer", std::string("Warm both files") + ENTER));
    STEP(window.wait_for("the first approval", APPROVE_NEXT));
    STEP(window.wait_for("the second approval", APPROVE_NEXT));
    auto edited = window.wait_for("the edit's turn", last_turn_ended());
    ASSERT_TRUE(edited) << edited.error() << describe_page();
    ASSERT_EQ(*edited, "complete") << describe_page();
    ASSERT_EQ(on_disk("greeting.txt"), "hello, world\n");
    ASSERT_EQ(on_disk("farewell.txt"), "goodbye\n");
    auto offered = window.wait_for("both cards offering Undo",
                                   "const paths = [...document.querySelectorAll('.edit-undo')].map(b => b.dataset.path);"
                                   "return paths.length === 2 ? paths.sort() : null;");
    ASSERT_TRUE(offered) << offered.error() << describe_page();
    EXPECT_EQ(*offered, Json::array({"/src/farewell.txt", "/src/greeting.txt"}));
    shot(window, "01-two-edits");

    // Both Undos pressed in the same moment.
    STEP(window.script("document.querySelectorAll('.edit-undo').forEach(b => b.click()); return true;"));
    STEP(window.wait_for("both files restored and no Undo left",
                         "const notes = [...document.querySelectorAll('.turn-notice')].map(n => n.textContent);"
                         "return notes.includes('Undid the change to /src/greeting.txt.')"
                         " && notes.includes('Undid the change to /src/farewell.txt.')"
                         " && !document.querySelector('.edit-undo');"));
    EXPECT_EQ(on_disk("greeting.txt"), "hello\n");
    EXPECT_EQ(on_disk("farewell.txt"), "bye\n");
    shot(window, "02-both-undone");

    // The next turn's requests say, once each, which files the person
    // restored; this turn changes a third file.
    const std::size_t before = model_.requests().size();
    model_.push(tool_call("call_m", "files_create_new", Json{{"path", "src/motto.txt"}, {"content", "never stop\n"}}));
    model_.push(speech("Changed the motto only."));
    STEP(window.type("#composer", std::string("Now the motto") + ENTER));
    STEP(window.wait_for("the motto approval", APPROVE_NEXT));
    auto next = window.wait_for("the motto turn", last_turn_ended());
    ASSERT_TRUE(next) << next.error() << describe_page();
    ASSERT_EQ(on_disk("motto.txt"), "never stop\n");
    std::vector<std::string> sent;
    const auto requests = model_.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].streamed()) sent.push_back(sent_text(requests[i].body));
    }
    ASSERT_FALSE(sent.empty());
    for (const std::string& text : sent) {
      EXPECT_EQ(occurrences(text, restored_line), 1u) << text;
      EXPECT_EQ(occurrences(text, "[Undone]"), 1u) << text;
    }
    STEP(window.wait_for("the motto card offering Undo",
                         "return !!document.querySelector('.edit-undo[data-path=\"/src/motto.txt\"]');"));
    shown_ = nullptr;
    window.stop();
  }

  // A restart, on a small screen: only the motto's change is still on disk
  // as its turn left it, so only its card offers Undo.
  auto reopened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  STEP(again.wait_for("the motto card offering Undo after the restart",
                      "return !!document.querySelector('.edit-undo[data-path=\"/src/motto.txt\"]');",
                      std::chrono::seconds(30)));
  auto notices = again.script(NOTICES);
  ASSERT_TRUE(notices) << notices.error();
  EXPECT_NE(std::find(notices->begin(), notices->end(), Json("Undid the change to /src/greeting.txt.")), notices->end())
      << notices->dump();
  EXPECT_NE(std::find(notices->begin(), notices->end(), Json("Undid the change to /src/farewell.txt.")), notices->end())
      << notices->dump();
  auto offered = again.script(OFFERED_UNDOS);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(*offered, Json::array({"/src/motto.txt"})) << describe_page();
  // The tree agrees: no agent mark or Undo on the restored files.
  STEP(again.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(again.wait_for("the tree", "return !!document.querySelector('#file-tree [data-path=\"/src\"]');"));
  STEP(again.click("#file-tree [data-path=\"/src\"]"));
  auto marks = again.wait_for(
      "the marked rows",
      "const rows = [...document.querySelectorAll('#file-tree .tree-row')];"
      "if (!rows.some(r => r.dataset.path === '/src/motto.txt')) return null;"
      "const marked = rows.filter(r => r.dataset.agentChanged === 'true').map(r => r.dataset.path);"
      "return marked.length ? {marked, undo: [...document.querySelectorAll('.tree-undo')].length} : null;");
  ASSERT_TRUE(marks) << marks.error() << describe_page();
  EXPECT_EQ(*marks, (Json{{"marked", Json::array({"/src/motto.txt"})}, {"undo", 1}})) << describe_page();
  shot(again, "03-after-restart");

  // Whatever is offered, pressing it never writes an undone edit back.
  STEP(again.script("document.querySelectorAll('.edit-undo').forEach(b => b.click()); return true;"));
  STEP(again.wait_for("the motto restored",
                      "return [...document.querySelectorAll('.turn-notice')].some(n =>"
                      " n.textContent === 'Undid the change to /src/motto.txt.') && !document.querySelector('.edit-undo');"));
  EXPECT_EQ(on_disk("motto.txt"), "keep going\n");
  EXPECT_EQ(on_disk("greeting.txt"), "hello\n");
  EXPECT_EQ(on_disk("farewell.txt"), "bye\n");
  shot(again, "04-motto-undone-after-restart");
  shown_ = nullptr;
  again.stop();
}

}  // namespace undo_after_restart_gui
