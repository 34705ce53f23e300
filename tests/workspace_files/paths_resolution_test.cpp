// Resolution against one root, a chat's bound folders, a named folder and a
// window root, on real folders, symbolic links included.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/writes/read_text.hpp"
#include "support/folder_chain.hpp"
#include "platform/fs/fs.hpp"
#include "support/paths_fixture.hpp"

namespace {

using namespace workspace_files::paths;
using namespace paths_test;

constexpr const char* ESCAPE = "Path cannot escape the workspace.";

class PathResolutionIntegration : public ::testing::Test {
 protected:
  TempHome home;
  FixedBrainFolders brain{home.dir().path() / "brain"};
  TempDir tmp;
  stdfs::path root = tmp.folder("proj");
  std::string root_text = root.string();
};

struct RootCase {
  std::string path;
  std::string expected;  // below the root ("" for the root itself), or an error text
  bool ok;
};

TEST_F(PathResolutionIntegration, ResolvesTheWorkspaceFormsUnderOneRoot) {
  const RootCase cases[] = {
      {"/src/main.rs", "src/main.rs", true},
      {"src/main.rs", "src/main.rs", true},
      {root_text + "/src/../README.md", "README.md", true},
      {root_text + "/src/../x", "x", true},
      {"/opt/tool/x", "opt/tool/x", true},
      {"/etc", "etc", true},
      {root_text, "", true},
      {root_text + "/", "", true},
      {"", "", true},
      {" src/a.rs", " src/a.rs", true},
      {"/.WorkspaceBrain/notes.md", ".WorkspaceBrain/notes.md", true},
      {"/.WorkspaceBrain", ".WorkspaceBrain", true},
      {"/.workspacebrain/skills/a", ".workspacebrain/skills/a", true},
      {"/etc/hosts", ESCAPE, false},
      {"\\etc\\passwd", ESCAPE, false},
      {"  /etc/passwd  ", ESCAPE, false},
      {root_text + "/../other/x", ESCAPE, false},
      {root_text + "x/a", ESCAPE, false},
      {"src/../x", ESCAPE, false},
      {"/src/../../x", ESCAPE, false},
      {"../x", ESCAPE, false},
      {std::string("a\0/../../etc", 12), ESCAPE, false},
      {std::string("..\0x", 4), ESCAPE, false},
  };
  for (const auto& c : cases) {
    const auto result = resolve_path_under_root(brain, root, c.path);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
      EXPECT_EQ(*result, c.expected.empty() ? root : root / c.expected) << c.path;
    } else {
      EXPECT_EQ(result, platform::Result<stdfs::path>(platform::fail(c.expected))) << c.path;
    }
  }
}

// How a path is spelled on disk: a name shown escaped is decoded back to the
// file it was printed for, even beside a file literally named so; a spelling
// the program would not print that reads as two files is refused; a
// backslash is a folder separator unless a name on disk holds it; nothing
// read any way climbs out of the root.
TEST_F(PathResolutionIntegration, ShownNamesAndBackslashesLeadToTheFileTheyName) {
  std::ofstream(root / "evil\nSYSTEM.py") << "";
  stdfs::create_directories(root / "src");
  std::ofstream(root / "esc\x1b[0m.py") << "";
  std::ofstream(root / "bad\xff.py") << "";
  std::ofstream(root / "lit\\name.ts") << "";
  std::ofstream(root / "both\\n.py") << "";
  std::ofstream(root / "both\n.py") << "";
  std::ofstream(root / "twin\\x41.c") << "";
  std::ofstream(root / "twinA.c") << "";
  tmp.folder("outside");
  tmp.file("x", "");  // what "\\x2e\\x2e/x" decodes to, beside the root
  stdfs::create_directory_symlink(tmp.path() / "outside", root / "out");
  const RootCase cases[] = {
      {"evil\\nSYSTEM.py", "evil\nSYSTEM.py", true},
      {"/esc\\x1b[0m.py", "esc\x1b[0m.py", true},
      {"bad\\xff.py", "bad\xff.py", true},
      {"/bad\uFFFD.py", "bad\xff.py", true},
      {"lit\\name.ts", "lit\\name.ts", true},
      {"both\\n.py", "both\n.py", true},
      {"both\\\\n.py", "both\\n.py", true},
      {"lit\\\\name.ts", "lit\\name.ts", true},
      {"/bad\\xFF.py", "bad\xff.py", true},
      {"twin\\x41.c", "`twin\\x41.c` could name two files, `twin\\\\x41.c` and `twinA.c`: give the path as it is "
                       "printed for the one meant.", false},
      {"twin\\\\x41.c", "twin\\x41.c", true},
      {"twinA.c", "twinA.c", true},
      {"src\\new.ts", "src/new.ts", true},
      {"\\src\\a\\b.ts", "src/a/b.ts", true},
      {"nowhere\\x41.py", "nowhere/x41.py", true},
      {"..\\..\\etc\\passwd", ESCAPE, false},
      {"src\\..\\..\\x", ESCAPE, false},
      {"\\x2e\\x2e/x", ESCAPE, false},
      {"out\\x41", ESCAPE, false},
      {"evil\\x00.py", "evil/x00.py", true},
  };
  for (const auto& c : cases) {
    const auto result = resolve_path_under_root(brain, root, c.path);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
      EXPECT_EQ(*result, root / c.expected) << c.path;
    } else {
      EXPECT_EQ(result, platform::Result<stdfs::path>(platform::fail(c.expected))) << c.path;
    }
  }
}

