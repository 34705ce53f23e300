// Files whose names are not UTF-8 (c\xfe.c on disk: c, 0xfe, .c) or hold a
// backslash of their own (a\xff.c, the backslash a character of the name),
// read and edited by the agent in a real turn under the names the program
// printed: the cards, the Review panel and Undo find each file by its own
// bytes and name it as the tree prints it, its diff opens, and Undo brings
// back every byte (SHA-256 before and after). Screenshots go to
// test-artefacts/odd-names-undo/ in the build tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/fs.hpp"
#include "platform/text/name_escape.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace odd_names_undo_gui {

namespace fs = std::filesystem;
using app_tests::last_turn_ended;
using app_tests::speech;
using app_tests::tool_call;
using app_tests::WebDriverSession;
using platform::Json;

// U+E007: the Enter key.
constexpr const char* ENTER = "\xEE\x80\x87";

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

// A JavaScript string literal of `text`.
std::string js_text(const std::string& text) { return Json(text).dump(); }

class OddNamesUndoGui : public app_tests::GreetingWindowTest {
 protected:
  OddNamesUndoGui() : GreetingWindowTest("vv-odd-names", "odd-names-undo") {}
};

TEST_F(OddNamesUndoGui, CardsReviewAndUndoFindEachFileByItsOwnBytes) {
  struct Odd {
    std::string bytes;  // the name on disk
    const char* before;
  };
  const Odd odd[] = {
      {"c\xfe.c", "int lossy = 1;\n"},
      {"a\\xff.c", "int literal = 1;\n"},
  };
  std::map<std::string, std::string> before;
  for (const Odd& o : odd) {
    std::ofstream(workspace_ / o.bytes, std::ios::binary) << o.before;
    before[o.bytes] = sha_of(workspace_ / o.bytes);
  }
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  auto chosen = app_tests::choose_test_model(window, model_.endpoint(), "sk-odd");
  ASSERT_TRUE(chosen) << chosen.error();
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  // The model names each file as the program prints it.
  Json printed = Json::array();
  for (const Odd& o : odd) printed.push_back(platform::text::escape_name(o.bytes));
  model_.push(tool_call("call_r", "workspace_read_files", Json{{"paths", printed}}));
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    model_.push(tool_call("call_e" + std::to_string(i), "files_make_edits",
                          Json{{"edits", {{{"path", printed[i]},
                                           {"exact_text_to_replace", " = 1;"},
                                           {"replacement_text", " = 2;"}}}}}));
  }
  model_.push(speech("Bumped both."));
  STEP(window.type("#composer", std::string("Bump both values") + ENTER));
  for (std::size_t i = 0; i < std::size(odd); ++i) STEP(window.wait_for("an approval", APPROVE_NEXT, std::chrono::seconds(30)));
  auto ended = window.wait_for("the turn", last_turn_ended(), std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  ASSERT_EQ(*ended, "complete") << describe_page();
  for (const Odd& o : odd) {
    ASSERT_NE(platform::fs::read_file(workspace_ / o.bytes).value_or(""), o.before) << describe_page();
  }

  // Each card offers the file's diff and Undo under its printed name.
  auto offered = window.wait_for(
      "the cards' diffs and undos",
      "const diffs = [...document.querySelectorAll('.edit-diff')].map(b => b.dataset.path);"
      "const undos = [...document.querySelectorAll('.edit-undo')].map(b => b.dataset.path);"
      "return undos.length === 2 ? {diffs: diffs.sort(), undos: undos.sort(),"
      " labels: [...document.querySelectorAll('.edit-diff')].map(b => b.textContent).sort()} : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(offered) << offered.error() << describe_page();
  Json keys = Json::array();
  Json labels = Json::array();
  for (const Json& name : printed) keys.push_back("/" + name.get<std::string>());
  std::sort(keys.begin(), keys.end());
  for (const Json& key : keys) labels.push_back("Diff of " + key.get<std::string>());
  EXPECT_EQ(*offered, (Json{{"diffs", keys}, {"undos", keys}, {"labels", labels}})) << offered->dump(1);

  // The card's Diff opens the file's diff in the review, with no error.
  const std::string first = keys[0].get<std::string>();
  STEP(window.script("[...document.querySelectorAll('.edit-diff')].find(b => b.dataset.path === " + js_text(first) +
                     ").click(); return true;"));
  auto diff = window.wait_for(
      "the review's diff",
      "const row = [...document.querySelectorAll('.review-file')].find(r => r.dataset.path === " + js_text(first) + ");"
      "const table = row?.querySelector('.review-diff');"
      "return table ? [...table.querySelectorAll('tr.line')].map(r => r.textContent) : null;",
      std::chrono::seconds(30));
  ASSERT_TRUE(diff) << diff.error() << describe_page();
  EXPECT_FALSE(diff->empty()) << describe_page();
  auto listed = window.script("return [...document.querySelectorAll('.review-file')].map(r => r.dataset.path).sort();");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, keys) << describe_page();
  auto banner = window.script("return document.querySelector('#banner')?.textContent ?? '';");
  ASSERT_TRUE(banner) << banner.error();
  EXPECT_EQ(banner->get<std::string>().find("Not a folder"), std::string::npos) << banner->dump();
  shot(window, "01-review-of-odd-names");

  // Undo from the review brings each back byte for byte.
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    const std::string key = "/" + printed[i].get<std::string>();
    STEP(window.script("[...document.querySelectorAll('.review-file')].find(r => r.dataset.path === " + js_text(key) +
                       ").querySelector('.review-undo').click(); return true;"));
    STEP(window.wait_for("the undo of " + key,
                         "return [...document.querySelectorAll('.turn-notice')].some(n => n.textContent === "
                         "'Undid the change to ' + " + js_text(key) + " + '.')"
                         " && ![...document.querySelectorAll('.review-file')].some(r => r.dataset.path === " +
                             js_text(key) + ");",
                         std::chrono::seconds(30)));
    EXPECT_EQ(sha_of(workspace_ / odd[i].bytes), before[odd[i].bytes]) << key;
  }
  STEP(window.wait_for("the review emptied", "return !!document.getElementById('review-empty');"));
  shot(window, "02-odd-names-undone");
  shown_ = nullptr;
  window.stop();
}

}  // namespace odd_names_undo_gui
