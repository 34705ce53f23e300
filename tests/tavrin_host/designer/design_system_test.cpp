// The design system the Designer grows stance by stance, its file in the
// project folder, the two tools its model is offered and the transcript
// reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/designer/design_system.hpp"
#include "tavrin_host/designer/tools.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using tavrin_host::designer::designer_challenge_tools;
using tavrin_host::designer::merge_stance;
using tavrin_host::designer::read_existing_design_system;
using tavrin_host::designer::transcript_texts;
using tavrin_host::designer::write_design_system;

TEST(MergeStance, FirstStanceOpensTheHeadingAndLaterOnesFollowARule) {
  struct Case {
    const char* name;
    std::string existing;
    std::string stance;
    std::string expected;
  };
  const Case cases[] = {
      {"first stance, blanks trimmed", "", "  One primary action per view. \n", "# Design system\n\nOne primary action per view.\n"},
      {"white space only counts as empty", " \n\t ", "Calm greys.", "# Design system\n\nCalm greys.\n"},
      {"second stance after a rule, no final break", "# Design system\n\nCalm greys.\n", "\n One accent. ",
       "# Design system\n\nCalm greys.\n\n---\n\nOne accent."},
      {"third stance", "# Design system\n\nA\n\n---\n\nB", "C", "# Design system\n\nA\n\n---\n\nB\n\n---\n\nC"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_stance(c.existing, c.stance), c.expected) << c.name;
}

struct DesignSystemFile : ::testing::Test {
  support::TempDir home{"vv-designer"};
  fs::path folder = home.path() / "project";

  void SetUp() override { fs::create_directories(folder); }

  void put(const std::string& bytes) {
    std::ofstream(folder / "design-system.md", std::ios::binary) << bytes;
  }
  std::string file_text() {
    std::ifstream in(folder / "design-system.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DesignSystemFile, ReadsTheFileOrNothing) {
  EXPECT_EQ(read_existing_design_system(folder.string()), "") << "absent file";
  put("# Design system\n\nCalm greys.\n");
  EXPECT_EQ(read_existing_design_system(folder.string()), "# Design system\n\nCalm greys.\n");
  put("caf\xC3 broken");
  EXPECT_EQ(read_existing_design_system(folder.string()), "") << "not UTF-8";
  fs::remove(folder / "design-system.md");
  fs::create_directory(folder / "design-system.md");
  EXPECT_EQ(read_existing_design_system(folder.string()), "") << "a folder in its place";
}

TEST_F(DesignSystemFile, ALinkThatLeadsOutOfTheProjectIsNotRead) {
  std::ofstream(home.path() / "secret.txt") << "outside text";
  fs::create_symlink(home.path() / "secret.txt", folder / "design-system.md");
  EXPECT_EQ(read_existing_design_system(folder.string()), "");
  std::ofstream(folder / "kept.md") << "inside text";
  fs::remove(folder / "design-system.md");
  fs::create_symlink("kept.md", folder / "design-system.md");
  EXPECT_EQ(read_existing_design_system(folder.string()), "inside text") << "a link inside the folder";
}

TEST_F(DesignSystemFile, WriteReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  put("an older and much longer design system that must not survive in part");
  ASSERT_TRUE(write_design_system(folder.string(), "# Design system\n\nNew.\n"));
  EXPECT_EQ(file_text(), "# Design system\n\nNew.\n");
  ASSERT_TRUE(write_design_system(folder.string(), ""));
  EXPECT_EQ(file_text(), "");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"design-system.md"});
}

TEST_F(DesignSystemFile, WriteFailureIsReported) {
  auto missing = write_design_system((folder / "gone").string(), "# Design system\n\nX\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("design-system.md"), std::string::npos) << missing.error();

  fs::create_directory(folder / "design-system.md");
  EXPECT_FALSE(write_design_system(folder.string(), "text")) << "a folder where the file goes";
}

TEST(DesignerTools, ChallengeAndSignOffWithTheirRequiredArguments) {
  const std::vector<Json> tools = designer_challenge_tools();
  ASSERT_EQ(tools.size(), 2u);
  const Json challenge = Json::parse(R"({"type":"function","function":{"name":"issue_design_challenge",
    "description":"Issue the design challenge to the Coder. Returns findings, proposed stance, and what must change.",
    "parameters":{"type":"object","additionalProperties":false,
      "required":["findings","proposed_stance","must_change"],
      "properties":{
        "findings":{"type":"string","description":"Concrete drifts found against the live surface, one per line."},
        "proposed_stance":{"type":"string","description":"The stance this surface should hold."},
        "must_change":{"type":"string","description":"The specific changes the Coder must make."}}}}})");
  const Json sign_off = Json::parse(R"({"type":"function","function":{"name":"mark_design_signed_off",
    "description":"Sign off: the checks pass against the live surface and the design system MD is coherent. Ends the fight.",
    "parameters":{"type":"object","additionalProperties":false,"required":["summary"],
      "properties":{"summary":{"type":"string","description":"One-sentence summary of the delivered design system."}}}}})");
  EXPECT_EQ(tools[0], challenge);
  EXPECT_EQ(tools[1], sign_off);
  // Written with the keys ascending, as every JSON value built in memory.
  EXPECT_EQ(tools[1].dump().substr(0, 24), R"({"function":{"descriptio)");
}

TEST(TranscriptTexts, StringContentOnlyInOrder) {
  struct Case {
    const char* name;
    const char* messages;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"strings kept unchanged", R"([{"role":"user","content":"  hi "},{"role":"assistant","content":"ok"}])",
       {"  hi ", "ok"}},
      {"numeric and missing content skipped", R"([{"content":3},{"role":"user"},{"content":null}])", {}},
      {"empty string is one empty text", R"([{"content":""}])", {""}},
      {"not an array", R"({"content":"x"})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript_texts(Json::parse(c.messages)), c.expected) << c.name;
}

}  // namespace
