// The window handing paths to the desktop and taking them back, driven by
// WebKitWebDriver under Xvfb: a file opened from the tree and a path on a
// card go to the editor, the file manager and a terminal (stub programs on
// PATH that write down how they were started); files a page copies as a
// uri-list onto the desktop clipboard are attached by "Attach copied
// paths"; and one research call is stopped from its card while the turn
// goes on to its answer, told as the person's stop. Screenshots go to
// test-artefacts/desktop-paths/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fs/fs.hpp"
#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace desktop_paths_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

class DesktopPathsGui : public app_tests::GreetingWindowTest {
 protected:
  DesktopPathsGui() : GreetingWindowTest("vv-desktop-paths", "desktop-paths") {}

  void SetUp() override {
    // A research whose first side call never answers: only a stop ends it.
    // Before the fixture's rules, which answer other side calls with a title.
    model_.on(FakeModelServer::forced_tool("workspace_research_hunt"), FakeModelServer::Reply::chunks({}).then_hang());
    GreetingWindowTest::SetUp();
    if (IsSkipped()) return;
    stubs_ = home_.path() / "stubs";
    logs_ = home_.path() / "stub-logs";
    fs::create_directories(stubs_);
    fs::create_directories(logs_);
    // The first editor the program looks for, the file manager's bus call
    // and the person's terminal: each notes its arguments (the terminal its
    // folder) and ends.
    stub("cursor", "printf '%s\\n' \"$@\"");
    stub("dbus-send", "printf '%s\\n' \"$@\"");
    stub("vv-terminal", "pwd");
  }

  void stub(const std::string& name, const std::string& body) {
    const fs::path log = logs_ / name;
    const fs::path script = stubs_ / name;
    ASSERT_TRUE(platform::fs::write_file_atomic(
        script, "#!/bin/sh\n" + body + " > " + log.string() + ".part && mv " + log.string() + ".part " + log.string() + "\n"));
    fs::permissions(script, fs::perms::owner_all);
  }

  app_tests::WindowEnv stub_environment() const {
    auto env = environment();
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", stubs_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.emplace_back("TERMINAL", "vv-terminal");
    return env;
  }

