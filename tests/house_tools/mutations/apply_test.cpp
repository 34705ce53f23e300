/*
 * Runs the edit, insert and create tools on files in a temporary folder and compares three
 * outcomes: the bytes on disk, the courier the model gets, and the event the window gets. The
 * fixture's `run` takes a tool name, JSON arguments and, where a path is left out, the seated
 * files. Edits that succeed land in `completedChanges` and those that fail in `applyFailures`, so
 * one call can fill both. Two tests go below the tools, to the guarded write and to the functions
 * that build outcomes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "house_tools/mutations/outcomes.hpp"
#include "house_tools/mutations/mutations_fixture.hpp"
#include "support/special_files.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace {

using house_tools::mutations::MutationApplyOut;
using mutations_test::MutationTest;
using platform::Json;
namespace stdfs = std::filesystem;

// Gives one path per completed change, in order and with repeats, so two edits of one file yield
// its path twice.
std::vector<std::string> completed_paths(const MutationApplyOut& out) {
  std::vector<std::string> paths;
  for (const auto& change : out.courier["completedChanges"]) paths.push_back(change["path"]);
  return paths;
}

// The three edits spell one file in three ways, including a backslash, and must be grouped under
// `/src/app.js`. The third also has blank lines around its text that the file lacks, and it still
// matches "three".
TEST_F(MutationTest, EditsOfOneFileAreWrittenOnceAndAFailedEditIsLeftOut) {
  root.file("src/app.js", "one\ntwo\nthree\n");
  auto out = run("files_make_edits", R"({"edits":[
      {"path":"src/app.js","exact_text_to_replace":"one","replacement_text":"ONE"},
      {"path":"/src/app.js","exact_text_to_replace":"missing","replacement_text":"x"},
      {"path":"src\\app.js","exact_text_to_replace":"\n\nthree\n\n","replacement_text":"THREE"}]})");
  EXPECT_EQ(read("src/app.js"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(completed_paths(out), (std::vector<std::string>{"/src/app.js", "/src/app.js"}));
  // Counts the whole file as written, not the replaced text: 4 + 4 + 6 = 14 bytes with line
  // breaks.
  EXPECT_EQ(out.courier["completedChanges"][0]["bytes_written"], 14);
  EXPECT_EQ(out.courier["applyFailures"],
            Json::array({{{"code", "no_match"},
                          {"message", "exact_text_to_replace was not found in /src/app.js."},
                          {"path", "/src/app.js"}}}));
  EXPECT_EQ(out.courier["inspectPaths"], Json::array({"/src/app.js"}));
  // One failed edit among successful ones is no error of the call: it is reported in
  // `applyFailures` while the status stays done.
  EXPECT_FALSE(out.courier.contains("error"));
  EXPECT_EQ(out.event["status"], "done");
  EXPECT_EQ(out.event["result"], "ok");
}

// The window's card and the history get the file's diff on disk, before the
// write against after, once a file; the model's courier does not carry it.
TEST_F(MutationTest, EachWrittenFileCarriesItsDiffOnDiskForTheWindow) {
  std::string long_file;
  for (int n = 1; n <= 320; ++n) long_file += "line " + std::to_string(n) + "\n";
  root.file("src/long.txt", long_file);
  root.file("src/six.py", "import os\nmain()\n");
  struct Case {
    const char* name;
    const char* tool;
    std::string arguments;
    std::string disk_diff;
  } cases[] = {
      {"two edits of one file, one diff", "files_make_edits",
       R"({"edits":[{"path":"src/long.txt","exact_text_to_replace":"line 311\n","replacement_text":"line 311 changed\n"},
                   {"path":"src/long.txt","exact_text_to_replace":"line 2\nline 3","replacement_text":"line two\nline 3"}]})",
       "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+line two\n line 3\n line 4\n line 5\n"
       "@@ -308,7 +308,7 @@\n line 308\n line 309\n line 310\n-line 311\n+line 311 changed\n line 312\n line 313\n"
       " line 314"},
      {"an overwrite against the file it replaces", "files_create_new", R"({"path":"src/six.py","content":"print(1)\n"})",
       "@@ -1,2 +1,1 @@\n-import os\n-main()\n+print(1)"},
      {"a new file", "files_create_new", R"({"path":"src/fresh.py","content":"x = 1\n"})", "@@ -0,0 +1,1 @@\n+x = 1"},
  };
  for (const auto& c : cases) {
    auto out = run(c.tool, c.arguments);
    // The dumps are streamed into the message because a failed row ends the whole test here, and
    // the courier then tells why.
    ASSERT_EQ(out.event["status"], "done") << c.name << out.courier.dump();
    EXPECT_FALSE(out.courier.contains("applyFailures")) << c.name << out.courier["applyFailures"].dump();
    const Json& changes = out.event["observation"]["completed_changes"];
    // The diff covers all edits of the file at once, so it rides on the last change and the loop
    // below expects none on earlier ones.
    EXPECT_EQ(changes.back()["disk_diff"], c.disk_diff) << c.name;
    // Comparing `i + 1` with the size avoids the unsigned wrap that `size() - 1` would give on an
    // empty array.
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) EXPECT_FALSE(changes[i].contains("disk_diff")) << c.name;
    for (const auto& change : out.courier["completedChanges"]) EXPECT_FALSE(change.contains("disk_diff")) << c.name;
  }
}

// Both edits of the outside file share one failure, since it is the file's write that fails and
// not the single edits. These calls also use the short keys `exact_text` and `replace`, which the
// tools accept beside the long ones.
TEST_F(MutationTest, ALaterFileThatCannotBeWrittenLeavesTheEarlierOneWritten) {
  root.file("a.txt", "alpha\n");
  auto out = run("files_make_edits", R"({"edits":[
      {"path":"a.txt","exact_text":"alpha","replace":"ALPHA"},
      {"path":"../outside.txt","exact_text":"x","replace":"y"},
      {"path":"../outside.txt","exact_text":"z","replace":"w"}]})");
  EXPECT_EQ(read("a.txt"), "ALPHA\n");
  EXPECT_EQ(completed_paths(out), (std::vector<std::string>{"/a.txt"}));
  ASSERT_EQ(out.courier["applyFailures"].size(), 1u);
  EXPECT_EQ(out.courier["applyFailures"][0]["code"], "write_failed");
  EXPECT_EQ(out.courier["applyFailures"][0]["path"], "/../outside.txt");
}

TEST_F(MutationTest, CarriageReturnLineBreaksAreKept) {
  root.file("win.txt", "first\r\nsecond\r\nthird\r\n");
  // The replacement brings a bare "\n", which must take on the file's own "\r\n" or the file would
  // end up with mixed line breaks.
  auto out = run("files_make_edits",
                 R"({"path":"win.txt","exact_text_to_replace":"first\r\nsecond","replacement_text":"1\n2"})");
  EXPECT_EQ(out.event["status"], "done") << out.courier.dump();
  EXPECT_EQ(read("win.txt"), "1\r\n2\r\nthird\r\n");
  // The restored carriage returns are counted: "1\r\n" is 3 bytes, "2\r\n" 3 and "third\r\n" 7, so
  // 13.
  EXPECT_EQ(out.courier["completedChanges"][0]["bytes_written"], 13);
}

// A replace that swaps in a new file would give it that file's mode, so the old mode has to be
// carried over, or a script would lose its execute bit.
TEST_F(MutationTest, FileModeIsKeptAcrossTheAtomicReplace) {
  const auto script = root.file("run.sh", "echo a\n");
  ::chmod(script.c_str(), 0750);
  run("files_make_edits", R"({"path":"run.sh","exact_text_to_replace":"echo a","replacement_text":"echo b"})");
  // Proves the edit really happened; without it, an untouched file would pass the mode check
  // below.
  EXPECT_EQ(read("run.sh"), "echo b\n");
  // The `struct` keyword is needed because the function `stat` hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(script.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permission, set-id and sticky bits to compare.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(MutationTest, BinaryAndNonUtf8FilesAreRefusedAndLeftUntouched) {
  // The explicit length keeps the two NUL bytes at the end, where a plain literal would stop at
  // the first.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0", 10);
  root.file("logo.png", png);
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a space follows it, so the text is not
  // valid UTF-8 although it holds no NUL.
  const std::string latin1 = "caf\xe9 au lait\n";
  root.file("notes.txt", latin1);
  auto binary = run("files_make_edits", R"({"path":"logo.png","exact_text":"PNG","replace":"GIF"})");
  auto latin = run("files_make_edits", R"({"path":"notes.txt","exact_text":"lait","replace":"milk"})");
  // An empty text to replace must not be taken as leave to replace the whole file.
  auto blank_rule = run("files_make_edits", R"({"path":"logo.png","exact_text":"","replace":"everything"})");
  // A NUL in the middle makes this binary in spite of its .txt name. The length of 10 counts that
  // NUL; without it the string would be just "head".
  const std::string with_nul = std::string("head\0tail\n", 10);
  root.file("blob.txt", with_nul);
  auto nul = run("files_make_edits", R"({"path":"blob.txt","exact_text":"head","replace":"HEAD"})");
  EXPECT_EQ(read("blob.txt"), with_nul);
  EXPECT_EQ(nul.courier["error"], "/blob.txt is a binary file; the edit tools leave it untouched.");
  // Files are compared after all the calls, so a refusal that still rewrote the bytes would be
  // caught.
  EXPECT_EQ(read("logo.png"), png);
  EXPECT_EQ(read("notes.txt"), latin1);
  EXPECT_EQ(binary.courier["applyFailures"][0]["code"], "write_failed");
  EXPECT_EQ(binary.courier["error"], "/logo.png is a binary file; the edit tools leave it untouched.");
  EXPECT_EQ(latin.courier["error"], "/notes.txt is not valid UTF-8 text; the edit tools leave it untouched.");
  EXPECT_EQ(blank_rule.event["status"], "error");
}

TEST_F(MutationTest, ASymlinkLeadingOutOfTheFolderIsRefused) {
  support::TempDir outside("vv-mut-outside");
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // tool looks at it.
  std::ofstream(outside.path() / "secret.txt") << "keep\n";
  // Two ways out are covered: a link to a folder, with the file named beneath it, and a link that
  // is itself the file.
  root.link("escape", outside.path());
  root.link("alias.txt", outside.path() / "secret.txt");
  auto edit = run("files_make_edits", R"({"path":"escape/secret.txt","exact_text":"keep","replace":"lost"})");
  auto through_file = run("files_make_edits", R"({"path":"alias.txt","exact_text":"keep","replace":"lost"})");
  auto create = run("files_create_new", R"({"path":"escape/new.txt","content":"x"})");
  // Reads the target outside the folder rather than the link, since that is where a followed link
  // would have done its damage.
  EXPECT_EQ(*platform::fs::read_file(outside.path() / "secret.txt"), "keep\n");
  EXPECT_FALSE(stdfs::exists(outside.path() / "new.txt"));
  for (const auto* out : {&edit, &through_file, &create}) {
    EXPECT_EQ(out->event["status"], "error");
    // The list must be there and empty, not absent, when nothing was written.
    EXPECT_EQ(out->courier["completedChanges"], Json::array());
  }
}

TEST_F(MutationTest, AWriteOverAFileChangedSinceItWasReadIsRefused) {
  // The guard the edit tools pass: the bytes they read.
  const auto target = root.file("a.txt", "changed by someone else\n");
  // Calls the write function directly, because the change on disk has to fall between the tool's
  // read and its write, and a single `run` leaves no room for that.
  const workspace_files::writes::AgentWriteServices agent{*lanes, *services.brain, {}};
  // The last argument is the text the writer believes is on disk. It differs from the real
  // content, so the write is refused and the other person's change survives.
  auto written = workspace_files::writes::write_workspace_file_for_thread(
      agent, "thread-1", "a.txt", "model's edit\n", std::string("bot"), std::string_view("what the model read\n"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "a.txt changed on disk since it was read; read it again before editing.");
  EXPECT_EQ(read("a.txt"), "changed by someone else\n");
  // The same write with the matching text goes through, which shows that the guard alone caused
  // the refusal above.
  auto same = workspace_files::writes::write_workspace_file_for_thread(
      agent, "thread-1", "a.txt", "model's edit\n", std::string("bot"), std::string_view("changed by someone else\n"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(read("a.txt"), "model's edit\n");
}

// With no path given, a single seated file is taken as it is. Among several, the one that contains
// the text is taken, and if more than one contains it the call fails rather than guess.
TEST_F(MutationTest, AnOmittedPathComesFromTheSeatedFiles) {
  root.file("a.txt", "alpha\n");
  root.file("b.txt", "beta shared\n");
  root.file("c.txt", "gamma shared\n");
  // Seated paths may come with or without a leading slash, as "/b.txt" does here.
  const std::vector<std::string> three{"a.txt", "/b.txt", "c.txt"};
  // One seated file is used even when it lacks the text.
  auto single = run("files_make_edits", R"({"exact_text":"absent","replace":"x"})", {"c.txt"});
  EXPECT_EQ(single.courier["applyFailures"][0]["message"], "exact_text_to_replace was not found in /c.txt.");
  // Of the three files just `a.txt` holds "alpha", so the edit has one possible target.
  auto unique = run("files_make_edits", R"({"exact_text":"alpha","replace":"ALPHA"})", three);
  EXPECT_EQ(read("a.txt"), "ALPHA\n");
  // "shared" stands in both `b.txt` and `c.txt`, which makes the target ambiguous.
  auto twice = run("files_make_edits", R"({"exact_text":"shared","replace":"x"})", three);
  EXPECT_EQ(twice.courier["error"],
            "files.make_edits needs a path when more than one seated file "
            "could take this edit.");
  // No file was chosen, so the failure carries an empty path.
  EXPECT_EQ(twice.courier["applyFailures"][0]["path"], "");
  // Inserts choose their file by the same rule, but the message names their own tool.
  auto insert = run("files_prepend_or_append_to_exact_match_text",
                    R"({"exact_text":"shared","text":"!","prepend_or_append":"append"})", three);
  EXPECT_EQ(insert.courier["error"],
            "files.prepend_or_append_to_exact_match_text needs a path when "
            "more than one seated file could take this "
            "insert.");
}

TEST_F(MutationTest, CreateWritesTheContentAsGivenAndReportsItsBytes) {
  // The path is trimmed, but the content keeps its leading line break and indentation, which can
  // matter in code.
  auto created = run("files_create_new", R"({"path":" src/new.py ","content":"\n    def f():\n        pass\n"})");
  EXPECT_EQ(read("src/new.py"), "\n    def f():\n        pass\n");
  // The count is 1 for the first line break, 13 for "    def f():\n" without its own break plus 1
  // with it...
  EXPECT_EQ(created.courier["completedChanges"], Json::array({{{"bytes_written", 27},
                                                               {"complete_file", true},
                                                               {"content_bytes", 27},
                                                               {"editable_block_id", ""},
                                                               {"kind", "create"},
                                                               {"new_content", "\n    def f():\n        pass\n"},
                                                               {"old_content", ""},
                                                               {"path", "src/new.py"}}}));
  // A created file gets plain "\n" line breaks even when the content was given with "\r\n"; an
  // edit, by contrast, follows the breaks the file already has.
  auto crlf = run("files_create_new", R"({"path":"win.txt","content":"a\r\nb\r\n"})");
  EXPECT_EQ(read("win.txt"), "a\nb\n");
  // Blank content is still content: three spaces are written as three spaces, and the empty string
  // below makes an empty file with a count of 0. Neither may be mistaken for a missing argument.
  auto blank = run("files_create_new", R"({"path":"spaces.txt","content":"   "})");
  EXPECT_EQ(blank.event["status"], "done");
  EXPECT_EQ(read("spaces.txt"), "   ");
  auto empty = run("files_create_new", R"({"path":"empty.txt","content":""})");
  EXPECT_EQ(empty.event["status"], "done");
  EXPECT_EQ(empty.courier["completedChanges"][0]["bytes_written"], 0);
  EXPECT_EQ(read("empty.txt"), "");
  // A path that is blank after trimming fails the call, and with no path to point at the courier
  // has no `inspectPaths`.
  auto nameless = run("files_create_new", R"({"path":"  ","content":"x"})");
  EXPECT_EQ(nameless.courier["error"], "files.create_new requires a non-empty path.");
  EXPECT_FALSE(nameless.courier.contains("inspectPaths"));
}

// An anchor that fills its line, blanks aside, gets the text on a line of its own; an anchor
// within a line gets it spliced in with nothing added. A line break the text already brings is
// used instead of a second one, so no empty line appears.
TEST_F(MutationTest, InsertedTextLandsAsGivenBeforeOrAfterTheAnchor) {
  struct Case {
    const char* name;
    std::string file, anchor, text, side;
    std::string expected;
    // This piece joins the anchor as given and the text, so blanks around the anchor in the file
    // do not show up in it: the file has "x = 1  \ny" where the piece has "x = 1\ny".
    std::string shown;  // the completed change's new_content
  };
  // Two appends traced: "import re" has no break of its own, so one is put between it and "import
  // os". "x\ny\n" ends with a break, so it goes after the break that follows "a", giving
  // "a\nx\ny\nb\n". A prepend on an indented anchor goes before the indentation, or "    @cached"
  // would be indented twice.
  const Case cases[] = {
      {"a whole-line anchor takes the text on the next line", "import os\nimport sys\n", "import os", "import re",
       "append", "import os\nimport re\nimport sys\n", "import os\nimport re"},
      {"the anchor ending the file", "import os", "import os", "import re", "append", "import os\nimport re",
       "import os\nimport re"},
      {"a text that is whole lines goes after the line break", "a\nb\n", "a", "x\ny\n", "append", "a\nx\ny\nb\n",
       "a\nx\ny\n"},
      {"a whole line after the last line", "a\n", "a", "x\n", "append", "a\nx\n", "a\nx\n"},
      {"a text starting with its own line break is not given another", "- a\n- b\n", "- a", "\n- a2", "append",
       "- a\n- a2\n- b\n", "- a\n- a2"},
      {"indentation of the text is kept", "def f():\n    x = 1\n", "x = 1", "    y = 2\n", "append",
       "def f():\n    x = 1\n    y = 2\n", "x = 1\n    y = 2\n"},
      {"blanks after the anchor still end its line", "x = 1  \nz\n", "x = 1", "y", "append", "x = 1  \ny\nz\n",
       "x = 1\ny"},
      {"a mid-line anchor takes the text right after it", "call(b)\n", "call(", "a, ", "append", "call(a, b)\n",
       "call(a, "},
      {"a whole-line anchor takes the text on the line before", "import sys\n", "import sys", "import re", "prepend",
       "import re\nimport sys\n", "import re\nimport sys"},
      {"an indented anchor keeps its line whole", "class A:\n    def f(self):\n", "def f(self):", "    @cached",
       "prepend", "class A:\n    @cached\n    def f(self):\n", "    @cached\ndef f(self):"},
      {"a text ending with a line break lands right before the anchor", "b\n", "b", "a\n", "prepend", "a\nb\n",
       "a\nb"},
      {"a mid-line anchor takes the text right before it", "call(b)\n", "b)", "a, ", "prepend", "call(a, b)\n",
       "a, b)"},
  };
  for (const auto& c : cases) {
    // Rewrites the file for the row, so no row builds on the result of the one before.
    root.file("f.txt", c.file);
    Json arguments{{"path", "f.txt"}, {"exact_text", c.anchor}, {"text", c.text}, {"prepend_or_append", c.side}};
    auto out = run("files_prepend_or_append_to_exact_match_text", arguments.dump());
    EXPECT_EQ(read("f.txt"), c.expected) << c.name;
    EXPECT_EQ(out.event["status"], "done") << c.name;
    EXPECT_EQ(out.courier["completedChanges"][0]["new_content"], c.shown) << c.name;
  }
}

// Each match is judged on its own line: the first "x" fills its line and gets "+" below it, the
// one in "mid x mid" gets it inline, and the last, at the end of the file, gets a new line without
// a final break.
TEST_F(MutationTest, InsertsAfterEveryWholeLineAnchor) {
  root.file("list.txt", "x\nmid x mid\nx");
  run("files_prepend_or_append_to_exact_match_text",
      R"({"path":"list.txt","exact_text":"x","text":"+","prepend_or_append":"append","occurrence":"all"})");
  EXPECT_EQ(read("list.txt"), "x\n+\nmid x+ mid\nx\n+");
}

TEST_F(MutationTest, InsertRefusesABadSideAndAMissingAnchor) {
  root.file("list.md", "- a\n- b\n");
  // "after" is close in meaning to "append" but is not accepted as a synonym, so the call is
  // refused before anything is inserted.
  auto refused = run("files_prepend_or_append_to_exact_match_text",
                     R"({"path":"list.md","exact_text":"- a","text":"x","prepend_or_append":"after"})");
  EXPECT_EQ(refused.courier["error"],
            "files.prepend_or_append_to_exact_match_text requires "
            "prepend_or_append: prepend | append.");
  auto missing = run("files_prepend_or_append_to_exact_match_text",
                     R"({"path":"list.md","exact_text":"- z","text":"x","prepend_or_append":"prepend"})");
  EXPECT_EQ(missing.event["status"], "error");
  EXPECT_EQ(missing.courier["applyFailures"][0]["code"], "no_match");
  // A missing anchor is reported in the words used for an edit, although the insert tool has no
  // argument of that long name in this call.
  EXPECT_EQ(missing.courier["applyFailures"][0]["message"], "exact_text_to_replace was not found in /list.md.");
  EXPECT_EQ(read("list.md"), "- a\n- b\n");
}

// The first call goes through the tool; the rest hand made-up changes and failures straight to the
// functions that build outcomes, to reach combinations a real run would hardly give.
TEST_F(MutationTest, NoEditsAndNothingDoneHaveTheirOwnTexts) {
  auto none = run("files_make_edits", R"({"edits":[]})");
  EXPECT_EQ(none.courier["error"],
            "files.make_edits requires edits[] of {path, "
            "exact_text_to_replace, replacement_text} triples.");
  const auto call = house_tools::dispatch::fixture::call("files_make_edits", "{}", "c9");
  // No changes and no failures still make an error: success has to be backed by at least one
  // completed change.
  auto nothing = house_tools::mutations::mutation_ok(scope(), call, {}, {});
  EXPECT_EQ(nothing.courier["error"], "Mutation returned no write-proven completedChanges.");
  // Failures without any change become the result text, joined by an empty line. The blank message
  // is skipped there, and the empty path is skipped in `inspectPaths`, while the repeated "/a"
  // stays.
  auto two = house_tools::mutations::mutation_ok(scope(), call, {},
                                                 {Json{{"code", "no_match"}, {"message", "first"}, {"path", "/a"}},
                                                  Json{{"code", "no_match"}, {"message", " "}, {"path", "/a"}},
                                                  Json{{"code", "no_match"}, {"message", "second"}, {"path", ""}}});
  EXPECT_EQ(two.event["result"], "first\n\nsecond");
  EXPECT_EQ(two.courier["inspectPaths"], Json::array({"/a", "/a"}));
  auto stopped = house_tools::mutations::mutation_stopped(call, "Stopped by user.");
  EXPECT_EQ(stopped.courier["stopped"], true);
  EXPECT_EQ(stopped.event["metadata"]["streamedToolStart"], false);
  // A blank second argument must not put a blank entry in `inspectPaths`.
  auto failed = house_tools::mutations::mutation_error(call, "  ", "nope");
  EXPECT_FALSE(failed.courier.contains("inspectPaths"));
  EXPECT_FALSE(failed.courier.contains("stopped"));
}

}  // namespace

namespace {

// Reading a pipe with no writer held the turn for good, past Stop; a socket
// or device is no text to edit. Edits and creates over one are refused at
// once and leave it as it was.
TEST_F(MutationTest, PipesSocketsAndDevicesAreRefusedWithoutWaiting) {
  // The trace names the kind in the failure output, since the assertions below are the same for
  // each.
  for (const auto& kind : special_files::kinds()) {
    SCOPED_TRACE(kind.name);
    const auto file = root.path() / kind.name;
    // A kind that cannot be made is reported as a failure, not passed over in silence, and the
    // remaining kinds still run.
    if (!kind.make(file)) {
      ADD_FAILURE() << "cannot make a " << kind.name << " here";
      continue;
    }
    // The deadline turns a call that blocks into a failed assertion; without it, opening a pipe
    // with no writer could hang the test.
    auto edit = special_files::within<MutationApplyOut>(special_files::DEADLINE, [&] {
      return run("files_make_edits", Json{{"path", kind.name}, {"exact_text", "a"}, {"replace", "b"}}.dump());
    });
    ASSERT_TRUE(edit) << "the edit did not return";
    EXPECT_EQ(edit->event["status"], "error");
    // The edit names the file by its path key, with a leading slash, while the create below names
    // it as given.
    EXPECT_EQ(edit->courier["error"], "Not a regular file: /" + kind.name + ".");
    auto create = special_files::within<MutationApplyOut>(special_files::DEADLINE, [&] {
      return run("files_create_new", Json{{"path", kind.name}, {"content", "x"}}.dump());
    });
    ASSERT_TRUE(create) << "the create did not return";
    EXPECT_EQ(create->event["status"], "error");
    EXPECT_EQ(create->courier["error"], "Not a regular file: " + kind.name + ".") << create->courier.dump();
    // `lstat` looks at the entry without opening it, so it cannot block on a pipe. The entry must
    // still not be a regular file, which shows the create did not replace it.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

}  // namespace
