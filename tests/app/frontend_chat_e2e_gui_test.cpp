// The chat as a new user meets it, in the real window under Xvfb through
// WebKitWebDriver, with the fake model server as every provider: what the
// tool cards show (live and after a restart), the approval's diff, failures
// that say what to do, the OpenRouter catalogue, the dark look, copying code
// and a long history. Screenshots go to test-artefacts/frontend-chat-e2e/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/turn_upsert.hpp"
#include "support/fake_model_server.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged_rerun.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace chat_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

// Six lines that an overwrite removes.
constexpr const char* SIX_LINES = "import os\nimport sys\n\ndef main():\n    print(os.getcwd())\nmain()\n";

using app_tests::js;
using app_tests::LAST_TURN_ENDED;

FakeModelServer::Reply speech(const std::string& text, double cost = 0.0) {
  return app_tests::speech(text, support::usage_event(1200, 34, cost));
}

FakeModelServer::Reply tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  return app_tests::tool_call("", id, name, arguments, support::usage_event(100, 10));
}

// What each tool card of the page shows, by tool name: its status, the
// files it lists, its detail line, its output and its diff, as text.
const char* CARDS_SHOWN = R"JS(
const out = {};
for (const card of document.querySelectorAll('.tool-card')) {
  out[card.dataset.toolName] = {
    status: card.dataset.status,
    files: [...card.querySelectorAll('.tool-files li')].map(e => e.textContent.trim()),
    missing: [...card.querySelectorAll('.tool-missing li')].map(e => e.textContent.trim()),
    command: card.querySelector('.tool-command code')?.textContent ?? '',
    output: card.querySelector('.tool-output')?.textContent ?? '',
    diff: [...card.querySelectorAll('.diff-line')].map(e => e.dataset.sign.trim() + e.querySelector('.diff-text').textContent),
    why: card.querySelector('.tool-why')?.textContent ?? '',
  };
}
return out;
)JS";

// A step inside a helper: its failure is the helper's result.
#define SOFT_STEP(expr)                                                                                     \
  do {                                                                                                      \
    auto soft_outcome = (expr);                                                                             \
    if (!soft_outcome) return ::testing::AssertionFailure() << #expr << ": " << soft_outcome.error() << describe_page(); \
  } while (false)

class FrontendChatGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    artefacts_ = fs::current_path() / "test-artefacts" / "frontend-chat-e2e" / test->name();
    app_tests::fresh_directory(artefacts_);
    workspace_ = home_.path() / "chat-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "greeting.txt", "hello\n"));
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "six.py", SIX_LINES));
    runtime_ = app_tests::private_runtime_dir(home_.path());
    app_tests::serve_catalogue_and_title(model_,
                                         R"({"data":[{"id":"test/model","name":"Test Model","context_length":8000,)"
                                         R"("pricing":{"prompt":"0.000001","completion":"0.000002"}}]})",
                                         "Chat work");
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    auto env = app_tests::window_environment(home_.path(), runtime_);
    env.emplace_back("VUDOVOVEVIZ_OPENROUTER_BASE", model_.base_url());
    for (const auto& extra : extra_env_) env.push_back(extra);
    return env;
  }

  std::optional<WebDriverSession> open_window() {
    auto window = app_tests::open_ready_window(environment());
    if (window) shown_ = &*window;
    return window;
  }

  std::string describe_page() {
    return app_tests::describe_window(
        shown_, artefacts_,
        "const turn = [...document.querySelectorAll('.turn')].pop();"
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\nlast turn: ' + (turn ? turn.outerHTML : '(none)');");
  }

  void shot(WebDriverSession& window, const std::string& name) { app_tests::save_shot(window, artefacts_, name); }

  // Settings for the fake server as an OpenAI-compatible endpoint, then the
  // fixture workspace opened by path.
  ::testing::AssertionResult set_up_chat(WebDriverSession& window) {
    SOFT_STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
    SOFT_STEP(window.click("#provider-compatible"));
    SOFT_STEP(window.type("#endpoint", model_.endpoint()));
    SOFT_STEP(window.type("#model", "test/model"));
    SOFT_STEP(window.click("#save-settings"));
    return open_workspace(window);
  }

  ::testing::AssertionResult open_workspace(WebDriverSession& window) {
    SOFT_STEP(window.click("#open-chat"));
    SOFT_STEP(window.type("#folder-path", workspace_.string()));
    SOFT_STEP(window.click("#open-path"));
    SOFT_STEP(window.wait_for("the desk chat",
                              "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                              " !!document.getElementById('send');"));
    return ::testing::AssertionSuccess();
  }

  support::TempDir home_{"vv-chat-e2e"};
  FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
  WebDriverSession* shown_ = nullptr;
};


// A search, a read (of a file and a missing one), a terminal command, an
// overwrite that asks first, and a failing edit: each card shows what came
// of it, in the running window and again from the history after a restart.
TEST_F(FrontendChatGui, ToolCardsShowTheirResultsLiveAndAfterARestart) {
  const Json found = Json::array({"src/greeting.txt"});
  // By tool name: status, files, output, diff, why.
  auto check_cards = [&](Json cards) {
    EXPECT_EQ(cards["workspace_query"]["files"], found) << cards.dump(1);
    EXPECT_EQ(cards["workspace_read_files"]["files"], found) << cards.dump(1);
    EXPECT_EQ(cards["workspace_read_files"]["missing"], Json::array({"Not found: src/missing.txt"})) << cards.dump(1);
    EXPECT_EQ(cards["terminal_run"]["command"], "$ echo hi-from-the-terminal") << cards.dump(1);
    EXPECT_EQ(cards["terminal_run"]["output"], "hi-from-the-terminal") << cards.dump(1);
    // The edit card shows the file's diff on disk, live and from the history alike.
    const Json overwrite = Json::array({"-import os", "-import sys", "-", "-def main():", "-    print(os.getcwd())",
                                        "-main()", "+print(1)"});
    EXPECT_EQ(cards["files_create_new"]["diff"], overwrite) << cards.dump(1);
    EXPECT_EQ(cards["files_make_edits"]["status"], "error") << cards.dump(1);
    EXPECT_EQ(cards["files_make_edits"]["why"],
              "files.make_edits on /src/greeting.txt requires a non-empty exact_text_to_replace.")
        << cards.dump(1);
  };
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    ASSERT_TRUE(set_up_chat(window));

    model_.push(tool_call("call_q", "workspace_query", Json{{"query", "greeting"}}));
    model_.push(tool_call("call_r", "workspace_read_files",
                          Json{{"paths", Json::array({"src/greeting.txt", "src/missing.txt"})}}));
    model_.push(tool_call("call_t", "terminal_run", Json{{"command", "echo hi-from-the-terminal"}}));
    model_.push(tool_call("call_e", "files_create_new", Json{{"path", "src/six.py"}, {"content", "print(1)"}}));
    model_.push(tool_call("call_f", "files_make_edits",
                          Json{{"path", "src/greeting.txt"},
                               {"edits", Json::array({Json{{"old_text", "absent"}, {"new_text", "x"}}})}}));
    model_.push(speech("Done."));
    STEP(window.type("#composer", std::string("Look around and tidy up") + ENTER));

    // The overwrite asks first, showing the six lines it removes with their numbers.
    auto approval = window.wait_for(
        "the approval's diff",
        "const lines = [...document.querySelectorAll('.request-card.approval .diff-line')];"
        "return lines.length ? lines.map(e => [...e.children].map(c => c.textContent).join('|')) : null;",
        std::chrono::seconds(30));
    ASSERT_TRUE(approval) << approval.error() << describe_page();
    const Json numbered = Json::array({"1||-|import os", "2||-|import sys", "3||-|", "4||-|def main():",
                                       "5||-|    print(os.getcwd())", "6||-|main()", "|1|+|print(1)"});
    EXPECT_EQ(*approval, numbered);
    shot(window, "01-approval-diff-with-removed-lines");
    STEP(window.click(".request-card.approval .approve"));
    STEP(window.wait_for("the second approval", "return !!document.querySelector('.request-card.approval');"));
    STEP(window.click(".request-card.approval .approve"));
    auto ended = window.wait_for("the turn", LAST_TURN_ENDED, std::chrono::seconds(40));
    ASSERT_TRUE(ended) << ended.error() << describe_page();
    EXPECT_EQ(*ended, "complete");
    EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "six.py").value_or("<missing>"), "print(1)");
    auto cards = window.script(CARDS_SHOWN);
    ASSERT_TRUE(cards) << cards.error();
    check_cards(*cards);
    shot(window, "02-tool-cards-live");
    shown_ = nullptr;
    window.stop();
  }
  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  auto cards = again.wait_for("the stored cards",
                              "return document.querySelectorAll('.tool-card').length >= 5 ? (() => {" +
                                  std::string(CARDS_SHOWN) + "})() : null;");
  ASSERT_TRUE(cards) << cards.error() << describe_page();
  check_cards(*cards);
  shot(again, "03-tool-cards-after-restart");
}

// What the read card of the page shows: title, state, detail line, the
// files it read and, row by row, the ones it left out.
const char* READ_CARD_SHOWN = R"JS(
const card = [...document.querySelectorAll('.tool-card[data-tool-name="workspace_read_files"]')].pop();
if (!card || card.dataset.status === 'running') return null;
return {
  title: card.querySelector('.tool-title')?.textContent ?? '',
  status: card.dataset.status,
  detail: card.querySelector('.tool-detail')?.textContent ?? '',
  files: [...card.querySelectorAll('.tool-files li .tool-file-path')].map(e => e.textContent.trim()),
  left_out: [...card.querySelectorAll('.tool-missing li')].map(e => e.textContent.trim()),
};
)JS";