  // What a stub wrote, once it has run.
  platform::Result<std::string> stub_log(const std::string& name) {
    const fs::path log = logs_ / name;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         std::chrono::steady_clock::now() < until;) {
      if (fs::exists(log)) {
        auto text = platform::fs::read_file(log);
        fs::remove(log);
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return platform::fail(name + " was never started");
  }

  platform::Result<void> open_workspace(WebDriverSession& window) {
    VV_TRY(app_tests::choose_test_model(window, model_.endpoint(), "sk-desktop"));
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    (void)VV_TRY(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    return {};
  }

  fs::path stubs_;
  fs::path logs_;
};

TEST_F(DesktopPathsGui, TheTreeAndACardHandAFileToTheDesktopsPrograms) {
  auto opened = app_tests::open_ready_window(stub_environment());
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_workspace(window));
  const std::string file = (workspace_ / "src" / "greeting.txt").string();
  struct Case {
    const char* button;
    const char* program;
    std::string started_with;
  };
  const Case cases[] = {
      {".open-in-editor", "cursor", file + "\n"},
      {".reveal-in-file-manager", "dbus-send", ""},
      {".open-terminal-here", "vv-terminal", (workspace_ / "src").string() + "\n"},
  };
  auto check = [&](const std::string& where) {
    for (const Case& c : cases) {
      SCOPED_TRACE(where + " " + c.button);
      STEP(window.click(where + " " + c.button));
      auto log = stub_log(c.program);
      ASSERT_TRUE(log) << log.error() << describe_page();
      if (std::string(c.program) == "dbus-send") {
        EXPECT_NE(log->find("org.freedesktop.FileManager1.ShowItems\narray:string:file://" + file + "\n"),
                  std::string::npos)
            << *log;
      } else {
        EXPECT_EQ(*log, c.started_with);
      }
    }
  };

  // From the tree: the file opened there.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the tree", "return !!document.querySelector('#file-tree [data-path=\"/src\"]');"));
  STEP(window.click("#file-tree .tree-row[data-path=\"/src\"]"));
  // A folder's rows arrive from the disk after it opens.
  STEP(window.wait_for("the folder's rows",
                       "return !!document.querySelector('#file-tree .tree-row[data-path=\"/src/greeting.txt\"]');"));
  STEP(window.click("#file-tree .tree-row[data-path=\"/src/greeting.txt\"]"));
  STEP(window.wait_for("the file viewer", "return !!document.querySelector('#file-viewer code');"));
  check("#file-viewer");
  shot(window, "01-from-the-tree");

  // From a card: the file a read listed.
  model_.push(app_tests::tool_call("call_read", "workspace_read_files", Json{{"paths", Json::array({"src/greeting.txt"})}}));
  model_.push(app_tests::speech("Read it."));
  STEP(window.type("#composer", std::string("Read the greeting") + ENTER));
  STEP(window.wait_for("the read card", "return !!document.querySelector('.tool-card[data-status=\"done\"] .tool-files .path-actions');"));
  check(".tool-card[data-tool-name=\"workspace_read_files\"] .tool-files");
  shot(window, "02-from-a-card");
}

// A file of a folder attached to the chat is named on its card by that
// folder's name, not as a path under the workspace, and its buttons open the
// file where it is.
TEST_F(DesktopPathsGui, ACardNamesAnAttachedFolderFileAsThePersonKnowsIt) {
  const fs::path notes = home_.path() / "elsewhere" / "notes";
  fs::create_directories(notes);
  const std::string readme = (notes / "readme.txt").string();
  ASSERT_TRUE(platform::fs::write_file_atomic(readme, "notes\n"));
  for (const char* screen : {"1024x640", "1400x900"}) {
    SCOPED_TRACE(screen);
    auto opened = app_tests::open_ready_window(stub_environment(), screen);
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    if (std::string(screen) == "1024x640") {
      STEP(open_workspace(window));
      STEP(window.wait_for("the chat's folders", "return !!document.getElementById('chat-folders');"));
      STEP(window.script("document.getElementById('chat-folders').open = true; return true;"));
      STEP(window.type("#attach-folder-path", notes.string()));
      STEP(window.click("#attach-folder"));
      STEP(window.wait_for("the attached folder",
                           "return document.querySelectorAll('#chat-folders .chat-folder').length === 2;"));
      model_.push(app_tests::tool_call("call_notes", "workspace_read_files", Json{{"paths", Json::array({readme})}}));
      model_.push(app_tests::speech("Read the notes."));
      STEP(window.type("#composer", std::string("Read my notes") + ENTER));
    }
    // The second window opens the same chat after a restart: the stored card
    // names the file the same way once the chat's folders are read.
    auto shown = window.wait_for(
        "the read card's path",
        "const p = document.querySelector('.tool-card[data-tool-name=\"workspace_read_files\"][data-status=\"done\"] "
        ".tool-file-path'); return p && p.textContent === 'notes (attached)/readme.txt' ? p.textContent : null;");
    ASSERT_TRUE(shown) << shown.error() << describe_page();
    shot(window, std::string("05-attached-folder-card-") + screen);
    STEP(window.click(".tool-card[data-tool-name=\"workspace_read_files\"] .tool-files .open-in-editor"));
    auto log = stub_log("cursor");
    ASSERT_TRUE(log) << log.error() << describe_page();
    EXPECT_EQ(*log, readme + "\n");
    STEP(window.click(".tool-card[data-tool-name=\"workspace_read_files\"] .tool-files .open-terminal-here"));
    auto terminal = stub_log("vv-terminal");
    ASSERT_TRUE(terminal) << terminal.error();
    EXPECT_EQ(*terminal, notes.string() + "\n");
    shown_ = nullptr;
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }
}

TEST_F(DesktopPathsGui, FilesCopiedOntoTheClipboardAreAttached) {
  auto opened = app_tests::open_ready_window(stub_environment());
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_workspace(window));
  const std::string spaced = (workspace_ / "src" / "two words.txt").string();
  ASSERT_TRUE(platform::fs::write_file_atomic(spaced, "x\n"));
  const std::string greeting = (workspace_ / "src" / "greeting.txt").string();
  // What a file manager's "Copy" leaves: a uri-list (percent-encoded, with a
  // comment and an address that is no file) on the desktop clipboard, put
  // there by the page itself from a click, as a page may write the
  // clipboard only from a person's gesture.
  const std::string list = "# copied\r\nfile://" + greeting + "\r\nfile://" + (workspace_ / "src").string() +
                           "/two%20words.txt\r\nhttps://example.com/\r\n";
  STEP(window.script(
      "const b = document.createElement('button'); b.id = 'copy-files'; b.textContent = 'copy';"
      "b.onclick = () => { window.copyOutcome = 'pending';"
      " navigator.clipboard.write([new ClipboardItem({'text/uri-list': new Blob([" +
      app_tests::js(list) +
      "], {type: 'text/uri-list'})})]).then(() => window.copyOutcome = 'copied', (e) => window.copyOutcome = String(e)); };"
      "document.body.appendChild(b); return true;"));
  STEP(window.click("#copy-files"));
  auto copied = window.wait_for("the copy", "return window.copyOutcome !== 'pending' ? window.copyOutcome : null;");
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_EQ(*copied, "copied");
  STEP(window.script("document.getElementById('copy-files').remove(); return true;"));
  STEP(window.click("#attach-paths"));
  auto attached = window.wait_for(
      "the attached paths",
      "const rows = [...document.querySelectorAll('.attachments li')].map(li => li.firstChild.textContent);"
      "return rows.length ? rows : null;");
  ASSERT_TRUE(attached) << attached.error() << describe_page();
  shot(window, "03-attached");
  EXPECT_EQ(*attached, Json::array({greeting, spaced}));
}

