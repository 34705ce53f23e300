// Files that hold no text, replaced by the agent in a real turn and brought
// back with the Review panel's Undo in the real window: a picture, a C file
// in Latin-1 and a 40 MiB binary come back byte for byte (their SHA-256
// before and after), the review telling each by its sizes meanwhile. A file
// the program cannot read is refused, the model told why, and left as it is.
// Screenshots go to test-artefacts/binary-undo/ in the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/fs/fs.hpp"
#include "support/unprivileged_rerun.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace binary_undo_gui {

namespace fs = std::filesystem;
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

std::string sha_of(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no sha256sum>";
  char digest[65] = {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(11);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

class BinaryUndoGui : public app_tests::GreetingWindowTest {
 protected:
  BinaryUndoGui() : GreetingWindowTest("vv-binary-undo", "binary-undo") {}

  platform::Result<Json> open_the_workspace(WebDriverSession& window) {
    describe(window);
    auto chosen = app_tests::choose_test_model(window, model_.endpoint(), "sk-binary");
    if (!chosen) return platform::fail(chosen.error());
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    return window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;");
  }

  // Every text the model was sent after request `from`, joined.
  std::string sent_since(std::size_t from) {
    std::string out;
    const auto requests = model_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) out += requests[i].body.dump();
    return out;
  }
};

TEST_F(BinaryUndoGui, ReviewUndoBringsBackEveryByteOfFilesThatHeldNoText) {
  struct Original {
    const char* name;
    std::string bytes;
    const char* sizes;
  };
  const Original originals[] = {
      {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) + random_bytes(4076),
       "binary file, 4,096 → 12 bytes"},
      {"latin1.c", "/* caf\xe9 cr\xe8me */\nint na\xefve = 1;\n", "binary file, 32 → 12 bytes"},
      {"noise.bin", random_bytes(40u << 20), "binary file, 41,943,040 → 12 bytes"},
  };
  std::map<std::string, std::string> before;
  for (const Original& o : originals) {
    std::ofstream(workspace_ / "src" / o.name, std::ios::binary) << o.bytes;
    before[o.name] = sha_of(workspace_ / "src" / o.name);
  }
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  STEP(open_the_workspace(window));

  for (const Original& o : originals) {
    model_.push(tool_call(std::string("call_") + o.name, "files_create_new",
                          Json{{"path", std::string("src/") + o.name}, {"content", "placeholder\n"}}));
  }
  model_.push(speech("Replaced all three."));
  STEP(window.type("#composer", std::string("Replace the picture, the C file and the noise") + ENTER));
  for (int i = 0; i < 3; ++i) STEP(window.wait_for("an approval", APPROVE_NEXT, std::chrono::seconds(30)));
  auto ended = window.wait_for("the turn", last_turn_ended(), std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  ASSERT_EQ(*ended, "complete") << describe_page();
  for (const Original& o : originals) {
    ASSERT_EQ(platform::fs::read_file(workspace_ / "src" / o.name).value_or(""), "placeholder\n") << o.name;
  }

  // The review tells each file by its sizes, with no line diff of nothing.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '2', code: 'Digit2', altKey: true})); return true;"));
  auto rows = window.wait_for(
      "the three files in the review",
      "const rows = [...document.querySelectorAll('.review-file')].map(r => ({path: r.dataset.path,"
      " stat: r.querySelector('.stat.binary')?.textContent ?? r.querySelector('.stat')?.textContent}));"
      "return rows.length === 3 ? rows : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(rows) << rows.error() << describe_page();
  Json expected = Json::array();
  for (const char* name : {"latin1.c", "logo.png", "noise.bin"}) {
    const Original& o = *std::find_if(std::begin(originals), std::end(originals),
                                      [&](const Original& x) { return std::string(x.name) == name; });
    expected.push_back(Json{{"path", std::string("/src/") + name}, {"stat", o.sizes}});
  }
  EXPECT_EQ(*rows, expected) << rows->dump(1);
  shot(window, "01-review-sizes");

  for (const Original& o : originals) {
    const std::string row = std::string(".review-file[data-path=\"/src/") + o.name + "\"]";
    STEP(window.click(row + " .review-undo"));
    STEP(window.wait_for(std::string("the undo of ") + o.name,
                         "return !document.querySelector('" + row + "') && [...document.querySelectorAll('.turn-notice')]"
                         ".some(n => n.textContent === 'Undid the change to /src/" + o.name + ".');",
                         std::chrono::seconds(30)));
    EXPECT_EQ(sha_of(workspace_ / "src" / o.name), before[o.name]) << o.name;
  }
  STEP(window.wait_for("the review emptied", "return !!document.getElementById('review-empty');"));
  shot(window, "02-all-undone");
  shown_ = nullptr;
  window.stop();
}

TEST_F(BinaryUndoGui, AWriteOverAFileItCannotReadIsRefusedAndTheModelIsTold) {
  const std::string self = "BinaryUndoGui.AWriteOverAFileItCannotReadIsRefusedAndTheModelIsTold";
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged(self, std::chrono::seconds(240));
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could run the window without reading every file";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  const fs::path dump = workspace_ / "dump.sql";
  std::ofstream(dump, std::ios::binary) << "INSERT INTO t VALUES (1);\n";
  fs::permissions(dump, fs::perms::none);
  struct stat was {};
  ASSERT_EQ(::stat(dump.c_str(), &was), 0);
  const std::string refusal =
      "dump.sql cannot be read (Permission denied), so it was left as it is: what it holds could not be kept for Undo.";

  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  STEP(open_the_workspace(window));
  const std::size_t from = model_.requests().size();
  model_.push(tool_call("call_d", "files_create_new", Json{{"path", "dump.sql"}, {"content", "fresh\n"}}));
  model_.push(speech("Could not replace it."));
  STEP(window.type("#composer", std::string("Replace the dump") + ENTER));
  auto approved = window.wait_for("the approval", APPROVE_NEXT, std::chrono::seconds(30));
  // A refusal before any question is as good: nothing was written either way.
  (void)approved;
  auto ended = window.wait_for("the turn", last_turn_ended(), std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  // The model's next request carries the refusal as the call's result.
  EXPECT_NE(sent_since(from).find(refusal), std::string::npos) << sent_since(from);
  auto card = window.wait_for("the card's refusal",
                              "const card = document.querySelector('.tool-card[data-tool-name=\"files_create_new\"]');"
                              "return card && card.textContent.includes('left as it is') ? card.dataset.status : null;",
                              std::chrono::seconds(30));
  ASSERT_TRUE(card) << card.error() << describe_page();
  shot(window, "03-unreadable-refused");
  struct stat now {};
  ASSERT_EQ(::stat(dump.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_size, was.st_size);
  EXPECT_EQ(now.st_mode & 0777, 0u);
  fs::permissions(dump, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(platform::fs::read_file(dump).value_or(""), "INSERT INTO t VALUES (1);\n");
  shown_ = nullptr;
  window.stop();
}

}  // namespace binary_undo_gui