// One read of a file, a file too large to load, a file the program may not
// open and a named pipe: the card says of each what the model was told, live
// and after a restart. The unreadable file needs a program that cannot read
// it: as root, the test runs again in a child that gives up root's reading
// of every file.
TEST_F(FrontendChatGui, AReadCardNamesEachFileItCouldNotShowTheModel) {
  const std::string self = "FrontendChatGui.AReadCardNamesEachFileItCouldNotShowTheModel";
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged(self, std::chrono::seconds(240));
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could run the window without reading every file";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  std::ofstream(workspace_ / "parson.h", std::ios::binary) << "int parse(void);\n";
  std::ofstream(workspace_ / "notes3m.txt", std::ios::binary) << std::string(3'000'000, 'n');
  std::ofstream(workspace_ / "dump.sql", std::ios::binary) << "secret rows\n";
  fs::permissions(workspace_ / "dump.sql", fs::perms::none);
  ASSERT_EQ(::mkfifo((workspace_ / "events.pipe").c_str(), 0600), 0);
  const Json expected{
      {"title", "Inspected"},
      {"status", "done"},
      {"detail", "Read 1 file; 1 too large; 1 denied; 1 path not found."},
      {"files", Json::array({"parson.h"})},
      {"left_out", Json::array({"Too large (2.9 MiB): notes3m.txt", "Denied: dump.sql", "Not found: events.pipe"})},
  };
  {
    auto opened = open_window();
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    ASSERT_TRUE(set_up_chat(window));
    model_.push(tool_call("call_r", "workspace_read_files",
                          Json{{"paths", Json::array({"parson.h", "notes3m.txt", "dump.sql", "events.pipe"})}}));
    model_.push(speech("Read what I could."));
    STEP(window.type("#composer", std::string("Read the header, the notes, the dump and the pipe") + ENTER));
    auto ended = window.wait_for("the turn", LAST_TURN_ENDED, std::chrono::seconds(40));
    ASSERT_TRUE(ended) << ended.error() << describe_page();
    auto card = window.wait_for("the read card", READ_CARD_SHOWN);
    ASSERT_TRUE(card) << card.error() << describe_page();
    EXPECT_EQ(*card, expected) << card->dump(1);
    shot(window, "01-read-card-names-what-it-left-out");
    shown_ = nullptr;
    window.stop();
  }
  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  auto stored = reopened->wait_for("the stored read card", READ_CARD_SHOWN, std::chrono::seconds(30));
  ASSERT_TRUE(stored) << stored.error() << describe_page();
  EXPECT_EQ(*stored, expected) << stored->dump(1);
  shot(*reopened, "02-read-card-after-restart");
}

// What the last turn shows once its seal is in (the notice of how it
// stopped): each card's title and state, its words and its notices.
const char* LAST_TURN_SHOWN = R"JS(
const turn = [...document.querySelectorAll('.turn')].pop();
if (!turn || turn.dataset.status === 'running' || !turn.querySelector('.turn-notice')) return null;
return {
  status: turn.dataset.status,
  cards: [...turn.querySelectorAll('.tool-card')].map(c => ({
    name: c.dataset.toolName, status: c.dataset.status, title: c.querySelector('.tool-title')?.textContent ?? '',
    output: c.querySelector('.tool-output')?.textContent ?? '',
    exit: c.querySelector('.tool-command .exit')?.textContent ?? ''})),
  text: turn.textContent,
  notices: [...turn.querySelectorAll('.turn-notice')].map(n => n.textContent),
};
)JS";

// Stop while a long command runs, and while an overwrite waits at its
// approval card: the cards close under their stopped titles (they stayed
// "Terminal" and "Applying changes"), the model's words before them stay,
// and so does what the command printed before the stop (it was dropped),
// live and after a restart.
TEST_F(FrontendChatGui, AStopDuringAToolCallClosesItsCardAsStoppedLiveAndAfterARestart) {
  struct Case {
    const char* name;
    const char* tool;
    Json arguments;
    const char* title;
    const char* output;
  };
  const Case cases[] = {
      {"a long command", "terminal_run", Json{{"command", "echo first-half-of-the-tests; touch tests-begun; sleep 30"}},
       "Terminal stopped", "first-half-of-the-tests"},
      {"an overwrite at its approval card", "files_create_new", Json{{"path", "src/six.py"}, {"content", "print(1)"}},
       "Apply stopped", ""},
  };
  auto check = [](const Json& shown, const Case& c) {
    EXPECT_EQ(shown.value("status", ""), "cancelled") << shown.dump(1);
    const Json cards = shown.value("cards", Json::array());
    ASSERT_EQ(cards.size(), 1u) << shown.dump(1);
    EXPECT_EQ(cards[0].value("name", ""), c.tool) << shown.dump(1);
    EXPECT_EQ(cards[0].value("status", ""), "stopped") << shown.dump(1);
    EXPECT_EQ(cards[0].value("title", ""), c.title) << shown.dump(1);
    EXPECT_EQ(cards[0].value("output", ""), c.output) << shown.dump(1);
    // A stop, not a failure of the command: no (red) exit code of our own signal.
    EXPECT_EQ(cards[0].value("exit", ""), "") << shown.dump(1);
    EXPECT_NE(shown.value("text", "").find("Looking into it now."), std::string::npos) << shown.dump(1);
    EXPECT_NE(shown.value("text", "").find("Stopped by you."), std::string::npos) << shown.dump(1);
  };
  auto opened = open_window();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(set_up_chat(*opened));
  int shots = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebDriverSession& window = *opened;
    model_.push(app_tests::tool_call("Looking into it now.", std::string("call_") + c.tool, c.tool, c.arguments,
                                     support::usage_event(100, 10)));
    STEP(window.type("#composer", std::string("Tidy up, ") + c.name + ENTER));
    if (std::string_view(c.tool) == "terminal_run") {
      STEP(window.wait_for("the running command",
                           "return [...document.querySelectorAll('.tool-card')].some(e => e.dataset.toolName =="
                           " 'terminal_run' && e.dataset.status === 'running');",
                           std::chrono::seconds(30)));
      // The command is under way, not just announced: it has printed its
      // line and made its mark.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fs::exists(workspace_ / "tests-begun") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(fs::exists(workspace_ / "tests-begun")) << describe_page();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      STEP(window.wait_for("the approval", "return !!document.querySelector('.request-card.approval');",
                           std::chrono::seconds(30)));
    }
    STEP(window.click("#stop-turn"));
    auto shown = window.wait_for("the stopped turn", LAST_TURN_SHOWN, std::chrono::seconds(30));
    ASSERT_TRUE(shown) << shown.error() << describe_page();
    check(*shown, c);
    shot(window, "0" + std::to_string(++shots) + "-stopped-" + c.tool);
  }
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "six.py").value_or("<missing>"), SIX_LINES);
  shown_ = nullptr;
  opened->stop();

  auto reopened = open_window();
  ASSERT_TRUE(reopened);
  auto stored = reopened->wait_for(
      "the stored turns",
      "const turns = [...document.querySelectorAll('.turn')];"
      "return turns.length >= 2 ? turns.slice(-2).map(t => ({status: t.dataset.status,"
      " cards: [...t.querySelectorAll('.tool-card')].map(c => ({name: c.dataset.toolName, status: c.dataset.status,"
      " title: c.querySelector('.tool-title')?.textContent ?? '',"
      " output: c.querySelector('.tool-output')?.textContent ?? '',"
      " exit: c.querySelector('.tool-command .exit')?.textContent ?? ''})), text: t.textContent})) : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(stored) << stored.error() << describe_page();
  ASSERT_EQ(stored->size(), 2u);
  check((*stored)[0], cases[0]);
  check((*stored)[1], cases[1]);
  shot(*reopened, "03-stopped-cards-after-restart");
}

