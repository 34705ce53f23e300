// The workspace panels in the real window, driven by WebKitWebDriver under
// Xvfb with the fake model server as the endpoint: the file tree following
// the disk, an agent's edit reviewed and undone, an agent's command streamed
// into the terminal panel and stopped there, a snippet put into the message,
// the code index built with its progress bar, and split view. Every step
// leaves a screenshot under test-artefacts/frontend-panels/ in the build tree.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace panels_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

// U+E007: the Enter key.
constexpr const char* ENTER = "\xEE\x80\x87";

using app_tests::js;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::text_chunk;
using app_tests::tool_call;

class PanelsGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    artefacts_ = app_tests::own_artefacts_dir("frontend-panels");
    workspace_ = home_.path() / "panels-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "greeting.txt", "hello\nthere\n"));
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "main.py", "def main():\n    print('hi')\n"));
    runtime_ = app_tests::private_runtime_dir(home_.path());
    app_tests::serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})",
                                         "Panel work");
  }

  std::optional<WebDriverSession> open_window() {
    return app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  }

  std::string describe_page() {
    return app_tests::describe_window(
        shown_, artefacts_,
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\ndock: ' + (document.querySelector('#dock .dock-body')?.innerText ?? '(closed)').slice(0, 2000) +"
        " '\\nsessions: ' + [...document.querySelectorAll('.sessions [data-session-id]')]"
        ".map(b => b.className + ' ' + b.dataset.status + ' ' + b.textContent).join(' | ');");
  }

  void shot(WebDriverSession& window, const std::string& name) { app_tests::save_shot(window, artefacts_, name); }

  ::testing::AssertionResult choose_model_and_open_the_workspace(WebDriverSession& window) {
    if (auto chosen = app_tests::choose_test_model(window, model_.endpoint(), "sk-panels"); !chosen) {
      return ::testing::AssertionFailure() << chosen.error();
    }
    if (auto typed = window.type("#folder-path", workspace_.string()); !typed) {
      return ::testing::AssertionFailure() << typed.error();
    }
    if (auto opened = window.click("#open-path"); !opened) return ::testing::AssertionFailure() << opened.error();
    auto desk = window.wait_for("the desk chat",
                                "return document.querySelectorAll('#threads [data-thread-id]').length > 0;");
    if (!desk) return ::testing::AssertionFailure() << desk.error();
    return ::testing::AssertionSuccess();
  }

  std::string greeting() { return platform::fs::read_file(workspace_ / "src" / "greeting.txt").value_or("<missing>"); }

  support::TempDir home_{"vv-frontend-panels"};
  support::FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  WebDriverSession* shown_ = nullptr;
};

