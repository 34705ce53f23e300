// A workspace holding another user's folder (a database container's
// `pgdata/`, mode 700) and a `.gitignore` its owner may not read, in the real
// window under Xvfb at 1024x640 with the program run as an ordinary user: the
// tree shows the folder marked as not read and the panel names it and why
// once, opening it lists nothing and fails nothing, the panel says the
// ignore file's rules are not applied, the Index panel's build goes on and
// names the folder, and a turn's map names it while the agent's search
// finds the rest. Screenshots go to test-artefacts/unreadable-folder/ in the
// build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fs/fs.hpp"
#include "support/unprivileged_child.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace unreadable_folder_gui {

using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

std::string row_of(const std::string& path) { return "#file-tree .tree-row[data-path=\"" + path + "\"]"; }

class UnreadableFolderGui : public app_tests::GreetingWindowTest {
 protected:
  UnreadableFolderGui() : GreetingWindowTest("vv-unreadable", "unreadable-folder") {}

  void TearDown() override {
    support::give_back(workspace_ / "pgdata");
    support::give_back(workspace_ / ".gitignore", 0644);
    for (const char* folder : {"nl\ndir", "pg\xff" "data"}) support::give_back(workspace_ / folder);
  }

  // The program as an ordinary user runs it: as root, without the two
  // capabilities that pass over permission bits; as anyone else, as is.
  std::filesystem::path program_as_ordinary_user() {
    if (::geteuid() != 0) return app_tests::probe_program();
    const std::filesystem::path wrapper = home_.path() / "as-ordinary-user";
    const std::string script =
        "#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search "
        "--bounding-set=-dac_override,-dac_read_search -- '" +
        app_tests::probe_program().string() + "' \"$@\"\n";
    EXPECT_TRUE(platform::fs::write_file_atomic(wrapper, script));
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    return wrapper;
  }
};