// Closing the window while a long command runs, as a person closes it with
// its title bar, and then while an overwrite waits at its approval card: the
// next start shows each turn kept with its card under its stopped title,
// what the command printed, and that the program was closed; the command's
// card shows no exit code (it showed a red "exit 143", our own SIGTERM's).
TEST_F(FrontendChatGui, ClosingTheWindowDuringAToolCallKeepsTheRound) {
  struct Case {
    const char* ask;
    const char* tool;
    Json arguments;
    const char* title;
    const char* output;
  };
  const Case cases[] = {
      {"Run the tests", "terminal_run", Json{{"command", "echo tests-$((40 + 2)); touch tests-begun; sleep 30"}},
       "Terminal stopped", "tests-42"},
      {"Rewrite six.py", "files_create_new", Json{{"path", "src/six.py"}, {"content", "print(1)"}}, "Apply stopped", ""},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto opened = app_tests::open_ready_window(environment(), "1024x640");
    ASSERT_TRUE(opened);
    shown_ = &*opened;
    if (first) ASSERT_TRUE(set_up_chat(*opened));
    first = false;
    STEP(opened->wait_for("the chat", "return !!document.getElementById('composer') &&"
                                      " document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    model_.push(app_tests::tool_call("On it.", std::string("call_") + c.tool, c.tool, c.arguments,
                                     support::usage_event(100, 10)));
    STEP(opened->type("#composer", std::string(c.ask) + ENTER));
    if (std::string_view(c.tool) == "terminal_run") {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fs::exists(workspace_ / "tests-begun") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(fs::exists(workspace_ / "tests-begun")) << describe_page();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      STEP(opened->wait_for("the approval", "return !!document.querySelector('.request-card.approval');",
                            std::chrono::seconds(30)));
    }
    shown_ = nullptr;
    STEP(app_tests::close_window_of(home_.path(), std::chrono::seconds(30)));
    opened->stop();
  }
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "six.py").value_or("<missing>"), SIX_LINES);

  auto reopened = app_tests::open_ready_window(environment(), "1440x900");
  ASSERT_TRUE(reopened);
  shown_ = &*reopened;
  auto stored = reopened->wait_for(
      "the kept turns",
      "const turns = [...document.querySelectorAll('.turn')];"
      "return turns.length >= 2 ? turns.slice(-2).map(t => ({status: t.dataset.status,"
      " cards: [...t.querySelectorAll('.tool-card')].map(c => ({name: c.dataset.toolName, status: c.dataset.status,"
      " title: c.querySelector('.tool-title')?.textContent ?? '',"
      " output: c.querySelector('.tool-output')?.textContent ?? '',"
      " exit: c.querySelector('.tool-command .exit')?.textContent ?? ''})),"
      " notices: [...t.querySelectorAll('.turn-notice')].map(n => n.textContent), text: t.textContent})) : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(stored) << stored.error() << describe_page();
  shot(*reopened, "01-kept-after-the-window-closed");
  ASSERT_EQ(stored->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    const Json& turn = (*stored)[i];
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(turn.value("status", ""), "cancelled") << turn.dump(1);
    EXPECT_NE(turn.value("text", "").find("On it."), std::string::npos) << turn.dump(1);
    EXPECT_EQ(turn.value("notices", Json::array()), Json::array({"Stopped because the program was closed."}))
        << turn.dump(1);
    const Json cards = turn.value("cards", Json::array());
    ASSERT_EQ(cards.size(), 1u) << turn.dump(1);
    EXPECT_EQ(cards[0].value("name", ""), c.tool) << turn.dump(1);
    EXPECT_EQ(cards[0].value("status", ""), "stopped") << turn.dump(1);
    EXPECT_EQ(cards[0].value("title", ""), c.title) << turn.dump(1);
    EXPECT_EQ(cards[0].value("output", ""), c.output) << turn.dump(1);
    // The program's way out ended the command: a stop, not "exit 143".
    EXPECT_EQ(cards[0].value("exit", ""), "") << turn.dump(1);
  }
}