// A file below folders whose names add up to more than one path may hold
// (18 names of 250 bytes) resolves and is read as the viewer reads it, and
// one that may not be read says so rather than that it is not there.
TEST_F(PathResolutionIntegration, AFileInAPathLongerThanTheSystemsLimitResolvesAndReads) {
  const std::string name(250, 'n');
  support::make_folder_chain(root, name.c_str(), 18);
  struct ChainGone {
    const stdfs::path& top;
    const std::string& name;
    ~ChainGone() { support::remove_folder_chain(top, name.c_str()); }
  } chain_gone{root, name};
  std::string deep;
  for (int i = 0; i < 18; ++i) deep += "/" + name;
  ASSERT_GT(deep.size(), 4096u);
  const auto resolved = resolve_under_root(brain, root, deep + "/leaf.rs");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->resolved.native(), root.native() + deep + "/leaf.rs");
  EXPECT_EQ(workspace_files::writes::read_workspace_text(resolved->jail, resolved->resolved), "fn deep() {}\n");
  const auto missing = resolve_under_root(brain, root, deep + "/none.rs");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(workspace_files::writes::read_workspace_text(missing->jail, missing->resolved).error(),
            platform::fs::os_text(ENOENT));
}

TEST_F(PathResolutionIntegration, PortalLeadsIntoTheBrainDataFolderAndRefusesClimbing) {
  const stdfs::path brain_dir = *brain.data_dir_for_root(root);
  stdfs::remove_all(brain_dir);

  EXPECT_EQ(resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/pdf/SKILL.md"),
            brain_dir / "skills/pdf/SKILL.md");
  EXPECT_TRUE(stdfs::is_directory(brain_dir)) << "the portal creates the brain data folder";
  EXPECT_EQ(resolve_path_under_root(brain, root, " \\.WorkspaceBrain\\memories "), brain_dir / "memories");
  EXPECT_EQ(resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/../../x").error(), ESCAPE);

  brain.fail_with("environment variable not found");
  EXPECT_EQ(resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/a").error(),
            "environment variable not found");
  EXPECT_TRUE(resolve_path_under_root(brain, root, "/src/a").has_value()) << "only the portal needs the brain";
}

TEST_F(PathResolutionIntegration, SymbolicLinksCannotLeadReadsOrWritesOutOfTheFolder) {
  const stdfs::path outside = tmp.folder("outside");
  tmp.file("outside/secret");
  tmp.folder("proj/src");
  tmp.link("proj/out", outside);
  tmp.link("proj/leak", outside / "secret");
  tmp.link("proj/dangling", outside / "not-yet");
  tmp.link("proj/inner", root / "src");
  tmp.link("proj/src/up", "../../outside");

  const auto binding = binding_of(root_text);
  const std::string refused[] = {"out/secret", "out/new.txt", "/out/deep/new.txt", "leak", "dangling",
                                 root_text + "/out/secret", "src/up/secret", "out"};
  for (const std::string& path : refused) {
    EXPECT_EQ(resolve_path_under_bindings(brain, binding, path, false).error(), ESCAPE) << "read " << path;
    EXPECT_EQ(resolve_path_under_bindings(brain, binding, path, true).error(), ESCAPE) << "write " << path;
  }
  EXPECT_EQ(resolve_path_under_root(brain, root, "inner/a.rs"), root / "inner/a.rs");

  const stdfs::path skills = *brain.data_dir_for_root(root) / "skills";
  stdfs::create_directories(skills);
  stdfs::create_symlink(outside, skills / "evil");
  EXPECT_EQ(resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/evil/x").error(), ESCAPE);
}

// A folder at the top of the workspace named like a host folder (a Django
// "users" app) is reached by the path the tools print for its files, for
// reading and for writing; a path that really leaves is still refused: a host
// file the workspace has no entry for, "..", and such a folder that is a
// link out.
TEST_F(PathResolutionIntegration, ATopFolderNamedLikeAHostFolderIsTheWorkspaces) {
  const auto binding = binding_of(root_text);
  for (const std::string name : {"users", "etc", "var", "tmp", "home", "root", "private"}) {
    tmp.file("proj/" + name + "/models.py");
    for (const std::string& path : {"/" + name + "/models.py", "/" + name + "/new/file.py", "/" + name}) {
      const stdfs::path expected = root / stdfs::path(path).relative_path();
      EXPECT_EQ(resolve_path_under_root(brain, root, path), expected) << path;
      for (bool write : {false, true}) {
        const auto bound = resolve_path_under_bindings(brain, binding, path, write);
        ASSERT_TRUE(bound) << path << ": " << bound.error();
        EXPECT_EQ(bound->root, root_text);
        EXPECT_EQ(bound->resolved, expected) << path;
      }
    }
    // The shell reads "/users" as the host's: the text-only rule stays.
    EXPECT_EQ(resolve_path_under_root_lexically(brain, root, "/" + name + "/models.py").error(), ESCAPE);
    EXPECT_EQ(binding.matched_folder("/" + name + "/models.py"), nullptr);
  }

  const stdfs::path outside = tmp.folder("outside");
  tmp.file("outside/secret");
  stdfs::remove_all(root / "var");
  tmp.link("proj/var", outside);
  const std::string refused[] = {"/var/secret", "/var/new.txt", "/USERS/models.py", "/users/../../outside/secret",
                                 "../outside/secret", "/private/../../outside/secret"};
  for (const std::string& path : refused) {
    EXPECT_EQ(resolve_path_under_root(brain, root, path).error(), ESCAPE) << path;
    EXPECT_EQ(resolve_path_under_bindings(brain, binding, path, false).error(), ESCAPE) << "read " << path;
    EXPECT_EQ(resolve_path_under_bindings(brain, binding, path, true).error(), ESCAPE) << "write " << path;
  }

  // A workspace without such a folder still refuses the host's files.
  const stdfs::path plain = tmp.folder("plain");
  for (const std::string path : {"/etc/passwd", "/users/x.py", "/tmp/x"}) {
    EXPECT_EQ(resolve_path_under_root(brain, plain, path).error(), ESCAPE) << path;
    EXPECT_EQ(resolve_path_under_bindings(brain, binding_of(plain.string()), path, false).error(), ESCAPE) << path;
  }
}

// The brain data folder holds more than the portal shows (the history
// database, the AI file policy); a link planted in a portal folder must not
// reach them.
TEST_F(PathResolutionIntegration, PortalLinksCannotReachTheRestOfTheBrainDataFolder) {
  const stdfs::path brain_dir = *brain.data_dir_for_root(root);
  stdfs::create_directories(brain_dir / "skills/pdf");
  stdfs::create_directories(brain_dir / "memories/notes");
  std::ofstream(brain_dir / "workspace-history.sqlite") << "db";
  std::ofstream(brain_dir / "memories/notes/a.md") << "a";
  stdfs::create_symlink(brain_dir / "workspace-history.sqlite", brain_dir / "memories/history");
  stdfs::create_symlink("..", brain_dir / "memories/up");
  stdfs::create_symlink("../..", brain_dir / "skills/pdf/top");
  stdfs::create_symlink("notes", brain_dir / "memories/alias");

  const std::string refused[] = {
      "/.WorkspaceBrain/memories/history",
      "/.WorkspaceBrain/memories/up/workspace-history.sqlite",
      "/.WorkspaceBrain/memories/up/ai-file-policy.json",
      "/.WorkspaceBrain/memories/up",
      "/.WorkspaceBrain/skills/pdf/top/workspace-history.sqlite",
      "/.WorkspaceBrain/skills/pdf/top/memories/notes/a.md",
  };
  for (const std::string& path : refused) {
    const auto result = resolve_path_under_root(brain, root, path);
    EXPECT_FALSE(result.has_value()) << path << " resolved to " << result.value_or("");
    if (!result) {
      EXPECT_EQ(result.error(), ESCAPE) << path;
    }
  }

  const std::pair<std::string, std::string> allowed[] = {
      {"/.WorkspaceBrain/memories/notes/a.md", "memories/notes/a.md"},
      {"/.WorkspaceBrain/memories/alias/a.md", "memories/alias/a.md"},
      {"/.WorkspaceBrain/memories/new.md", "memories/new.md"},
      {"/.WorkspaceBrain/skills", "skills"},
  };
  for (const auto& [path, below] : allowed) {
    const auto result = resolve_path_under_root(brain, root, path);
    ASSERT_TRUE(result.has_value()) << path << ": " << result.error();
    EXPECT_EQ(*result, brain_dir / below) << path;
  }

  // A portal folder that is itself a link leads nowhere, neither out of the
  // brain data folder nor back over it.
  const stdfs::path kept = tmp.folder("dotfiles/skills");
  tmp.file("dotfiles/skills/deploy.md");
  stdfs::remove_all(brain_dir / "skills");
  stdfs::create_symlink(kept, brain_dir / "skills");
  EXPECT_FALSE(resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/deploy.md").has_value());
  stdfs::remove(brain_dir / "skills");
  stdfs::create_symlink(".", brain_dir / "skills");
  const auto through_linked_folder =
      resolve_path_under_root(brain, root, "/.WorkspaceBrain/skills/workspace-history.sqlite");
  EXPECT_FALSE(through_linked_folder.has_value()) << through_linked_folder.value_or("");
}

TEST_F(PathResolutionIntegration, AFolderReachedThroughALinkStillHoldsItsOwnFiles) {
  const stdfs::path linked_root = tmp.link("alias", root);
  EXPECT_EQ(resolve_path_under_root(brain, linked_root, "/src/a.rs"), linked_root / "src/a.rs");
  EXPECT_EQ(resolve_path_under_root(brain, linked_root, linked_root.string() + "/b"), linked_root / "b");
}

struct BindingCase {
  std::string path;
  bool write;
  std::string root;      // expected root, or empty on failure
  std::string resolved;  // expected result, or the error text
};

TEST_F(PathResolutionIntegration, ResolvesUnderTheBoundFolderThatHoldsThePath) {
  const std::string w = tmp.folder("w").string();
  const std::string lib = tmp.folder("lib").string();
  const std::string sub = tmp.folder("w/sub").string();
  const auto binding = binding_of(w, true, {{lib, false}, {sub, true}, {"/opt/lib", true}});

  const BindingCase cases[] = {
      {lib + "/a", true, "", "Path is read-only in this chat."},
      {lib + "/a", false, lib, lib + "/a"},
      {"/src/a", true, w, w + "/src/a"},
      {"/tmp/x", false, "", ESCAPE},
      {sub + "/a", true, sub, sub + "/a"},
      {"/opt/lib/a", false, w, w + "/opt/lib/a"},
      {"/.WorkspaceBrain/skills/a", false, w, (*brain.data_dir_for_root(w) / "skills/a").string()},
  };
  for (const auto& c : cases) {
    const auto result = resolve_path_under_bindings(brain, binding, c.path, c.write);
    if (c.root.empty()) {
      EXPECT_EQ(result.error(), c.resolved) << c.path;
    } else {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
      EXPECT_EQ(result->root, c.root) << c.path;
      EXPECT_EQ(result->resolved, c.resolved) << c.path;
    }
  }

  const std::string missing = (tmp.path() / "gone").string();
  EXPECT_EQ(resolve_path_under_bindings(brain, binding_of(missing), "a", false).error(),
            "Bound folder is not a directory: " + missing);
}

// A read-only folder attached inside the writable main folder is reachable by
// text that names the main folder: relative, workspace-absolute, with "./",
// through a link. The write must be refused by where it lands, not by which
// folder's text matched.
TEST_F(PathResolutionIntegration, WritesThatLandInAReadOnlyFolderAreRefusedWhateverTheSpelling) {
  const std::string w = tmp.folder("w").string();
  const std::string vendor = tmp.folder("w/vendor").string();
  const std::string gen = tmp.folder("w/vendor/gen").string();
  tmp.file("w/vendor/x.c");
  tmp.link("w/vlink", "vendor");
  tmp.link("w/vendor-abs", vendor);
  tmp.link("w/src/deep", "../vendor/gen/..");
  const auto binding = binding_of(w, true, {{vendor, false}, {gen, true}});

  struct Case {
    std::string path;
    bool write_allowed;
    std::string lands_at;  // below w
  };
  const Case cases[] = {
      {"vendor/x.c", false, "vendor/x.c"},
      {"/vendor/x.c", false, "vendor/x.c"},
      {"./vendor/x.c", false, "vendor/x.c"},
      {"vlink/x.c", false, "vlink/x.c"},
      {"/vlink/new/file.c", false, "vlink/new/file.c"},
      {w + "/vlink/x.c", false, "vlink/x.c"},
      {"vendor-abs/x.c", false, "vendor-abs/x.c"},
      {"src/deep/x.c", false, "src/deep/x.c"},
      {"vendor", false, "vendor"},
      {"vlink", false, "vlink"},
      // A writable folder attached inside the read-only one stays writable:
      // the deepest bound folder holding the target decides, as for text.
      {"vendor/gen/out.c", true, "vendor/gen/out.c"},
      {"vlink/gen/out.c", true, "vlink/gen/out.c"},
      {"src/main.c", true, "src/main.c"},
      {"vendorx/a.c", true, "vendorx/a.c"},
  };
  for (const auto& c : cases) {
    const auto read = resolve_path_under_bindings(brain, binding, c.path, false);
    ASSERT_TRUE(read.has_value()) << "read " << c.path << ": " << read.error();
    EXPECT_EQ(read->resolved, stdfs::path(w) / c.lands_at) << c.path;

    const auto write = resolve_path_under_bindings(brain, binding, c.path, true);
    if (c.write_allowed) {
      ASSERT_TRUE(write.has_value()) << "write " << c.path << ": " << write.error();
      EXPECT_EQ(write->resolved, stdfs::path(w) / c.lands_at) << c.path;
    } else {
      EXPECT_FALSE(write.has_value()) << "write " << c.path << " resolved to "
                                      << (write ? write->resolved : stdfs::path());
      if (!write) {
        EXPECT_EQ(write.error(), "Path is read-only in this chat.") << "write " << c.path;
      }
    }
  }
}

TEST_F(PathResolutionIntegration, ToolPathTakesTheChatBindingElseTheNamedFolder) {
  FixedLanes lanes;
  lanes.bindings["thread-1"] = binding_of(root_text, false);
  const std::string file = tmp.file("plain.txt").string();

  struct Case {
    std::optional<std::string_view> thread;
    std::optional<std::string_view> folder;
    bool write;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, "Canvas I/O requires an explicit folder path."},
      {"  ", "  ", false, "Canvas I/O requires an explicit folder path."},
      {"", file, false, "Canvas folder is not a directory: " + file},
      {" thread-1 ", std::nullopt, true, "Path is read-only in this chat."},
      {"thread-9", root_text, false, "Chat `thread-9` has no folder bind. Bind the chat before tool I/O."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_tool_path(lanes, brain, c.thread, c.folder, "a", c.write).error(), c.expected);
  }

  const auto by_chat = resolve_tool_path(lanes, brain, " thread-1 ", std::nullopt, "/src/a", false);
  ASSERT_TRUE(by_chat.has_value()) << by_chat.error();
  EXPECT_EQ(by_chat->resolved, root / "src/a");

  // On the named-folder route the write flag plays no part.
  const auto by_folder = resolve_tool_path(lanes, brain, " ", " " + root_text + " ", "/src/a", true);
  ASSERT_TRUE(by_folder.has_value()) << by_folder.error();
  EXPECT_EQ(by_folder->root, root);
  EXPECT_EQ(by_folder->resolved, root / "src/a");
}

TEST_F(PathResolutionIntegration, RemoteCallersMayOnlyNameOpenFolders) {
  FixedLanes lanes;
  FixedOpenFolders open;
  open.folders = {tmp.link("open-alias", root)};
  const std::string other = tmp.folder("other").string();

  EXPECT_EQ(resolve_tool_path(lanes, brain, std::nullopt, other, "a", false, &open).error(),
            "Canvas folder is not an open workspace or a bound folder: " + other);
  const auto same_folder = resolve_tool_path(lanes, brain, std::nullopt, root_text + "/", "a", false, &open);
  ASSERT_TRUE(same_folder.has_value()) << same_folder.error();
  EXPECT_EQ(same_folder->resolved, root / "a");
  EXPECT_TRUE(resolve_tool_path(lanes, brain, std::nullopt, other, "a", false).has_value())
      << "local callers are not gated";
}

TEST_F(PathResolutionIntegration, ARootedPathIsTheRootsOwnAndAnEscapeIsRefused) {
  EXPECT_EQ(resolve_path_under_root(brain, root, "/src/a"), root / "src/a");
  EXPECT_EQ(resolve_path_under_root(brain, root, "/etc/passwd").error(), ESCAPE);
}

}  // namespace
