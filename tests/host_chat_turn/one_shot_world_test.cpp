/*
 * Covers how a one-shot turn gathers its world: instruction files and memories are read from a
 * real folder on disk, minted into a packet, and turned into the ordered messages for the model.
 * The fixture gives each test its own project folder and a sibling outside it; the message and id
 * tests need no disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/world/one_shot_world.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace host_chat_turn::world;
using platform::Json;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << text;
}

const std::string AGENTS_HEADING = "━━━ AGENTS.md ━━━\n\n";
const std::string CLAUDE_HEADING = "━━━ CLAUDE.md ━━━\n\n";

class OneShotWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = app.home.root() / "proj";
    outside = app.home.root() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
  }
  turn_test::TurnApp app;
  fs::path root;
  fs::path outside;
};

TEST_F(OneShotWorldTest, InstructionFilesFoundByLowerCaseNameWithHeadings) {
  write(root / "Agents.MD", "  Use make.  \n");
  write(root / "CLAUDE.md", "Be brief.");
  // File names match in any case, but the headings keep one spelling. Each text is trimmed and a
  // blank line separates the sections.
  EXPECT_EQ(project_instructions(root), AGENTS_HEADING + "Use make.\n\n" + CLAUDE_HEADING + "Be brief.");
}

TEST_F(OneShotWorldTest, BlankOversizeAndEscapingFilesGiveNoSection) {
  write(outside / "secret.md", "stolen");
  // The link lies in the project but its target does not, so nothing of the target may be shown.
  fs::create_symlink(outside / "secret.md", root / "agents.md");
  write(root / "claude.md", " \n\t");
  EXPECT_EQ(project_instructions(root), "");

  // The old link has to go first, since create_symlink fails on an existing path. The new link
  // stays inside the project and is followed.
  fs::remove(root / "agents.md");
  write(root / "real.md", "inside link");
  fs::create_symlink(root / "real.md", root / "agents.md");
  // One byte over the cap drops the whole file; it is not cut to fit.
  write(root / "claude.md", std::string(CONTEXT_FILE_CAP_BYTES + 1, 'x'));
  EXPECT_EQ(project_instructions(root), AGENTS_HEADING + "inside link");
}

TEST_F(OneShotWorldTest, MintReadsMemoriesOfTheBoundChat) {
  auto lanes = chat_lanes::ChatLaneHost::create();
  // The minting call receives only the app handle, so the lanes must be managed by the app and the
  // chat bound before it runs.
  app.app.state->manage(lanes);
  ASSERT_TRUE(lanes->bind_chat("chat-1", root.string()));
  auto data = workspace_brain::workspace_brain_data_dir_for_root(root);
  ASSERT_TRUE(data);
  write(*data / "memories" / "user_memories.md", "- tabs\n");
  write(*data / "memories" / "user_patterns.md", "- tests first\n");
  write(root / "agents.md", "Rules");

  // The second image has an empty url and is dropped, which leaves one part.
  const Json images = Json::array({"data:image/png;base64,AA", Json{{"url", ""}}});
  const OneShotWorldPacket packet =
      mint_one_shot_world(app.handle(), "chat-1", " " + root.string() + "/ ", false, "a", images);
  EXPECT_EQ(packet.base.folder_name, "proj");
  // Outer spaces are trimmed but the final slash stays, and the folder name is still "proj".
  EXPECT_EQ(packet.base.folder_path, root.string() + "/");
  EXPECT_EQ(packet.base.project_instructions, AGENTS_HEADING + "Rules");
  // Memories keep their final newline, unlike the instruction text, which is trimmed.
  EXPECT_EQ(packet.base.user_memories, "- tabs\n");
  EXPECT_EQ(packet.base.user_patterns, "- tests first\n");
  EXPECT_TRUE(packet.base.folder_bound);
  EXPECT_EQ(packet.base.coding_slot, "a");
  EXPECT_EQ(packet.image_parts.size(), 1u);
  EXPECT_EQ(packet.previous_turns_budget, 96'000u);

  const OneShotWorldPacket bare = mint_one_shot_world(app.handle(), "unbound-chat", std::nullopt, true, "", std::nullopt);
  EXPECT_EQ(bare.base.folder_name, "");
  EXPECT_EQ(bare.base.project_instructions, "");
  EXPECT_EQ(bare.base.user_memories, "");
  EXPECT_FALSE(bare.base.folder_bound);
  EXPECT_TRUE(bare.base.orchestrated);
}

TEST(OneShotWorldBuild, MessagesInOrderWithCacheMarksAndSeat) {
  // Blank parts produce no messages at all, not empty ones.
  EXPECT_TRUE(build_one_shot_world(OneShotWorldInput{" ", "\n", "\t", {}, {}}).empty());
  OneShotWorldInput input{" sys ", " prev ", " hello ", {llm::ImagePart{"data:x"}}, {llm::ChatMessage::user("extra")}};
  const auto messages = build_one_shot_world(input);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[0].content, "sys");
  EXPECT_TRUE(messages[0].cache_ephemeral);
  EXPECT_EQ(messages[0].seat, std::nullopt);
  EXPECT_EQ(messages[1].seat, llm::WorldSeat::PreviousTurns);
  EXPECT_EQ(messages[1].content, "prev");
  EXPECT_EQ(messages[2].role, "user");
  EXPECT_EQ(messages[2].content, "hello");
  EXPECT_EQ(messages[2].image_parts, (std::vector<llm::ImagePart>{{"data:x"}}));
  EXPECT_EQ(messages[3], llm::ChatMessage::user("extra"));
}

TEST(OneShotWorldIds, TurnIdAndWakeFeedIds) {
  const std::string id = mint_turn_id();
  // The prefix takes 5 characters and leaves 36, the length of a UUID written with hyphens.
  EXPECT_EQ(id.size(), 41u);
  EXPECT_TRUE(id.starts_with("turn_"));
  // A blank live id falls back to the turn id, even on wake 1. Otherwise wake 0 uses the trimmed
  // live id, and wake 3 builds its own id from turn and wake number.
  EXPECT_EQ(wake_assistant_feed_id("  ", "turn_x", 1), "assistant_turn_x");
  EXPECT_EQ(wake_assistant_feed_id(" live ", "turn_x", 0), "live");
  EXPECT_EQ(wake_assistant_feed_id("live", "turn_x", 3), "turn_x:wake:3:assistant");
}

}  // namespace