// What the last turn's failure shows, once it has ended: its sentence, its folded detail and
// its buttons.
const char* LAST_ERROR_SHOWN = R"JS(
const turn = [...document.querySelectorAll('.turn')].pop();
const error = turn && turn.dataset.status !== 'running' ? turn.querySelector('.turn-error') : null;
return error ? {
  sentence: error.querySelector('.error-sentence').textContent,
  detail: error.querySelector('.error-detail pre')?.textContent ?? '',
  folded: !error.querySelector('.error-detail')?.open,
  settings: !!error.querySelector('.open-settings'),
  retry: !!error.querySelector('.retry'),
} : null;
)JS";

// The first start, from an empty home: the first screen says what the
// program needs, a sentence under each field, the optional tools with what
// each sends or does and the analytics choice; the connection is tried
// before saving; then a folder and a first answer.
TEST_F(FrontendChatGui, TheFirstStartSaysWhatItNeedsAndReachesAFirstAnswer) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  auto first = window.wait_for(
      "the first screen",
      "const s = document.getElementById('settings'); const intro = document.getElementById('first-start');"
      "return s && intro ? {intro: intro.textContent.replace(/\\s+/g, ' ').trim(),"
      " hints: document.querySelectorAll('#settings form .field-hint').length,"
      " tools: [...document.querySelectorAll('.tool-choice')].map(l => l.querySelector('input').id + ':' +"
      " l.querySelector('input').checked + ':' + (l.querySelector('.field-hint')?.textContent ?? '')),"
      " analytics: document.getElementById('maker-analytics')?.checked ?? null} : null;");
  ASSERT_TRUE(first) << first.error() << describe_page();
  EXPECT_NE((*first)["intro"].get<std::string>().find("needs a model to talk to"), std::string::npos) << first->dump();
  EXPECT_GE((*first)["hints"].get<int>(), 6) << first->dump();
  ASSERT_EQ((*first)["tools"].size(), 3u) << first->dump();
  for (const auto& tool : (*first)["tools"]) {
    EXPECT_GT(tool.get<std::string>().size(), 30u) << "a tool without its line: " << tool.dump();
  }
  EXPECT_EQ((*first)["analytics"], true) << "the analytics choice is shown with its default";
  shot(window, "01-first-start");

  STEP(window.click("#provider-compatible"));
  STEP(window.type("#endpoint", model_.endpoint()));
  STEP(window.click("#try-connection"));
  auto tried = window.wait_for("the connection tried",
                               "return document.getElementById('connection-result')?.textContent ?? null;");
  ASSERT_TRUE(tried) << tried.error() << describe_page();
  EXPECT_EQ(*tried, "Connected: the provider lists 1 model.");
  STEP(window.click("[data-model=\"test/model\"]"));
  shot(window, "02-connection-tried");
  STEP(window.click("#save-settings"));
  ASSERT_TRUE(open_workspace(window));
  model_.push(speech("Hello, first answer."));
  STEP(window.type("#composer", std::string("Hello there") + ENTER));
  auto answered = window.wait_for("the first answer", LAST_TURN_ENDED, std::chrono::seconds(30));
  ASSERT_TRUE(answered) << answered.error() << describe_page();
  EXPECT_EQ(*answered, "complete");
  // Once chosen, the screen no longer greets a first start.
  STEP(window.click("#open-settings"));
  auto again = window.wait_for("settings again", "return document.getElementById('settings') ? !document.getElementById('first-start') : null;");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, true);
  shot(window, "03-first-answer");
}

// A new user sends a message before choosing a model, is sent to Settings,
// loads OpenRouter's catalogue (from 127.0.0.1), and retries; then an
// endpoint that does not answer reads as a sentence too.
TEST_F(FrontendChatGui, FailuresSayWhatToDoAndRetryAfterSettings) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  ASSERT_TRUE(open_workspace(window));
  STEP(window.type("#composer", std::string("Hello there") + ENTER));
  auto unset = window.wait_for("the failure", LAST_ERROR_SHOWN);
  ASSERT_TRUE(unset) << unset.error() << describe_page();
  shot(window, "01-no-model-error");
  EXPECT_EQ((*unset)["detail"], "No runnable LLM provider for host chat turn.") << unset->dump();
  EXPECT_NE(unset->value("sentence", std::string()).find("Settings"), std::string::npos) << unset->dump();
  EXPECT_EQ((*unset)["folded"], true) << unset->dump();
  EXPECT_EQ((*unset)["settings"], true) << unset->dump();
  EXPECT_EQ((*unset)["retry"], true) << unset->dump();

  // Settings from the error; OpenRouter's catalogue is asked with the key.
  STEP(window.click(".turn-error .open-settings"));
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  STEP(window.click("#provider-openrouter"));
  STEP(window.type("#api-key", "sk-or-test"));
  STEP(window.click("#load-models"));
  STEP(window.wait_for("OpenRouter's models", "return !!document.querySelector('[data-model=\"test/model\"]');"));
  shot(window, "02-openrouter-catalogue");
  bool asked = false;
  for (const auto& request : model_.requests()) {
    if (request.raw.method == "GET" && request.raw.target == "/api/v1/models" &&
        request.header("Authorization") == std::string("Bearer sk-or-test")) {
      asked = true;
    }
  }
  EXPECT_TRUE(asked) << "OpenRouter's catalogue was not asked";
  STEP(window.click("[data-model=\"test/model\"]"));
  STEP(window.click("#save-settings"));
  STEP(window.wait_for("the chat", "return !!document.querySelector('.turn-error .retry');"));

  // Retry sends the message again, now to OpenRouter.
  model_.push(speech("Hello! The price is shown below.", 0.0042));
  STEP(window.click(".turn-error .retry"));
  auto retried = window.wait_for(
      "the retried turn",
      "const turn = [...document.querySelectorAll('.turn')].pop();"
      "return turn.dataset.status === 'complete' && turn.querySelector('.turn-usage') ?"
      " {user: turn.querySelector('.user-text').textContent, usage: turn.querySelector('.usage-figures').textContent,"
      "  model: document.getElementById('composer-model')?.value} : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(retried) << retried.error() << describe_page();
  EXPECT_EQ(*retried, (Json{{"user", "Hello there"},
                             {"usage", "1.2k tokens (1.2k in, 34 out) · $0.0042"},
                             {"model", "test/model"}}));
  bool chatted = false;
  for (const auto& request : model_.requests()) {
    if (request.streamed() && request.raw.target == "/api/v1/chat/completions") chatted = true;
  }
  EXPECT_TRUE(chatted);
  shot(window, "03-retried-with-usage");

  // An endpoint nobody listens on.
  STEP(window.click("#open-settings"));
  STEP(window.click("#provider-compatible"));
  STEP(window.type("#endpoint", "http://127.0.0.1:1/v1"));
  STEP(window.click("#save-settings"));
  STEP(window.wait_for("the composer", "return !!document.getElementById('send');"));
  STEP(window.type("#composer", std::string("Anyone there?") + ENTER));
  auto unreachable = window.wait_for("the connection failure", LAST_ERROR_SHOWN, std::chrono::seconds(40));
  ASSERT_TRUE(unreachable) << unreachable.error() << describe_page();
  shot(window, "04-unreachable-endpoint");
  EXPECT_EQ(unreachable->value("detail", std::string()).rfind("virelo.provider_connect:", 0), 0u) << unreachable->dump();
  EXPECT_NE(unreachable->value("sentence", std::string()).find("could not be reached"), std::string::npos)
      << unreachable->dump();
  EXPECT_EQ((*unreachable)["settings"], true);
  EXPECT_EQ((*unreachable)["retry"], true);
}

