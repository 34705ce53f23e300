// Seating a job chat's files into CURRENT VERSIONS over a real bound chat
// folder: the read goes through the code index's workspace read tool.

#include "tavrin_host/inspect_seating/inspect_cv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/lanes_fixture.hpp"

namespace tavrin_host::inspect_seating {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Checks how raw path text and tool arguments become path lists, and how those lists become seats,
// blocks and receipt texts over a real folder. The InspectCvPaths tests are plain calls on text
// and JSON. The InspectCvChat tests share a fixture that fills a temporary folder and puts a chat
// lane host into the app's state. A test that needs a file read or created calls bind() first,
// which ties this thread id to that folder; tests that skip bind() show which answers need no
// folder.
constexpr std::string_view CV_THREAD = "thread-00000000000000000000000000000cv1";

TEST(InspectCvPaths, CleanPath) {
  // Outer blanks go, backslashes become slashes, and a run of leading slashes becomes one. Text
  // with no name left, such as "///", gives the empty string. A dot segment is not resolved here:
  // "./a" comes out as "/./a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \\src\\a.ts ", "/src/a.ts"}, {"///", ""},          {"./a", "/./a"},
      {"//src/app.tsx", "/src/app.tsx"}, {"src/app.tsx", "/src/app.tsx"}, {"", ""},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_path(raw), clean) << raw;
  // Duplicates are found after cleaning and the first one keeps its place: "/a", "a" and "\a" are
  // all "/a", the empty text and "/" drop out, and the last "/a" adds nothing. The list form
  // differs from clean_path in one way: it keeps a backslash inside a name, while a leading one
  // still counts as a slash.
  EXPECT_EQ(clean_paths({"/a", "a", "\\a", "", "/", "b", "/a"}), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(clean_paths({"x", "y", "x"}), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(clean_paths({}).empty());
  // A "\\" inside a name or an escape is the read's to tell, so it is kept.
  EXPECT_EQ(clean_paths({"\\src\\app.ts", "/src/app.ts", "c\\xFE.c", "/c\\xFE.c"}),
            (std::vector<std::string>{"/src\\app.ts", "/src/app.ts", "/c\\xFE.c"}));
}

TEST(InspectCvPaths, CoverageComplete) {
  // Keys are matched in cleaned form too, so "src/a.ts" and "\e.ts" here answer for "/src/a.ts"
  // and "e.ts". Just the JSON boolean true counts as complete: the string "true", false and an
  // absent flag all mean the file still has to be read.
  const Json coverage = Json::parse(R"({
    "src/a.ts": {"complete": true},
    "/b.ts": {"complete": "true"},
    "c.ts": {"complete": false},
    "/d.ts": {},
    "\\e.ts": {"complete": true}
  })");
  struct Case {
    const char* path;
    bool complete;
  };
  for (const Case c : {Case{"/src/a.ts", true}, Case{"src/a.ts", true}, Case{"/b.ts", false}, Case{"c.ts", false},
                       Case{"/d.ts", false}, Case{"e.ts", true}, Case{"/missing.ts", false}}) {
    EXPECT_EQ(coverage_complete(coverage, c.path), c.complete) << c.path;
  }
  // Coverage that is left out, or is not an object, covers nothing rather than raising an error.
  EXPECT_FALSE(coverage_complete(std::nullopt, "/src/a.ts"));
  EXPECT_FALSE(coverage_complete(Json::array(), "/src/a.ts"));
}

TEST(InspectCvPaths, FilesToPassListsFromArgs) {
  struct Case {
    const char* args;
    std::vector<std::string> existing;
    std::vector<std::string> created;
  };
  // Entries are trimmed, and blank or non-string ones are dropped, but no slash is added and
  // repeats stay ("n", "n"), so cleaning is left to a later step. A list of the wrong type gives
  // way to its camelCase spelling. "paths" stands in for the existing files when both named lists
  // are empty; in the fourth case one new file is enough for it to be ignored. Arguments that are
  // not an object give two empty lists.
  const std::vector<Case> cases = {
      {R"({"paths": ["a", " ", 3, " b "]})", {"a", "b"}, {}},
      {R"({"existing_files_to_edit": [], "paths": ["a"]})", {"a"}, {}},
      {R"({"existing_files_to_edit": "x", "existingFilesToEdit": ["e"], "newFilesToCreate": ["n", "n"]})",
       {"e"},
       {"n", "n"}},
      {R"({"new_files_to_create": ["n"], "paths": ["ignored"]})", {}, {"n"}},
      {R"({"Paths": ["P"]})", {"P"}, {}},
      {R"({})", {}, {}},
      {R"([1, 2])", {}, {}},
  };
  for (const auto& c : cases) {
    const auto lists = files_to_pass_lists_from_args(Json::parse(c.args));
    EXPECT_EQ(lists.existing, c.existing) << c.args;
    EXPECT_EQ(lists.created, c.created) << c.args;
  }
}

// Members are destroyed in reverse order, so the folder, declared first, is removed after the host
// and the app are gone.
class InspectCvChat : public lanes_test::LanesTest {
 protected:
  void SetUp() override {
    // Seating is handed the app and a thread id, not the host, so the host has to be in the app's
    // state before a test seats anything.
    app_.state().manage(host_);
    fs::create_directories(folder_.path() / "src");
    std::ofstream(folder_.path() / "src" / "app.ts") << "export const a = 1;\nexport const b = 2;\n";
    std::ofstream(folder_.path() / "kept.ts") << "keep me\n";
  }
  // A failed ASSERT in a helper ends the helper alone: the failure is recorded and the test body
  // still runs on.
  void bind() { ASSERT_TRUE(host_->bind_chat(CV_THREAD, folder_.text())); }

