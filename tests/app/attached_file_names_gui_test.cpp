// Two files whose paths end alike, the workspace's notes/readme.txt and the
// readme.txt of an attached folder named notes, read by one call in the real
// window under Xvfb: the card names them apart, the attached one as the
// attached folder's, and each shows its whole path on hover. Screenshots go
// to test-artefacts/attached-file-names/ in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/fs.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace attached_file_names_gui {

using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

class AttachedFileNamesGui : public app_tests::GreetingWindowTest {
 protected:
  AttachedFileNamesGui() : GreetingWindowTest("vv-attached-names", "attached-file-names") {}
};

TEST_F(AttachedFileNamesGui, AWorkspaceFileAndAnAttachedFolderFileThatEndAlikeAreNamedApart) {
  const std::filesystem::path notes = home_.path() / "elsewhere" / "notes";
  std::filesystem::create_directories(notes);
  std::filesystem::create_directories(workspace_ / "notes");
  const std::string own = (workspace_ / "notes" / "readme.txt").string();
  const std::string attached = (notes / "readme.txt").string();
  ASSERT_TRUE(platform::fs::write_file_atomic(own, "the workspace's notes\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(attached, "the attached notes\n"));

  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-names"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.wait_for("the chat's folders", "return !!document.getElementById('chat-folders');"));
  STEP(window.click("#chat-folders summary"));
  STEP(window.type("#attach-folder-path", notes.string()));
  STEP(window.click("#attach-folder"));
  STEP(window.wait_for("the attached folder", "return document.querySelectorAll('#chat-folders .chat-folder').length === 2;"));
  STEP(window.click("#chat-folders summary"));

  model_.push(app_tests::tool_call("call_both", "workspace_read_files",
                                   Json{{"paths", Json::array({"notes/readme.txt", attached})}}));
  model_.push(app_tests::speech("Read both."));
  STEP(window.type("#composer", std::string("Read both readme files") + ENTER));
  auto names = window.wait_for(
      "the read card's two paths",
      "const ps = [...document.querySelectorAll('.tool-card[data-tool-name=\"workspace_read_files\"][data-status=\"done\"]"
      " .tool-file-path')];"
      "return ps.length === 2 ? ps.map((p) => ({shown: p.textContent, hover: p.title})) : null;");
  ASSERT_TRUE(names) << names.error() << describe_page();
  shot(window, "01-two-readme-files");
  EXPECT_EQ((*names)[0]["shown"], "notes/readme.txt");
  EXPECT_EQ((*names)[0]["hover"], own);
  EXPECT_EQ((*names)[1]["shown"], "notes (attached)/readme.txt");
  EXPECT_EQ((*names)[1]["hover"], attached);
}

}  // namespace attached_file_names_gui