// The desktop prefers dark: the page, its code blocks included, is dark. A
// code block's Copy puts its text on the clipboard, and a paste gives it back.
TEST_F(FrontendChatGui, DarkLookAndCodeCopy) {
  const fs::path gtk = home_.path() / "config" / "gtk-3.0";
  fs::create_directories(gtk);
  std::ofstream(gtk / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  ASSERT_TRUE(set_up_chat(window));
  model_.push(speech("Run this:\n\n```python\ndef greet(name):\n    return \"hi \" + name  # greeting\n```\n"));
  STEP(window.type("#composer", std::string("Show me code") + ENTER));
  STEP(window.wait_for("the answer", LAST_TURN_ENDED, std::chrono::seconds(30)));
  STEP(window.wait_for("the highlighted block", "return !!document.querySelector('.assistant pre code.hljs');"));
  auto look = window.script(
      "const pre = document.querySelector('.assistant pre');"
      "const keyword = pre.querySelector('.hljs-keyword');"
      "const dark = (colour) => { const [r, g, b] = colour.match(/\\d+/g).map(Number); return r + g + b < 200; };"
      "const light = (colour) => { const [r, g, b] = colour.match(/\\d+/g).map(Number); return r + g + b > 450; };"
      "return {look: document.documentElement.dataset.look,"
      " page: dark(getComputedStyle(document.body).backgroundColor),"
      " block: dark(getComputedStyle(pre).backgroundColor),"
      " code: getComputedStyle(pre.querySelector('code')).backgroundColor,"
      " keyword: light(getComputedStyle(keyword).color) || getComputedStyle(keyword).color};");
  ASSERT_TRUE(look) << look.error();
  shot(window, "01-dark-look");
  EXPECT_EQ(*look, (Json{{"look", "dark"}, {"page", true}, {"block", true}, {"code", "rgba(0, 0, 0, 0)"},
                         {"keyword", true}}))
      << look->dump();

  STEP(window.click(".assistant .copy-code"));
  auto copied = window.wait_for("the copy", "return document.querySelector('.assistant .copy-code').dataset.copied;");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, "yes");
  STEP(window.type("#composer", "\xEE\x80\x89v\xEE\x80\x80"));  // Ctrl+V, then release
  auto pasted = window.wait_for("the paste", "return document.getElementById('composer').value;");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, "def greet(name):\n    return \"hi \" + name  # greeting");
  shot(window, "02-code-copied-and-pasted");
}

// One stored turn as the chat loop stores it: the message, a search with its
// result, and a Markdown answer with a code block.
Json stored_turn(const std::string& thread, int index) {
  const std::string id = thread + "-turn-" + std::to_string(index);
  const std::string call = id + "-call";
  return Json{{"id", id},
              {"userMessage", {{"content", "Question number " + std::to_string(index)}}},
              {"startedAt", "2026-12-01T10:00:00.000+00:00"},
              {"completedAt", "2026-12-01T10:00:05.000+00:00"},
              {"model", "test/model"},
              {"tokenUsage", {{"prompt", 1000 + index}, {"completion", 40}, {"total", 1040 + index}, {"cost", 0.001}}},
              {"metadata", {{"status", "turn_complete"}}},
              {"rawEvents",
               Json::array({Json{{"type", "tool_call"}, {"id", call}, {"toolCallId", call}, {"name", "workspace_query"},
                                 {"args", {{"query", "greeting"}}}, {"status", "done"}},
                            Json{{"type", "tool_result"}, {"id", call + ":result"}, {"toolCallId", call},
                                 {"name", "workspace_query"}, {"status", "done"}, {"wireKind", "inspect"},
                                 {"result", "FILE INSPECTED: /src/greeting.txt"},
                                 {"observation", {{"paths", Json::array({"/src/greeting.txt"})}, {"summary", "1 match"}}}},
                            Json{{"type", "message"}, {"role", "assistant"}, {"id", id + ":assistant"},
                                 {"content", "Answer " + std::to_string(index) +
                                                 " with **bold** words and a list:\n\n- one\n- two\n\n```cpp\nint main() "
                                                 "{\n  return " +
                                                 std::to_string(index) + ";\n}\n```\n"}}})}};
}