  support::TempDir folder_{"cv-folder"};
  app_shell::AppHandle app_ = make_app();
  std::shared_ptr<chat_lanes::ChatLaneHost> host_ = chat_lanes::ChatLaneHost::create();
};

TEST_F(InspectCvChat, CoveredPathsAreSeatedWithoutAReadEvenForAnUnboundChat) {
  const Json coverage = Json::parse(R"({"src/app.ts": {"complete": true}, "/kept.ts": {"complete": true}})");
  // There is no bind() in this test, so success here shows that fully covered paths are seated
  // without touching the folder.
  auto seating = seat_inspect_paths(app_, CV_THREAD, {"src/app.ts", "kept.ts"}, coverage);
  ASSERT_TRUE(seating) << seating.error();
  ASSERT_EQ(seating->seats.size(), 2u);
  EXPECT_EQ(seating->seats[0].path, "/src/app.ts");
  EXPECT_EQ(seating->seats[0].status, "complete");
  EXPECT_EQ(seating->seats[1].status, "complete");
  EXPECT_TRUE(seating->blocks.empty());

  // A path still to be read needs the chat's binding.
  auto unbound = seat_inspect_paths(app_, CV_THREAD, {"src/app.ts", "other.ts"}, coverage);
  ASSERT_FALSE(unbound);
  EXPECT_NE(unbound.error().find("has no folder bind"), std::string::npos) << unbound.error();
}

TEST_F(InspectCvChat, CoveredSeatsComeFirstThenReadOnesWithTheirBlocks) {
  bind();
  const Json coverage = Json::parse(R"({"/kept.ts": {"complete": true}})");
  // Four inputs give three seats, because the two spellings of app.ts end up as one. kept.ts is
  // second in the input but comes first in the result, since covered seats go ahead of read ones.
  auto seating = seat_inspect_paths(app_, CV_THREAD, {"src\\app.ts", "kept.ts", "/src/app.ts", "gone.ts"}, coverage);
  ASSERT_TRUE(seating) << seating.error();
  ASSERT_EQ(seating->seats.size(), 3u);
  EXPECT_EQ(seating->seats[0].path, "/kept.ts");
  EXPECT_EQ(seating->seats[1].path, "/src/app.ts");
  EXPECT_EQ(seating->seats[1].status, "complete");
  EXPECT_EQ(seating->seats[2].path, "/gone.ts");
  EXPECT_EQ(seating->seats[2].status, "missing");
  // A block carries content that was read now. The covered file and the missing one have seats but
  // no block.
  ASSERT_EQ(seating->blocks.size(), 1u);
  EXPECT_EQ(seating->blocks[0]["path"], "/src/app.ts");
  EXPECT_TRUE(seating->blocks[0].contains("contentFingerprint"));

  auto prep = seat_prep_paths(app_, CV_THREAD, {"kept.ts"});
  ASSERT_TRUE(prep) << prep.error();
  ASSERT_EQ(prep->size(), 1u);  // no coverage: read afresh
}

TEST_F(InspectCvChat, InspectToolReceipts) {
  // Both entries clean to nothing, so the tool answers with its fixed text as a success, and does
  // so before the chat is bound.
  auto blank = inspect_file_tool_result(app_, CV_THREAD, {" ", "/"}, std::nullopt);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text, NO_VALID_PATHS_TEXT);
  EXPECT_TRUE(blank->blocks.empty());

