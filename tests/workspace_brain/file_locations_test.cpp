/*
 * Checks where the workspace brain keeps its files, by calling the location functions against a
 * temporary root and looking at the disk afterwards. The first tests are pure: a workspace path
 * goes in and a folder name comes out. The fixture tests go further, because asking for a path
 * also creates folders and takes over a folder kept under the legacy key. The last test covers the
 * step before that, from a chat id or thread root to a workspace, with one shared "unbound"
 * database for chats that have no folder.
 */
#include "workspace_brain/file_locations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/brain_fixture.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

TEST(WorkspaceCacheKey, MatchesTheWorkedExamples) {
  struct Case {
    const char* path;
    const char* key;
    const char* legacy;
  } cases[] = {
      {"/home/user/projects/demo", "demo-67a7917e3d9674ca", "demo-88e6f21b3a7d34ed"},
      {"/srv/My Project", "My-Project-a6d39e3dbba78c8b", "My-Project-fc53002b61bdc7be"},
      {"/", "workspace-af63a24c860189fe", "workspace-cf1d3eb93fcb5a7a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_cache_key(c.path), c.key) << c.path;
    EXPECT_EQ(legacy_workspace_cache_key(c.path), c.legacy) << c.path;
  }
  EXPECT_EQ(workspace_cache_key(""), "workspace-cbf29ce484222325");
}

TEST(WorkspaceCacheKey, NameIsSanitisedFromThePathAsPassed) {
  const auto name_of = [](const char* path) {
    // A key is the name, a hyphen and 16 hex digits, so cutting 17 characters off the end leaves
    // the name: "demo-67a7917e3d9674ca" gives "demo".
    const std::string key = workspace_cache_key(path);
    return key.substr(0, key.size() - 17);
  };
  // Spaces and underscores go from the ends of the last path component, while the dots inside
  // "a..b" stay. A component with nothing usable left falls back to "workspace".
  EXPECT_EQ(name_of("/nowhere/ build_ "), "build");
  EXPECT_EQ(name_of("/nowhere/..."), "workspace");
  EXPECT_EQ(name_of("/nowhere/проект"), "workspace");
  EXPECT_EQ(name_of("/nowhere/a..b"), "a..b");
  EXPECT_EQ(name_of("/nowhere/x/.."), "workspace");
}

class BrainLocationsIntegration : public BrainTest {};

TEST_F(BrainLocationsIntegration, LegacyFolderMovesToTheCurrentKeyOnce) {
  const fs::path workspace = root_ / "proj";
  fs::create_directories(workspace);
  const fs::path brain = root_ / "cache" / "VudovoVeviz" / "WorkspaceBrain";
  const fs::path legacy = brain / legacy_workspace_cache_key(workspace);
  fs::create_directories(legacy);
  std::ofstream(legacy / "workspace-history.sqlite") << "kept";

  // Asking for the path is what moves the folder, so the checks on the disk have to come after
  // this call.
  const fs::path db = value_of(workspace_brain_sqlite_path_for_root(workspace));
  EXPECT_EQ(db, brain / workspace_cache_key(workspace) / "workspace-history.sqlite");
  EXPECT_FALSE(fs::exists(legacy));
  std::ifstream moved(db);
  std::string content;
  moved >> content;
  EXPECT_EQ(content, "kept");
}

TEST_F(BrainLocationsIntegration, FoldersRemovedUnderneathAreMadeAgain) {
  const fs::path workspace = root_ / "proj";
  fs::create_directories(workspace);
  const fs::path cache = value_of(workspace_block_cache_dir_for_root(workspace));
  const fs::path data = value_of(workspace_brain_data_dir_for_root(workspace));
  ASSERT_TRUE(fs::is_directory(cache));
  ASSERT_TRUE(fs::is_directory(data));

  // Both folders were handed out a moment ago. The next calls must look at the disk again, as an
  // answer remembered from the first call would name folders that are gone.
  fs::remove_all(cache);
  fs::remove_all(data);
  EXPECT_EQ(value_of(workspace_block_cache_dir_for_root(workspace)), cache);
  EXPECT_EQ(value_of(workspace_brain_data_dir_for_root(workspace)), data);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_directory(data));

  // With the current folder gone, a legacy one that appeared meanwhile is
  // still taken over rather than left beside an empty new folder.
  fs::remove_all(cache);
  // Legacy and current folders are siblings that differ only in their key.
  const fs::path legacy = cache.parent_path() / legacy_workspace_cache_key(workspace);
  fs::create_directories(legacy);
  std::ofstream(legacy / "workspace-history.sqlite") << "kept";
  EXPECT_EQ(value_of(workspace_block_cache_dir_for_root(workspace)), cache);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(cache / "workspace-history.sqlite"));

  // A file put where the folder was is no folder, and is reported.
  fs::remove_all(data);
  std::ofstream(data) << "not a folder";
  EXPECT_FALSE(workspace_brain_data_dir_for_root(workspace));
}

TEST_F(BrainLocationsIntegration, ChatsAndWindowsFindTheirDatabase) {
  struct Chats : ChatFolderLookup {
    // The transparent comparator std::less<> lets find take the string_view without building a
    // string first.
    std::map<std::string, std::string, std::less<>> folders;
    std::optional<std::string> main_folder(std::string_view chat) const override {
      auto it = folders.find(chat);
      if (it == folders.end()) return std::nullopt;
      return it->second;
    }
  } chats;
  const fs::path workspace = root_ / "proj";
  fs::create_directories(workspace);
  // The padding has to be trimmed from the folder here and from the chat id in " bound " below,
  // since the map holds the bare id.
  chats.folders["bound"] = " " + workspace.string() + " ";
  // A folder of blanks counts as no folder, so this chat shares the unbound database with an
  // unknown one. A blank chat id, in contrast, is an error.
  chats.folders["blank"] = "  ";

  const fs::path unbound = root_ / "cache" / "VudovoVeviz" / "WorkspaceBrain" / "unbound" / "workspace-history.sqlite";
  const fs::path bound = value_of(workspace_brain_sqlite_path_for_root(workspace));
  EXPECT_EQ(value_of(workspace_brain_path_for_chat(chats, " bound ")), bound);
  EXPECT_EQ(value_of(workspace_brain_path_for_chat(chats, "blank")), unbound);
  EXPECT_EQ(value_of(workspace_brain_path_for_chat(chats, "stranger")), unbound);
  EXPECT_EQ(workspace_brain_path_for_chat(chats, "  ").error(), "Chat id is required for brain I/O.");
  EXPECT_EQ(value_of(workspace_brain_sqlite_path_for_thread_root(std::string(" \t"))), unbound);

  // Durable data sits under the data root, not the cache root, but under the same workspace key.
  EXPECT_EQ(value_of(workspace_brain_data_dir_for_root(workspace)),
            root_ / "data" / "VudovoVeviz" / "WorkspaceBrain" / workspace_cache_key(workspace));
}

}  // namespace