// Opening a chat of 300 turns costs about what opening one of 30 does: the
// list draws the newest turns and pages the rest. Timed in the window, from
// the click on the chat to its newest turn painted, alternating the two.
TEST_F(FrontendChatGui, LongHistoryOpensAsFastAsAShortOne) {
  // The workspace's history, where the program will look for it.
  const char* saved_cache = std::getenv("XDG_CACHE_HOME");
  const std::string restore = saved_cache ? saved_cache : "";
  setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(workspace_);
  if (saved_cache) setenv("XDG_CACHE_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(database) << database.error();
  const std::vector<std::pair<std::string, int>> chats = {{"thread-short", 30}, {"thread-long", 300}};
  for (const auto& [thread, turns] : chats) {
    for (int i = 0; i < turns; ++i) ASSERT_TRUE(workspace_brain::upsert_turn(*database, thread, stored_turn(thread, i)));
  }

  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  ASSERT_TRUE(set_up_chat(window));
  STEP(window.wait_for("both chats", "return !!document.querySelector('[data-thread-id=\"thread-long\"]') &&"
                                          " !!document.querySelector('[data-thread-id=\"thread-short\"]');"));
  const std::string open_chat = R"JS(
const [thread, lastId] = arguments;
const started = performance.now();
document.querySelector(`[data-thread-id="${thread}"]`).click();
await new Promise((done) => {
  const check = () => {
    const turns = document.querySelectorAll('.turn');
    const last = turns[turns.length - 1];
    if (last && last.dataset.turnId === lastId) requestAnimationFrame(() => done());
    else requestAnimationFrame(check);
  };
  check();
});
const messages = document.querySelector('.messages');
return {ms: performance.now() - started, shown: document.querySelectorAll('.turn').length,
        atBottom: messages.scrollHeight - messages.scrollTop - messages.clientHeight < 80};
)JS";
  // Every timed open starts from a chat of one turn.
  ASSERT_TRUE(workspace_brain::upsert_turn(*database, "thread-one", stored_turn("thread-one", 0)));
  STEP(window.click("#new-chat"));
  STEP(window.wait_for("the third chat", "return !!document.querySelector('[data-thread-id=\"thread-one\"]');"));
  // The new chat is listed before it is opened: a click before that open
  // ends would be followed by the new chat.
  STEP(window.wait_for("the new chat opened",
                       "const open = document.querySelector('.thread-row .item.active')?.dataset.threadId;"
                       " return !!open && !['thread-one', 'thread-short', 'thread-long'].includes(open);"));
  std::vector<double> short_ms;
  std::vector<double> long_ms;
  Json shown;
  // WebKit's driver now and then cannot read back an awaited script's value
  // under load; that open is timed once more from the one-turn chat.
  const auto timed_open = [&](const std::string& thread, int turns) -> platform::Result<Json> {
    for (int attempt = 0;; ++attempt) {
      VV_TRY(window.click("[data-thread-id=\"thread-one\"]"));
      VV_TRY(window.wait_for("the one-turn chat", "const turns = document.querySelectorAll('.turn');"
                                                    " return turns.length === 1 && turns[0].dataset.turnId === 'thread-one-turn-0';"));
      auto timed = window.script(open_chat, Json::array({thread, thread + "-turn-" + std::to_string(turns - 1)}));
      if (timed || attempt == 2 || timed.error().find("Could not parse script result") == std::string::npos) return timed;
    }
  };
  for (int round = 0; round < 7; ++round) {
    for (const auto& [thread, turns] : chats) {
      auto timed = timed_open(thread, turns);
      ASSERT_TRUE(timed) << timed.error() << describe_page();
      // The newest message is in view when a chat opens.
      EXPECT_EQ((*timed)["atBottom"], true) << thread << " " << timed->dump();
      shown[thread] = (*timed)["shown"];
      if (round == 0) continue;  // the first round warms the caches
      (turns == 300 ? long_ms : short_ms).push_back((*timed)["ms"].get<double>());
    }
  }
  shot(window, "01-long-chat-open");
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  // Both the plain ratio of the open times and the ratio per turn drawn.
  const double ratio = median(long_ms) / median(short_ms);
  const double per_turn_ratio =
      (median(long_ms) / shown["thread-long"].get<double>()) / (median(short_ms) / shown["thread-short"].get<double>());
  std::string load = platform::fs::read_file("/proc/loadavg").value_or("?");
  while (!load.empty() && load.back() == '\n') load.pop_back();
  const Json report = {{"short_ms_median", median(short_ms)}, {"long_ms_median", median(long_ms)},
                       {"shown", shown}, {"ratio", ratio}, {"ratio_per_turn_shown", per_turn_ratio}, {"loadavg", load},
                       {"short_ms", short_ms}, {"long_ms", long_ms}};
  std::ofstream(artefacts_ / "timing.json") << report.dump(1) << '\n';
  std::cout << "[ timing   ] " << report.dump() << '\n';
  EXPECT_EQ(shown["thread-short"], 30);
  EXPECT_EQ(shown["thread-long"], 30);
  EXPECT_LT(ratio, 1.5) << report.dump(1);

  // The older turns come a page at a time.
  STEP(window.click("#show-earlier"));
  auto more = window.wait_for("a page more", "return document.querySelectorAll('.turn').length === 60;");
  EXPECT_TRUE(more) << more.error();
}