TEST_F(UnreadableFolderGui, TheRestStaysInViewAndTheFolderIsNamedAsNotRead) {
  if (::system("command -v setpriv > /dev/null") != 0 && ::geteuid() == 0) GTEST_SKIP() << "no setpriv here";
  std::filesystem::create_directories(workspace_ / "pgdata" / "base");
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "pgdata" / "base" / "dump.sql", "select 1;\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / ".gitignore", "*.log\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "server.log", "noise\n"));
  support::lock_away(workspace_ / "pgdata");
  support::lock_away(workspace_ / ".gitignore");

  auto session = WebDriverSession::start(program_as_ordinary_user(), environment(), "1024x640");
  ASSERT_TRUE(session) << session.error();
  WebDriverSession& window = *session;
  describe(window);
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-unreadable"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the first level", "return !!document.querySelector('" + row_of("/src") + "');"));

  auto shown = window.wait_for(
      "the folder marked and both notices",
      "const row = document.querySelector('" + row_of("/pgdata") + "');"
      "const folders = document.querySelectorAll('.tree-not-read');"
      "const rules = document.querySelectorAll('.tree-ignore-not-read');"
      "if (!row || !folders.length || !rules.length) return null;"
      "return {mark: row.querySelector('.not-read')?.textContent ?? '', folders: folders.length,"
      " folderText: folders[0].textContent, rules: rules.length, rulesText: rules[0].textContent,"
      " log: !!document.querySelector('" + row_of("/server.log") + "'),"
      " banner: document.getElementById('banner')?.textContent ?? ''};");
  ASSERT_TRUE(shown) << shown.error() << describe_page();
  shot(window, "01-not-read-and-notices");
  EXPECT_EQ((*shown)["mark"], "not read");
  EXPECT_EQ((*shown)["folders"], 1);
  EXPECT_EQ((*shown)["folderText"],
            "The folder /pgdata (Permission denied) could not be read: its files are not shown, watched, indexed or "
            "uploaded.");
  EXPECT_EQ((*shown)["rules"], 1);
  EXPECT_EQ((*shown)["rulesText"], "The ignore file /.gitignore (Permission denied) could not be read: its rules are not applied.");
  EXPECT_EQ((*shown)["log"], true) << "the rules it could not read hid a file";
  EXPECT_EQ((*shown)["banner"], "") << shown->dump();

  // Opening it lists nothing and fails nothing.
  STEP(window.click(row_of("/pgdata") + " .tree-name"));
  STEP(window.wait_for("the folder open",
                       "return document.querySelector('" + row_of("/pgdata") + "').closest('li').getAttribute('aria-expanded') === 'true';"));
  auto opened = window.script(
      "return {banner: document.getElementById('banner')?.textContent ?? '',"
      " below: document.querySelectorAll('#file-tree [data-path^=\"/pgdata/\"]').length,"
      " notices: document.querySelectorAll('.tree-not-read').length};");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["banner"], "") << opened->dump();
  EXPECT_EQ((*opened)["below"], 0) << opened->dump();
  EXPECT_EQ((*opened)["notices"], 1) << opened->dump();
  shot(window, "02-opened");

  // Built again, the panel still says it once.
  STEP(window.click("#reload-tree"));
  STEP(window.wait_for("the tree again", "return !!document.querySelector('" + row_of("/pgdata") + " .not-read');"));
  auto again = window.script("return [document.querySelectorAll('.tree-not-read').length, document.querySelectorAll('.tree-ignore-not-read').length];");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Json::array({1, 1}));

  // The Index panel: the build the opening made is done and names the folder.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '5', code: 'Digit5', altKey: true})); return true;"));
  auto index = window.wait_for("the index built",
                               "const panel = document.getElementById('index-panel');"
                               "if (!panel || panel.dataset.state === 'building') return null;"
                               "return {state: panel.dataset.state, words: panel.querySelector('p').textContent,"
                               " notRead: document.getElementById('index-not-read')?.textContent ?? ''};",
                               std::chrono::seconds(30));
  ASSERT_TRUE(index) << index.error() << describe_page();
  EXPECT_EQ((*index)["state"], "done") << index->dump();
  EXPECT_EQ((*index)["notRead"],
            "The folder /pgdata (Permission denied) could not be read: its files are not shown, watched, indexed or "
            "uploaded.");
  // Build again from the panel: the same.
  STEP(window.click("#build-index"));
  auto rebuilt = window.wait_for("the index built again",
                                 "const panel = document.getElementById('index-panel');"
                                 "return panel.dataset.state !== 'building' && document.getElementById('index-not-read')"
                                 " ? panel.dataset.state : null;",
                                 std::chrono::seconds(30));
  ASSERT_TRUE(rebuilt) << rebuilt.error() << describe_page();
  EXPECT_EQ(*rebuilt, "done");
  shot(window, "03-index-panel");
  auto banner = window.script("const b = document.getElementById('banner'); return b ? b.innerText + ' | ' + b.querySelector('details')?.textContent : '';");
  ASSERT_TRUE(banner) << banner.error();
  EXPECT_EQ(*banner, "") << banner->dump();

  // A turn: the model's map names the folder, and its search finds the rest.
  model_.push(app_tests::tool_call("call_q", "workspace_query", Json{{"query", "greeting"}}));
  model_.push(app_tests::speech("Found it."));
  STEP(window.type("#composer", std::string("Where is the greeting?") + ENTER));
  auto ended = window.wait_for("the turn", app_tests::LAST_TURN_ENDED, std::chrono::seconds(40));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ(*ended, "complete");
  auto card = window.script(
      "const card = document.querySelector('.tool-card[data-tool-name=\"workspace_query\"]');"
      "return card ? {status: card.dataset.status, text: card.textContent} : null;");
  ASSERT_TRUE(card && card->is_object()) << (card ? card->dump() : card.error());
  EXPECT_EQ((*card)["status"], "done") << card->dump();
  EXPECT_NE((*card)["text"].get<std::string>().find("greeting.txt"), std::string::npos) << card->dump();
  shot(window, "04-turn");

  bool map_named = false;
  std::string tool_result;
  for (const auto& request : model_.requests()) {
    if (!request.body.is_object() || !request.body.contains("messages")) continue;
    for (const auto& message : request.body["messages"]) {
      const std::string content = message.value("content", Json("")).is_string() ? message["content"].get<std::string>() : "";
      if (message.value("role", "") == "system" && content.find("FOLDER TREE") != std::string::npos &&
          content.find("/pgdata (not read: Permission denied)") != std::string::npos) {
        map_named = true;
      }
      if (message.value("role", "") == "tool") tool_result = content;
    }
  }
  EXPECT_TRUE(map_named) << "no request carried a map naming /pgdata as not read";
  EXPECT_EQ(tool_result.find("Query failed"), std::string::npos) << tool_result;
  EXPECT_NE(tool_result.find("greeting.txt"), std::string::npos) << tool_result;
}

// Unreadable folders with odd names, a newline and a byte that is not UTF-8:
// the Index panel names them as the tree prints them, each on one line.
TEST_F(UnreadableFolderGui, TheIndexPanelNamesOddFoldersAsTheTreePrintsThem) {
  if (::system("command -v setpriv > /dev/null") != 0 && ::geteuid() == 0) GTEST_SKIP() << "no setpriv here";
  for (const char* folder : {"nl\ndir", "pg\xff" "data"}) {
    std::filesystem::create_directories(workspace_ / folder);
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / folder / "x.sql", "select 1;\n"));
    support::lock_away(workspace_ / folder);
  }
  auto session = WebDriverSession::start(program_as_ordinary_user(), environment(), "1024x640");
  ASSERT_TRUE(session) << session.error();
  WebDriverSession& window = *session;
  describe(window);
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-unreadable"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '5', code: 'Digit5', altKey: true})); return true;"));
  auto index = window.wait_for("the index built",
                               "const panel = document.getElementById('index-panel');"
                               "if (!panel || panel.dataset.state === 'building') return null;"
                               "const notRead = document.getElementById('index-not-read');"
                               "return notRead ? notRead.textContent : null;",
                               std::chrono::seconds(30));
  ASSERT_TRUE(index) << index.error() << describe_page();
  shot(window, "05-index-odd-names");
  const std::string said = index->get<std::string>();
  EXPECT_NE(said.find("/nl\\ndir"), std::string::npos) << said;
  EXPECT_NE(said.find("/pg\\xffdata"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  EXPECT_EQ(said.find("\xEF\xBF\xBD"), std::string::npos) << said;
}

}  // namespace unreadable_folder_gui
