// Chat, canvas and window lookups, and the workspace identity helpers.

#include <gtest/gtest.h>

#include <string>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "support/paths_fixture.hpp"

namespace {

using namespace workspace_files::paths;
using namespace paths_test;

// Checks how a chat's thread id or a window's name leads to a folder, and how folders compare once
// symbolic links are followed. Each lookup test fills the fields of its fixtures first, then calls
// the lookup with them. The tests that need real folders, files and links build them in a TempDir.
// Errors are compared as exact text, so rewording a message breaks these tests.
TEST(ChatLookups, ThreadIdFromValueTakesATrimmedNonBlankStringUnderId) {
  // The last two rows hold the right text in the wrong shape: a bare string and an array have no
  // "id" member to read, so both give nothing.
  const std::pair<platform::Json, std::optional<std::string>> cases[] = {
      {{{"id", " thread-1 "}}, "thread-1"},
      {{{"id", "   "}}, std::nullopt},
      {{{"id", 7}}, std::nullopt},
      {{{"threadId", "thread-1"}}, std::nullopt},
      {platform::Json("thread-1"), std::nullopt},
      {platform::Json::array({"id"}), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(thread_id_from_value(value), expected) << value.dump();
}

// The id is trimmed before it is judged or looked up. " \t" therefore fails just like an absent
// id, and " thread-2 " is quoted in the error without its blanks.
TEST(ChatLookups, LaneBindingsNeedAThreadIdWithABinding) {
  FixedLanes lanes;
  lanes.bindings["thread-1"] = binding_of("/home/u/w");
  EXPECT_EQ(lane_bindings(lanes, std::nullopt).error(), "Tool I/O requires threadId (chat lane bind).");
  EXPECT_EQ(lane_bindings(lanes, " \t").error(), "Tool I/O requires threadId (chat lane bind).");
  EXPECT_EQ(lane_bindings(lanes, " thread-2 ").error(),
            "Chat `thread-2` has no folder bind. Bind the chat before tool I/O.");
  EXPECT_EQ(lane_bindings(lanes, " thread-1 ")->main.folder, "/home/u/w");
}

TEST(ChatLookupsIntegration, MainFolderMustBeAnExistingDirectory) {
  TempDir tmp;
  FixedLanes lanes;
  lanes.bindings["thread-1"] = binding_of(tmp.text());
  // Bound to a regular file, so the path exists and only the directory check can refuse it.
  lanes.bindings["thread-2"] = {"thread-2", {tmp.file("f").string(), true}, {}};
  EXPECT_EQ(lane_main_folder(lanes, "thread-1"), tmp.path());
  EXPECT_EQ(lane_main_folder(lanes, "thread-2").error(),
            "Chat `thread-2` folder bind is not a directory: " + tmp.file("f").string());
}

TEST(ChatLookups, WindowFoldersPreferTheDeskChatsMainFolder) {
  FixedLanes lanes;
  FixedWindowRoots windows;
  // "main" has a usable desk chat, "workspace-a" a chat bound to a blank folder, "workspace-b" a
  // chat with no binding, and "workspace-c" no desk chat at all.
  lanes.desks = {{"main", "thread-1"}, {"workspace-a", "thread-blank"}, {"workspace-b", "thread-unbound"}};
  lanes.bindings["thread-1"] = binding_of("  /home/u/desk ");
  lanes.bindings["thread-blank"] = binding_of("   ");
  windows.roots = {{"main", "/home/u/root"}, {"workspace-a", "/home/u/a"}, {"workspace-c", ""}};

  EXPECT_EQ(desk_folder_for_window(lanes, "main"), "/home/u/desk");
  EXPECT_EQ(desk_folder_for_window(lanes, "workspace-a"), std::nullopt);
  EXPECT_EQ(desk_folder_for_window(lanes, "workspace-b"), std::nullopt);
  EXPECT_EQ(project_folder_for_window(lanes, windows, "main"), "/home/u/desk");
  // The blank desk folder counts as none, so the window's own root is used instead. An empty root,
  // as for "workspace-c", counts as none too.
  EXPECT_EQ(project_folder_for_window(lanes, windows, "workspace-a"), "/home/u/a");
  EXPECT_EQ(project_folder_for_window(lanes, windows, "workspace-c"), std::nullopt);
  EXPECT_EQ(project_folder_for_window(lanes, windows, "workspace-unknown"), std::nullopt);
}

TEST(CanonicalWorkspacePath, VolumeRootsAreARootWithNothingAfterIt) {
  for (const char* root : {"/", "//", "/.", "/./."})
    EXPECT_TRUE(workspace_files::paths::is_filesystem_volume_root(root)) << root;
  // "/.." is refused although the system would resolve it to "/": only separators and "." parts
  // may follow the root.
  for (const char* other : {"", "/..", "/a", "a", "."}) {
    EXPECT_FALSE(workspace_files::paths::is_filesystem_volume_root(other)) << other;
  }
}

TEST(CanonicalWorkspacePathIntegration, CanonicalFormRefusesMissingFilesAndTheRoot) {
  TempDir tmp;
  const stdfs::path real = tmp.folder("real");
  const stdfs::path alias = tmp.link("alias", real);
  using workspace_files::paths::canonical_workspace_path;
  EXPECT_EQ(canonical_workspace_path(tmp.path() / "gone").error(), "Workspace folder does not exist.");
  // The link itself exists, but its target does not, so it is reported as a missing folder.
  EXPECT_EQ(canonical_workspace_path(tmp.link("dangling", tmp.path() / "gone")).error(),
            "Workspace folder does not exist.");
  EXPECT_EQ(canonical_workspace_path(tmp.file("f")).error(), "Workspace root must be a folder.");
  EXPECT_EQ(canonical_workspace_path("/").error(),
            "Open a project folder \xE2\x80\x94 the filesystem root cannot be a Virelo workspace.");
  EXPECT_EQ(canonical_workspace_path(alias), real);
  // The ".." part and the trailing slash must both be gone from the result, since a path ending in
  // a slash compares unequal to one without.
  EXPECT_EQ(canonical_workspace_path(alias.string() + "/../real/"), real);
}

TEST(CanonicalWorkspacePathIntegration, EquivalenceAndIdentityFollowTheCanonicalFolder) {
  TempDir tmp;
  const stdfs::path real = tmp.folder("real");
  const stdfs::path alias = tmp.link("alias", real);
  using workspace_files::paths::folders_equivalent;
  EXPECT_TRUE(folders_equivalent(real, real.string() + "/"));
  EXPECT_TRUE(folders_equivalent(alias, real));
  // A missing folder has no canonical form, so the two paths are compared as spelled: the same
  // text matches, and one extra slash on the next line does not.
  EXPECT_TRUE(folders_equivalent(tmp.path() / "gone", tmp.path() / "gone"));
  EXPECT_FALSE(folders_equivalent(tmp.path() / "gone", tmp.path() / "gone/"));
  EXPECT_FALSE(folders_equivalent(real, tmp.folder("other")));

  EXPECT_EQ(workspace_files::paths::workspace_identity_path(alias), real);
  // With nothing on disk to follow, the identity is the path as given.
  EXPECT_EQ(workspace_files::paths::workspace_identity_path(tmp.path() / "gone/x"), tmp.path() / "gone/x");
}

TEST(ChatLookupsIntegration, OpenFoldersMatchByCanonicalFolder) {
  TempDir tmp;
  FixedOpenFolders open;
  open.folders = {tmp.folder("a"), "/not/there"};
  EXPECT_TRUE(is_open_folder(open, tmp.link("via-link", tmp.path() / "a")));
  EXPECT_TRUE(is_open_folder(open, "/not/there"));
  // A folder inside an open one is not itself open: the match is on equality, not containment.
  EXPECT_FALSE(is_open_folder(open, tmp.folder("a/inner")));
}

}  // namespace