  bind();
  auto read = inspect_file_tool_result(app_, CV_THREAD, {"src/app.ts", "gone.ts"}, std::nullopt);
  ASSERT_TRUE(read) << read.error();
  // The first line reports the first path alone, so the comparison stops at the first line break;
  // the missing file is looked for in the whole text.
  EXPECT_EQ(read->text.substr(0, read->text.find('\n')), "/src/app.ts: appended lines 1-2 of 2 \u2014 complete.");
  EXPECT_NE(read->text.find("/gone.ts"), std::string::npos);
  EXPECT_EQ(read->blocks.size(), 1u);
}

TEST_F(InspectCvChat, HandoffWithNoListsClearsTheLiveSet) {
  // The blank entry cleans away, leaving two empty lists. That is a valid handoff which clears the
  // set, and it needs no binding.
  auto answer = files_to_pass_tool_result(app_, CV_THREAD, {}, {" "});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text,
            "CURRENT VERSIONS handoff \u2014 live set is now exactly the carried paths.\nCarrying 0 path(s).\n"
            "(empty lists \u2014 CURRENT VERSIONS cleared for this handoff)");
  EXPECT_TRUE(answer->blocks.empty());
  EXPECT_TRUE(answer->carried.empty());
  EXPECT_TRUE(answer->nothing_carried);
}

TEST_F(InspectCvChat, HandoffCreatesNewFilesEmptyAndSeatsExistingOnes) {
  bind();
  // Five distinct paths are listed but three are carried: gone.ts is missing on disk and
  // "/../escape.ts" is refused. Both still appear in the lists of the text, with their failures
  // reported below.
  auto answer = files_to_pass_tool_result(app_, CV_THREAD, {"src/app.ts", "gone.ts"},
                                          {"/src/app.ts", "kept.ts", "src/new.ts", "../escape.ts"});
  ASSERT_TRUE(answer) << answer.error();
  // Listed as existing, so neither created nor listed as new; ".." steps out
  // of the chat's folder: refused and reported, the rest goes on.
  EXPECT_EQ(answer->text,
            "CURRENT VERSIONS handoff \u2014 live set is now exactly the carried paths.\n"
            "Carrying 3 path(s).\n"
            "Existing files to edit:\n- /src/app.ts\n- /gone.ts\n"
            "New files to create (empty on disk, seated last):\n- /kept.ts\n- /src/new.ts\n- /../escape.ts\n"
            "Failed / empty:\n- /gone.ts\n"
            "Create write failed:\n- /../escape.ts: Path cannot escape the workspace.");
  EXPECT_TRUE(fs::exists(folder_.path() / "src" / "new.ts"));
  EXPECT_EQ(fs::file_size(folder_.path() / "src" / "new.ts"), 0u);
  EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "escape.ts"));
  // An existing "new" file is not rewritten; it is seated after the existing files.
  std::ifstream kept(folder_.path() / "kept.ts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me\n");
  EXPECT_EQ(answer->carried, (std::vector<std::string>{"/src/app.ts", "/kept.ts", "/src/new.ts"}));
  EXPECT_FALSE(answer->nothing_carried);
  // The number is a lower bound because the test does not fix whether the empty src/new.ts gets a
  // block of its own.
  ASSERT_GE(answer->blocks.size(), 2u);
  EXPECT_EQ(answer->blocks[0]["path"], "/src/app.ts");
  EXPECT_EQ(answer->blocks[1]["path"], "/kept.ts");
}

}  // namespace
}  // namespace tavrin_host::inspect_seating