TEST_F(DesktopPathsGui, StoppingOneResearchLetsTheTurnAnswer) {
  auto opened = app_tests::open_ready_window(stub_environment());
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_workspace(window));
  model_.push(app_tests::tool_call("call_research", "research_codebase", Json{{"question", "Where is the greeting?"}}));
  model_.push(app_tests::speech("Stopped looking; the greeting is in src."));
  STEP(window.type("#composer", std::string("Find the greeting") + ENTER));
  STEP(window.wait_for("the running research's stop",
                       "return !!document.querySelector('.tool-card[data-tool-name=\"research_codebase\"][data-status=\"running\"] .tool-stop');"));
  shot(window, "04-research-running");
  const auto stopped_at = std::chrono::steady_clock::now();
  STEP(window.click(".tool-card[data-tool-name=\"research_codebase\"] .tool-stop"));
  auto ended = window.wait_for("the turn", app_tests::last_turn_ended(), std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  // The research side call would hang for good: the stop ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(20));
  EXPECT_EQ(*ended, "complete");
  auto shown = window.script(
      "const card = document.querySelector('.tool-card[data-tool-name=\"research_codebase\"]');"
      "const said = [...document.querySelectorAll('.turn .assistant')].pop();"
      "return {status: card.dataset.status, title: card.querySelector('.tool-title').textContent,"
      " shown: card.querySelector('.tool-status').textContent,"
      " stop: !!card.querySelector('.tool-stop'), said: said?.textContent ?? ''};");
  ASSERT_TRUE(shown) << shown.error();
  shot(window, "05-research-stopped");
  // The stop is the call's own result: the card ends as stopped, by the person.
  EXPECT_EQ((*shown)["status"], "stopped") << shown->dump();
  EXPECT_EQ((*shown)["shown"], "stopped by you") << shown->dump();
  EXPECT_EQ((*shown)["title"], "Research stopped") << shown->dump();
  EXPECT_EQ((*shown)["stop"], false) << shown->dump();
  EXPECT_NE((*shown)["said"].get<std::string>().find("Stopped looking"), std::string::npos) << shown->dump();
  // The model is told the person stopped it, not that the research failed.
  std::string told;
  for (const auto& request : model_.requests()) {
    if (!request.body.is_object()) continue;  // the catalogue's GET
    for (const Json& message : request.body.value("messages", Json::array())) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == "call_research") {
        told = message.value("content", "");
      }
    }
  }
  EXPECT_EQ(told, "Stopped by user.\nstatus: stopped");
}

}  // namespace desktop_paths_gui
