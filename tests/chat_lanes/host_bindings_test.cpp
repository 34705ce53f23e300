/*
 * Exercises the chat lane host directly, without the command router: binding a chat to its main
 * folder, attaching further folders, finding chats by folder, and keeping a working directory and
 * a versions object per chat. Tests bind through the host, then read back either from the same
 * host or from a newly loaded supervisor, which shows that a change was stored. A chat needs a
 * main folder before others can be attached. Chat ids are trimmed, and existing folders are
 * compared by what they resolve to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "chat_lanes/chat_lane_host.hpp"
#include "support/lanes_fixture.hpp"

namespace {

using chat_lanes::ChatLaneHost;
using chat_lanes::LaneSupervisor;
using workspace_files::paths::ChatBinding;

class HostBindingsTest : public lanes_test::LanesTest {
 protected:
  // The folder and the link to it must really exist, since two spellings can be matched only when
  // the file system can resolve both.
  void SetUp() override {
    project_ = home_.root() / "project";
    std::filesystem::create_directories(project_ / "sub");
    std::filesystem::create_directory_symlink(project_, home_.root() / "link");
  }

  std::shared_ptr<ChatLaneHost> host_ = ChatLaneHost::create();
  std::filesystem::path project_;
};

TEST_F(HostBindingsTest, RebindingToTheSameOrAnEquivalentFolderKeepsTheBinding) {
  auto bound = host_->bind_chat("  t1 ", project_.string());
  ASSERT_TRUE(bound) << bound.error();
  // The id is stored trimmed, so "  t1 " becomes "t1", and a new main folder is writable with
  // nothing attached.
  EXPECT_TRUE(*bound == (ChatBinding{"t1", {project_.string(), true}, {}}));

  // A trailing slash and a symbolic link both lead to the bound folder. The bind succeeds, but the
  // spelling stored first stays.
  for (const std::string& same : {project_.string() + "/", (home_.root() / "link").string()}) {
    auto again = host_->bind_chat("t1", same);
    ASSERT_TRUE(again) << same << ": " << again.error();
    EXPECT_EQ(again->main.folder, project_.string());
  }

  // A subfolder of the bound folder counts as a different one, and the refusal quotes both paths.
  const std::string other = (project_ / "sub").string();
  EXPECT_EQ(host_->bind_chat("t1", other).error(),
            "Chat `t1` is already bound to `" + project_.string() + "`; cannot rebind to `" + other + "`.");
}

TEST_F(HostBindingsTest, FoldersThatDoNotExistMatchOnlyByteForByte) {
  ASSERT_TRUE(host_->bind_chat("t1", "/nowhere/app"));
  EXPECT_TRUE(host_->bind_chat("t1", "/nowhere/app"));
  // With nothing on disk to resolve, the extra slash is enough to make this another folder and the
  // rebind is refused.
  EXPECT_FALSE(host_->bind_chat("t1", "/nowhere/app/"));
}

TEST_F(HostBindingsTest, BindRefusesBlankIdsBeforeLookingAtTheFolder) {
  // Both arguments are blank here, so the message shows which check comes first.
  EXPECT_EQ(host_->bind_chat("  ", " ").error(), "Chat id is required.");
  EXPECT_EQ(host_->bind_chat("t1", " ").error(), "Chat folder binding requires a non-empty folder path.");
}

TEST_F(HostBindingsTest, BindIfUnboundBindsOnlyWhenAFolderIsGiven) {
  // Two layers: the call succeeds, and the optional inside it is empty because no folder was
  // given. A blank folder counts as none.
  EXPECT_EQ(*host_->bind_chat_if_unbound("t1", std::nullopt), std::nullopt);
  EXPECT_EQ(*host_->bind_chat_if_unbound("t1", "  "), std::nullopt);
  EXPECT_FALSE(host_->supervisor()->binding("t1"));
  // The blank id is tolerated as long as there is nothing to bind; with a folder, as in the next
  // line, it is refused.
  EXPECT_EQ(*host_->bind_chat_if_unbound(" ", std::nullopt), std::nullopt);
  EXPECT_EQ(host_->bind_chat_if_unbound(" ", "/w/a").error(), "Chat id is required.");

  EXPECT_EQ(*host_->bind_chat_if_unbound("t1", " /w/a "), "/w/a");
  // Bound already: the stored folder wins, whatever is asked for now.
  EXPECT_EQ(*host_->bind_chat_if_unbound("t1", "/w/other"), "/w/a");
  // A newly loaded supervisor knows the binding, so it was written out and not just held in
  // memory.
  EXPECT_EQ(LaneSupervisor::load()->binding("t1")->main.folder, "/w/a");
}

TEST_F(HostBindingsTest, AttachAddsOrUpdatesFoldersAndNeedsAMainBind) {
  EXPECT_EQ(host_->attach_folder("t1", "/w/lib", true).error(),
            "Chat `t1` has no main bind. Bind the chat before attaching folders.");
  ASSERT_TRUE(host_->bind_chat("t1", "/w/a"));
  // Attaching the main folder succeeds but adds no entry, so the main folder never doubles as an
  // attached one.
  EXPECT_TRUE(host_->attach_folder("t1", "/w/a", false)->attached.empty());
  ASSERT_TRUE(host_->attach_folder("t1", "/w/lib", true));
  // The second attach with another flag updates the entry: one folder remains, now read-only.
  auto updated = host_->attach_folder("t1", "/w/lib", false);
  ASSERT_TRUE(updated);
  ASSERT_EQ(updated->attached.size(), 1u);
  EXPECT_FALSE(updated->attached.front().is_writable);
  EXPECT_TRUE(*LaneSupervisor::load()->binding("t1") == *updated);
}

TEST_F(HostBindingsTest, ChatsBoundToFolderCompareMainFoldersByEquivalence) {
  ASSERT_TRUE(host_->bind_chat("t1", project_.string()));
  // `t2` keeps the link's spelling and is still found through the project path. `t3` has the
  // project attached but its main folder is elsewhere, so it is left out.
  ASSERT_TRUE(host_->bind_chat("t2", (home_.root() / "link").string()));
  ASSERT_TRUE(host_->bind_chat("t3", "/w/elsewhere"));
  ASSERT_TRUE(host_->attach_folder("t3", project_.string(), true));
  auto chats = host_->chats_bound_to_folder(project_.string() + "/");
  // Sorted first so that the test does not depend on the order in which the host lists chats.
  std::sort(chats.begin(), chats.end());
  EXPECT_EQ(chats, (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(HostBindingsTest, PerChatMemoriesKeepOnlyWhatTheyShould) {
  ASSERT_TRUE(host_->set_terminal_cwd(" t1 ", std::filesystem::path("/w/a/src")));
  EXPECT_EQ(host_->terminal_cwd("t1"), std::filesystem::path("/w/a/src"));
  // Passing no path clears the remembered directory, and still needs a chat id, as the last check
  // of this group shows.
  ASSERT_TRUE(host_->set_terminal_cwd("t1", std::nullopt));
  EXPECT_EQ(host_->terminal_cwd("t1"), std::nullopt);
  EXPECT_EQ(host_->set_terminal_cwd(" ", std::nullopt).error(), "Chat id is required.");

  ASSERT_TRUE(host_->set_current_versions_deposit("t1", platform::Json{{"react", "18"}}));
  EXPECT_EQ(host_->current_versions_deposit(" t1"), (platform::Json{{"react", "18"}}));
  for (const platform::Json& not_an_object : {platform::Json::array({1}), platform::Json("v")}) {
    // An object is stored again in each round; without it, the empty answer could mean that
    // nothing was there instead of that the array or string had cleared it.
    ASSERT_TRUE(host_->set_current_versions_deposit("t1", platform::Json{{"a", 1}}));
    ASSERT_TRUE(host_->set_current_versions_deposit("t1", not_an_object));
    EXPECT_EQ(host_->current_versions_deposit("t1"), std::nullopt);
  }
  // Reading with a blank id answers with nothing and gives no error.
  EXPECT_EQ(host_->current_versions_deposit(""), std::nullopt);
}

}  // namespace