TEST_F(PanelsGui, TreeReviewUndoTerminalSnippetsIndexAndSplitView) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  ASSERT_TRUE(choose_model_and_open_the_workspace(window));

  // The file tree, from the keyboard: Alt+1 opens it.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the tree", "return !!document.querySelector('#file-tree [data-path=\"/src\"]');"));
  STEP(window.click("#file-tree [data-path=\"/src\"]"));
  STEP(window.wait_for("the open folder", "return !!document.querySelector('#file-tree [data-path=\"/src/main.py\"]');"));
  // A file made on disk by someone else shows up without a reload, in its place.
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "added.txt", "new\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "notes.md", "# notes\n"));
  auto rows = window.wait_for(
      "the new files in the tree",
      "const rows = [...document.querySelectorAll('#file-tree .tree-row')].map(r => r.dataset.path);"
      "return rows.includes('/src/added.txt') && rows.includes('/notes.md') ? rows : null;");
  ASSERT_TRUE(rows) << rows.error() << describe_page();
  EXPECT_EQ(*rows, Json::array({"/src", "/src/added.txt", "/src/greeting.txt", "/src/main.py", "/notes.md"}));
  fs::remove(workspace_ / "notes.md");
  STEP(window.wait_for("the removed file gone",
                       "return !document.querySelector('#file-tree [data-path=\"/notes.md\"]');"));
  // A file moved out of the workspace leaves the tree and one moved in joins
  // it, though the watcher hears only one half of each move.
  support::TempDir outside{"vv-panels-outside"};
  fs::rename(workspace_ / "src" / "added.txt", outside.path() / "added.txt");
  ASSERT_TRUE(platform::fs::write_file_atomic(outside.path() / "came.txt", "in\n"));
  fs::rename(outside.path() / "came.txt", workspace_ / "src" / "came.txt");
  auto moved = window.wait_for(
      "the moved files in the tree",
      "const rows = [...document.querySelectorAll('#file-tree .tree-row')].map(r => r.dataset.path);"
      "return !rows.includes('/src/added.txt') && rows.includes('/src/came.txt') ? rows : null;");
  ASSERT_TRUE(moved) << moved.error() << describe_page();
  EXPECT_EQ(*moved, Json::array({"/src", "/src/came.txt", "/src/greeting.txt", "/src/main.py"}));
  // A burst too large to be told file by file (a checkout, a build's
  // output) reaches the tree all the same, the open folder included.
  fs::create_directories(workspace_ / "burst");
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "burst" / ("b" + std::to_string(i) + ".txt"), "b\n"));
  }
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "after-burst.txt", "after\n"));
  auto burst = window.wait_for(
      "the burst in the tree",
      "const rows = [...document.querySelectorAll('#file-tree .tree-row')].map(r => r.dataset.path);"
      "return rows.includes('/burst') && rows.includes('/src/after-burst.txt') ? rows : null;");
  ASSERT_TRUE(burst) << burst.error() << describe_page();
  fs::remove_all(workspace_ / "burst");
  fs::remove(workspace_ / "src" / "after-burst.txt");
  STEP(window.wait_for("the burst gone",
                       "const rows = [...document.querySelectorAll('#file-tree .tree-row')].map(r => r.dataset.path);"
                       "return !rows.includes('/burst') && !rows.includes('/src/after-burst.txt');"));
  // A file opens read-only, highlighted.
  STEP(window.click("#file-tree [data-path=\"/src/main.py\"]"));
  auto viewer = window.wait_for("the file viewer",
                                "const v = document.querySelector('#file-viewer code');"
                                "return v ? {text: v.textContent, spans: v.querySelectorAll('span').length,"
                                " editable: v.isContentEditable} : null;");
  ASSERT_TRUE(viewer) << viewer.error();
  EXPECT_EQ((*viewer)["text"], "def main():\n    print('hi')\n");
  EXPECT_GT((*viewer)["spans"].get<int>(), 0);
  EXPECT_EQ((*viewer)["editable"], false);
  // The agent access mark cycles from the keyboard and is kept on disk.
  STEP(window.script("document.querySelector('#file-tree [data-path=\"/src/main.py\"]').focus(); return true;"));
  STEP(window.type("#file-tree [data-path=\"/src/main.py\"]", "m"));
  STEP(window.wait_for("the hidden mark",
                       "return document.querySelector('#file-tree [data-path=\"/src/main.py\"]').dataset.policy === 'hidden';"));
  shot(window, "01-file-tree");
  // The mark reached the native side, which keeps it for the agent's reads.
  std::string stored_policy;
  for (const auto& entry : fs::recursive_directory_iterator(home_.path() / "data")) {
    if (entry.path().filename() == "ai-file-policy.json") stored_policy = platform::fs::read_file(entry.path()).value_or("");
  }
  EXPECT_EQ(stored_policy, R"({"hiddenPaths":["/src/main.py"],"editBlockedPaths":[]})");

  // An agent's edit: approved, then it shows in the tree and in review, and is undone.
  model_.push(tool_call("call_e", "files_create_new", Json{{"path", "src/greeting.txt"}, {"content", "hello, world\n"}}));
  model_.push(speech("Changed the greeting."));
  STEP(window.type("#composer", std::string("Make the greeting warmer") + ENTER));
  STEP(window.wait_for("the approval card", "return !!document.querySelector('.request-card.approval .approve');"));
  STEP(window.click(".request-card.approval .approve"));
  auto edited = window.wait_for("the edit's turn", last_turn_ended());
  ASSERT_TRUE(edited) << edited.error() << describe_page();
  ASSERT_EQ(greeting(), "hello, world\n");
  STEP(window.wait_for("the agent mark in the tree",
                       "return document.querySelector('#file-tree [data-path=\"/src/greeting.txt\"]')"
                       "?.dataset.agentChanged === 'true';"));
  // The edit's card, open once settled, opens its diff in the review.
  STEP(window.wait_for("the edit's card open",
                       "return document.querySelector('.tool-card[data-tool-name=\"files_create_new\"]')?.open === true;"));
  STEP(window.click(".tool-card[data-tool-name=\"files_create_new\"] .edit-diff[data-path=\"/src/greeting.txt\"]"));
  auto diff = window.wait_for(
      "the review's diff",
      "const table = document.querySelector('.review-file[data-path=\"/src/greeting.txt\"] .review-diff');"
      "return table ? [...table.querySelectorAll('tr')].map(r => r.classList.contains('hunk-head') ? r.textContent :"
      " [...r.children].map(c => c.textContent).join('|')) : null;");
  ASSERT_TRUE(diff) << diff.error() << describe_page();
  // Hunks with the file's own line numbers on each side.
  EXPECT_EQ(*diff, Json::array({"@@ -1,2 +1,1 @@", "1||-|hello", "2||-|there", "|1|+|hello, world"})) << diff->dump();
  shot(window, "02-diff-review");
  STEP(window.click(".review-file[data-path=\"/src/greeting.txt\"] .review-undo"));
  STEP(window.wait_for("the review emptied", "return !!document.getElementById('review-empty');"));
  EXPECT_EQ(greeting(), "hello\nthere\n");
  STEP(window.wait_for("the undo in the chat",
                       "return [...document.querySelectorAll('.turn-notice')].some(n => "
                       "n.textContent === 'Undid the change to /src/greeting.txt.');"));
  // The panel says what it covers, so a change it does not list is no surprise.
  auto scope = window.script("return document.getElementById('review-scope')?.textContent ?? null;");
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_NE(scope->get<std::string>().find("Files changed by terminal commands or MCP tools are not listed."),
            std::string::npos)
      << scope->dump();
  STEP(window.click("#dock-files"));
  STEP(window.wait_for("the agent mark gone",
                       "const row = document.querySelector('#file-tree [data-path=\"/src/greeting.txt\"]');"
                       "return row && row.dataset.agentChanged === undefined"
                       " && !document.querySelector('.edit-undo');"));
  shot(window, "03-undone");

  // An agent's command streams into the terminal panel and is stopped there.
  model_.push(tool_call("call_t", "terminal_run",
                        Json{{"command", "for i in $(seq 1 600); do echo tick-$i; sleep 0.1; done"}}));
  model_.push(speech("The ticking was stopped."));
  STEP(window.type("#composer", std::string("Start the ticker") + ENTER));
  STEP(window.click("#dock-terminal"));
  auto streamed = window.wait_for(
      "ticks in the terminal",
      "const rows = document.querySelector('.xterm-rows')?.textContent ?? '';"
      "return rows.includes('tick-3') ? rows.length : null;");
  ASSERT_TRUE(streamed) << streamed.error() << describe_page();
  auto later = window.wait_for("more ticks", "return (document.querySelector('.xterm-rows')?.textContent ?? '')"
                                             ".includes('tick-12');");
  ASSERT_TRUE(later) << later.error() << describe_page();
  shot(window, "04-terminal-streaming");
  // The running turn is in the list of running chats.
  STEP(window.wait_for("the running count", "return document.querySelector('#dock-running .count')?.textContent === '1';"));
  STEP(window.click("#stop-session"));
  STEP(window.wait_for("the stopped session",
                       "return document.querySelector('.sessions [data-status]')?.dataset.status === 'stopped';"));
  auto ran = window.wait_for("the terminal turn", last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error() << describe_page();
  // What a command changed is not in the review, and its card says so.
  STEP(window.wait_for("the command card's note",
                       "return document.querySelector('.tool-card[data-tool-name=\"terminal_run\"] .tool-unrecorded')"
                       "?.textContent === 'Files changed by this are not listed in Review and cannot be undone there.';"));
  shot(window, "05-terminal-stopped");
  // A shell of the person's own: a line typed in, its answer on the screen.
  STEP(window.click("#new-terminal"));
  STEP(window.wait_for("the own session",
                       "const b = [...document.querySelectorAll('.sessions [data-session-id]')].pop();"
                       "return b && b.classList.contains('active') && b.textContent.startsWith('You:');",
                       std::chrono::seconds(30)));
  STEP(window.type("#terminal-input", std::string("echo mine-$((6*7))") + ENTER));
  STEP(window.wait_for("the shell's answer",
                       "return (document.querySelector('.xterm-rows')?.textContent ?? '').includes('mine-42');"));
  shot(window, "05b-own-terminal");
  STEP(window.click("#stop-session"));
  STEP(window.wait_for("the own session stopped",
                       "return document.querySelector('.sessions .active')?.dataset.status === 'stopped';"));

  // A snippet, saved and found again, goes into the message. The panel is
  // drawn late here (as on a busy machine): what the person already types
  // into the snippet box stays there, the panel's first field takes nothing.
  STEP(window.script("window.__realFrame = window.requestAnimationFrame; window.__lateFrames = 0;"
                     "window.requestAnimationFrame = (f) => setTimeout(() => { f(performance.now());"
                     " window.__lateFrames++; }, 300); return true;"));
  STEP(window.click("#dock-snippets"));
  STEP(window.type("#snippet-content", "Please run the tests first."));
  STEP(window.wait_for("the snippet typed whole once the panel was drawn",
                       "return window.__lateFrames > 0 &&"
                       " document.getElementById('snippet-content').value === 'Please run the tests first.' &&"
                       " document.getElementById('snippet-search').value === '' &&"
                       " document.activeElement?.id === 'snippet-content';"));
  STEP(window.script("window.requestAnimationFrame = window.__realFrame; return true;"));
  STEP(window.type("#snippet-note", "tests"));
  STEP(window.click("#snippet-save"));
  STEP(window.type("#snippet-search", "TESTS FIRST"));
  STEP(window.wait_for("the snippet found",
                       "return document.querySelectorAll('.snippet').length === 1 &&"
                       " document.querySelector('.snippet-content').textContent === 'Please run the tests first.';"));
  STEP(window.type("#composer", "Note: "));
  STEP(window.click(".snippet .snippet-insert"));
  auto composed = window.wait_for("the inserted snippet", "return document.getElementById('composer').value;");
  ASSERT_TRUE(composed) << composed.error();
  EXPECT_EQ(*composed, "Note: Please run the tests first.");
  shot(window, "06-snippet-inserted");

  // The code index was made ready when the folder opened: the panel says so
  // without a press. Built again from the window, its bar fills from the
  // progress events.
  STEP(window.click("#dock-index"));
  auto ready = window.wait_for("the index ready on its own",
                               "const panel = document.getElementById('index-panel');"
                               "return panel.dataset.state === 'done' ? panel.querySelector('p').textContent : null;");
  ASSERT_TRUE(ready) << ready.error() << describe_page();
  EXPECT_TRUE(ready->get<std::string>().starts_with("The code index is up to date (")) << ready->dump();
  STEP(window.click("#build-index"));
  auto built = window.wait_for("the full bar",
                               "const bar = document.getElementById('index-progress');"
                               "return document.getElementById('index-panel').dataset.state === 'done'"
                               " && bar.value === bar.max ? {value: bar.value, max: bar.max} : null;");
  ASSERT_TRUE(built) << built.error() << describe_page();
  EXPECT_GE((*built)["max"].get<double>(), 3.0);
  shot(window, "07-index-built");

  // Split view: two chats side by side, each running a turn.
  STEP(window.script("document.getElementById('composer').value = ''; return true;"));
  STEP(window.click("#toggle-split"));
  auto columns = window.wait_for("two columns",
                                 "const c = [...document.querySelectorAll('.columns .column')];"
                                 "return c.length === 2 ? c.map(e => e.dataset.chatId) : null;");
  ASSERT_TRUE(columns) << columns.error() << describe_page();
  model_.push(FakeModelServer::Reply::sse({text_chunk("First column working")}, false)
                  .then_delay(std::chrono::milliseconds(2500))
                  .then_bytes("data: " + support::chunk_event(Json::object(), "stop").dump() + "\n\ndata: [DONE]\n\n"));
  model_.push(speech("Second column done."));
  STEP(window.type("#composer", std::string("First task") + ENTER));
  STEP(window.wait_for("the first turn running", "return !!document.querySelector('.column.focused .turn[data-status=\"running\"]');"));
  // The new column took the focus; the other one takes it now, and its chat
  // gets the composer while the first turn still runs.
  auto first = window.script("return document.querySelector('.column.focused').dataset.chatId;");
  ASSERT_TRUE(first && first->is_string());
  const std::string other =
      (*columns)[0].get<std::string>() == first->get<std::string>() ? (*columns)[1].get<std::string>()
                                                                     : (*columns)[0].get<std::string>();
  STEP(window.click(".column:not(.focused) .column-focus"));
  STEP(window.wait_for("the other column focused",
                       "return document.querySelector('.column.focused')?.dataset.chatId === " + js(other) +
                           " && !!document.querySelector('.column.focused #composer');"));
  STEP(window.type("#composer", std::string("Second task") + ENTER));
  shot(window, "08-split-view-two-turns");
  auto both = window.wait_for(
      "both turns ended",
      "const t = [...document.querySelectorAll('.column')].map(c => [...c.querySelectorAll('.turn')].pop());"
      "return t.length === 2 && t.every(e => e && e.dataset.status !== 'running') ? t.map(e => e.dataset.status) : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(both) << both.error() << describe_page();
  EXPECT_EQ(*both, Json::array({"complete", "complete"}));
  shot(window, "09-split-view-done");
  // Back to one chat, the focused column's; a side chat opens beside it and
  // is shown, the main chat one click away.
  STEP(window.click("#toggle-split"));
  STEP(window.wait_for("one chat again", "return document.getElementById('chat-columns').dataset.layout === 'classic';"));
  STEP(window.click("#side-chat"));
  auto side = window.wait_for("the side chat shown",
                              "const active = document.querySelector('.side-chats .chip.active');"
                              "return active && active.textContent !== 'Main' ? "
                              "[...document.querySelectorAll('.side-chats .chip[data-chat-id]')].map(c => c.textContent) : null;");
  ASSERT_TRUE(side) << side.error() << describe_page();
  EXPECT_EQ((*side)[0], "Main");
  shot(window, "10-side-chat");
  // A chat that comes up while the person types in another field leaves the
  // keyboard there (a chat shown as the desk finished loading took it from
  // the Jobs panel's brief mid-word).
  STEP(window.script("const f = document.createElement('textarea'); f.id = 'typing-elsewhere';"
                     " document.body.appendChild(f); f.focus(); window.__settled = false;"
                     " document.querySelector('.side-chats .chip[data-chat-id]').click();"
                     " requestAnimationFrame(() => requestAnimationFrame(() =>"
                     " setTimeout(() => { window.__settled = true; }, 100))); return true;"));
  STEP(window.wait_for("the main chat shown with the keyboard left where it was",
                       "return window.__settled &&"
                       " document.querySelector('.side-chats .chip.active')?.textContent === 'Main' &&"
                       " document.activeElement?.id === 'typing-elsewhere';"));
  STEP(window.script("document.getElementById('typing-elsewhere').remove(); return true;"));
  // The help screen lists the panels' keys.
  STEP(window.click("#open-help"));
  auto keys = window.wait_for("the panels' keys",
                              "const keys = [...document.querySelectorAll('#help .keys dt')].map(d => d.textContent);"
                              "return keys.includes('Alt+3') ? keys : null;");
  ASSERT_TRUE(keys) << keys.error();
  for (const char* key : {"Alt+1", "Alt+2", "Alt+4", "Alt+5", "Alt+6", "Alt+0", "Ctrl+`", "Ctrl+\\"}) {
    EXPECT_NE(std::find(keys->begin(), keys->end(), Json(key)), keys->end()) << key;
  }
  shot(window, "11-help-keys");
  // The undo is kept with its chat: a fresh page reads it back from storage.
  STEP(window.script("setTimeout(() => location.reload(), 0); return true;"));
  STEP(window.wait_for("the undo read back after a reload",
                       "return [...document.querySelectorAll('.turn-notice')].some(n => "
                       "n.textContent === 'Undid the change to /src/greeting.txt.');",
                       std::chrono::seconds(30)));
  shot(window, "12-undo-after-reload");
  shown_ = nullptr;
  window.stop();
}

// The person's own shell in the terminal panel is a terminal: keys typed
// straight into the screen, with no pause between them, reach the shell in
// order; colours show; `clear` clears; Backspace edits the line.
TEST_F(PanelsGui, TheOwnTerminalTakesFastKeysInOrderAndShowsWhatTheShellDraws) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  ASSERT_TRUE(choose_model_and_open_the_workspace(window));
  STEP(window.click("#dock-terminal"));
  STEP(window.click("#new-terminal"));
  STEP(window.wait_for("the own session, running",
                       "const b = document.querySelector('.sessions .active');"
                       "return b && b.textContent.startsWith('You:') && b.textContent.includes('running');",
                       std::chrono::seconds(30)));
  STEP(window.wait_for("the prompt", "return (document.querySelector('.xterm-rows')?.textContent ?? '').trim() !== '';",
                       std::chrono::seconds(30)));

  // Twenty commands typed as one stream of keys into the screen.
  std::string keys;
  for (int n = 1; n <= 20; ++n) keys += "echo line-" + std::to_string(n) + "-of-twenty >> typed.txt" + ENTER;
  STEP(window.type(".xterm-helper-textarea", keys));
  std::string expected;
  for (int n = 1; n <= 20; ++n) expected += "line-" + std::to_string(n) + "-of-twenty\n";
  const auto typed_file = workspace_ / "typed.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::fs::read_file(typed_file).value_or("") != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(platform::fs::read_file(typed_file).value_or("<missing>"), expected) << describe_page();

  // Backspace edits the line as the shell sees it, and the screen agrees.
  STEP(window.type(".xterm-helper-textarea", std::string("echo abcXY\uE003\uE003d > edited.txt") + ENTER));
  const auto edited = workspace_ / "edited.txt";
  const auto edit_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The shell makes the file before echo writes into it: wait for the words.
  while (platform::fs::read_file(edited).value_or("") != "abcd\n" && std::chrono::steady_clock::now() < edit_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(platform::fs::read_file(edited).value_or("<missing>"), "abcd\n");
  shot(window, "10-own-terminal-typed");
  // The screen wraps the line at its width, as the shell laid it out.
  auto line = window.wait_for("the edited line on screen",
                              "const text = [...document.querySelectorAll('.xterm-rows > div')]"
                              ".map(r => r.textContent.replace(/\\u00a0/g, ' ')).join('');"
                              "return text.includes('dited.txt') ? text : null;");
  ASSERT_TRUE(line) << line.error();
  EXPECT_NE(line->get<std::string>().find("echo abcd > edited.txt"), std::string::npos) << line->dump();
  EXPECT_EQ(line->get<std::string>().find("abcXY"), std::string::npos) << line->dump();

  // Colour reaches the screen.
  STEP(window.type(".xterm-helper-textarea", std::string("printf '\\033[31mRED\\033[0m\\n'") + ENTER));
  auto red = window.wait_for(
      "the red word",
      "return [...document.querySelectorAll('.xterm-rows span')].some(s => s.textContent === 'RED' &&"
      " [...s.classList].some(c => c === 'xterm-fg-1' || c === 'xterm-fg-9'));");
  ASSERT_TRUE(red) << red.error() << describe_page();
  shot(window, "11-own-terminal-colour");

  // `clear` leaves the screen with the prompt only.
  STEP(window.type(".xterm-helper-textarea", std::string("clear") + ENTER));
  auto cleared = window.wait_for(
      "the cleared screen",
      "const text = [...document.querySelectorAll('.xterm-rows > div')].map(r => r.textContent.trim()).filter(Boolean);"
      "return text.length === 1 && !text[0].includes('RED') ? text : null;");
  ASSERT_TRUE(cleared) << cleared.error() << describe_page();
  shot(window, "12-own-terminal-cleared");
  // Alt+2, the window's key for Review, leaves the terminal for the panel.
  STEP(window.type(".xterm-helper-textarea", std::string("\uE00A2\uE000")));
  STEP(window.wait_for("the Review panel from the terminal", "return !!document.getElementById('review');"));
  STEP(window.click("#dock-terminal"));
  STEP(window.click("#stop-session"));
  shown_ = nullptr;
  window.stop();
}

// A chat's folders from the bar above it: a folder attached read-only is
// listed so, and a write the agent makes there is refused; detached, it goes.
TEST_F(PanelsGui, AFolderAttachedReadOnlyIsListedAndRefusesTheAgentsWrite) {
  const fs::path extra = home_.path() / "reference-docs";
  fs::create_directories(extra);
  ASSERT_TRUE(platform::fs::write_file_atomic(extra / "notes.txt", "keep\n"));
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  ASSERT_TRUE(choose_model_and_open_the_workspace(window));
  STEP(window.wait_for("the chat's folders", "return !!document.getElementById('chat-folders');"));
  STEP(window.script("document.getElementById('chat-folders').open = true; return true;"));
  STEP(window.type("#attach-folder-path", extra.string()));
  STEP(window.click("#attach-folder"));
  auto listed = window.wait_for(
      "the attached folder",
      "const folders = [...document.querySelectorAll('#chat-folders .chat-folder')].map(li => li.dataset.folder +"
      " ' ' + li.querySelector('.muted').textContent).filter(t => !t.endsWith('main, writable'));"
      // An empty list would end the wait before the attached folder's row is drawn.
      "return folders.length ? folders : null;");
  ASSERT_TRUE(listed && listed->size() == 1) << (listed ? listed->dump() : listed.error()) << describe_page();
  EXPECT_EQ((*listed)[0], extra.string() + " attached, read-only");
  shot(window, "13-folder-attached-read-only");

  model_.push(tool_call("call_w", "files_create_new",
                        Json{{"path", (extra / "planted.txt").string()}, {"content", "x\n"}}));
  model_.push(speech("That folder is read-only."));
  STEP(window.type("#composer", std::string("Write a note into the reference docs") + ENTER));
  auto ended = window.wait_for("the turn", last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  auto card = window.script(
      "const c = document.querySelector('.tool-card[data-tool-name=\"files_create_new\"]');"
      "return c ? c.dataset.status : null;");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(*card, "error") << describe_page();
  EXPECT_FALSE(fs::exists(extra / "planted.txt"));

  STEP(window.click("#chat-folders .detach-folder"));
  STEP(window.wait_for("the folder detached", "return document.querySelectorAll('#chat-folders .chat-folder').length === 1;"));
  shown_ = nullptr;
  window.stop();
}

}  // namespace panels_gui