#undef SOFT_STEP

// On OpenRouter with the user's own key the assistant draws on the
// whiteboard: the scene service on 127.0.0.1 gets the plan and the key, and
// the card shows each scene with the picture drawn for it. A skill it loads
// shows as that skill, with what was loaded.
TEST_F(FrontendChatGui, WhiteboardAndSkillCardsShowWhatCameBack) {
  constexpr const char* PIXEL =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
  const std::string reply = Json{{"ok", true},
                                 {"sceneScript", {{"scenes", {{{"image", PIXEL}}, {{"image", PIXEL}, {"caption", "Pull"}}}}}},
                                 {"sceneCount", 2}}
                                .dump();
  support::LoopbackHttpServer scenes([&reply](const support::RecordedRequest&, support::ResponseWriter& writer) {
    writer.respond(200, reply, {{"Content-Type", "application/json"}});
  });
  extra_env_.emplace_back("VUDOVOVEVIZ_SCENE_BASE", scenes.url(""));
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  STEP(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  STEP(window.click("#provider-openrouter"));
  STEP(window.type("#api-key", "sk-or-board"));
  STEP(window.click("#load-models"));
  STEP(window.wait_for("OpenRouter's models", "return !!document.querySelector('[data-model=\"test/model\"]');"));
  STEP(window.click("[data-model=\"test/model\"]"));
  STEP(window.click("#save-settings"));
  ASSERT_TRUE(open_workspace(window));

  const Json plan{{"title", "Job queue"},
                  {"scenes", {{{"scene", "Producer pushes jobs"}, {"heroCaption", "Push"}}, {{"scene", "Workers pull them"}}}}};
  model_.push(tool_call("call_wb", "user_explain_with_whiteboard", plan));
  model_.push(speech("See the whiteboard."));
  STEP(window.type("#composer", std::string("Explain the queue") + ENTER));
  auto drawn = window.wait_for("the drawn turn", LAST_TURN_ENDED, std::chrono::seconds(30));
  ASSERT_TRUE(drawn) << drawn.error() << describe_page();
  EXPECT_EQ(*drawn, "complete");
  auto board = window.script(
      "const card = document.querySelector('.tool-card[data-tool-name=\"user_explain_with_whiteboard\"]');"
      "return card && {status: card.dataset.status, open: card.open,"
      " title: card.querySelector('.whiteboard-title')?.textContent,"
      " count: card.querySelector('.whiteboard-count')?.textContent,"
      " scenes: [...card.querySelectorAll('.whiteboard-scene')].map(s => ({"
      "   text: s.querySelector('.whiteboard-scene-text').textContent,"
      "   caption: s.querySelector('figcaption')?.textContent ?? '',"
      "   drawn: !!s.querySelector('img') && s.querySelector('img').naturalWidth > 0}))};");
  ASSERT_TRUE(board) << board.error();
  shot(window, "01-whiteboard-card");
  EXPECT_EQ(*board, (Json{{"status", "done"},
                          {"open", true},
                          {"title", "Job queue"},
                          {"count", "2 scenes"},
                          {"scenes",
                           {{{"text", "Scene 1 Producer pushes jobs"}, {"caption", "Push"}, {"drawn", true}},
                            {{"text", "Scene 2 Workers pull them"}, {"caption", "Pull"}, {"drawn", true}}}}}))
      << board->dump();
  const auto posted = scenes.requests();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(Json::parse(posted[0].body)["openRouterKey"], "sk-or-board");
  auto leaked = window.script("return document.documentElement.outerHTML.includes('sk-or-board');");
  ASSERT_TRUE(leaked) << leaked.error();
  EXPECT_EQ(*leaked, false) << "the key is on the page";

  model_.push(tool_call("call_skill", "skill_use", Json{{"skill", "design"}}));
  model_.push(speech("Loaded the design skill."));
  STEP(window.type("#composer", std::string("Use the design skill") + ENTER));
  auto loaded = window.wait_for("the skill turn",
                                "const turn = [...document.querySelectorAll('.turn')].pop();"
                                "return turn.dataset.status === 'complete' ? turn.dataset.status : null;",
                                std::chrono::seconds(30));
  ASSERT_TRUE(loaded) << loaded.error() << describe_page();
  auto skill = window.script(
      "const turn = [...document.querySelectorAll('.turn')].pop();"
      "const card = turn.querySelector('.tool-card[data-tool-name=\"skill_use\"]');"
      "return card && {status: card.dataset.status, name: card.querySelector('.skill-name code')?.textContent,"
      " body: (card.querySelector('.skill-body pre')?.textContent ?? '').length > 0};");
  ASSERT_TRUE(skill) << skill.error();
  shot(window, "02-skill-card");
  EXPECT_EQ(*skill, (Json{{"status", "done"}, {"name", "design"}, {"body", true}})) << skill->dump();
}

}  // namespace chat_gui
