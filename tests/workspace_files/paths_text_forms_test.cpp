// The path vocabulary and the text forms: pure functions of their input.

#include <gtest/gtest.h>

#include <string>

#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "workspace_files/paths/prompt_paths.hpp"

namespace {

using namespace workspace_files::paths;

struct Classified {
  std::string path;
  bool absolute;
};

// The text is trimmed and backslashes count as slashes before the prefix is compared, and "/TMP/x"
// shows that case may differ. A root needs its following slash, so "/home" and "/homework/x" fail.
// A drive needs a letter, a colon and a separator, so "c:" and "1:/x" fail.
TEST(PathVocab, OnlyDriveFormsAndUserRootsAreFilesystemAbsolute) {
  const Classified cases[] = {
      {"/home/u/a", true},      {"/Users/x", true},       {"  /etc/hosts ", true},  {"\\etc\\passwd", true},
      {"/TMP/x", true},         {"/private/var/x", true}, {"/root/.bashrc", true},  {"/var/log", true},
      {"c:/x", true},           {"C:\\work", true},       {"z:/", true},            {"/home", false},
      {"/etc", false},          {"/opt/x", false},        {"/usr/bin/env", false},
      {"/mnt/data", false},     {"/src/main.rs", false},  {"src/main.rs", false},   {"", false},
      {"   ", false},           {"c:", false},            {"1:/x", false},          {"/homework/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_files::paths::is_filesystem_absolute_path(c.path), c.absolute) << '"' << c.path << '"';
  }
}

struct TextCase {
  std::string in;
  std::string out;
};

// Each ".." removes the last kept part, and is dropped when none is left. For "a/../../b" the
// first ".." removes "a", the second has nothing to remove, and "b" remains.
TEST(PathNormalizers, LexicalNormalisationAppliesDotsWithoutClimbingAboveTheRoot) {
  const TextCase cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/..", "/"},         {"/../../x", "/x"},   {"//a//b/", "/a/b"},
      {"/a/b/..", "/a"},       {"a/../../b", "b"},   {"/", "/"},           {"/a/.", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_lexical_path(c.in).string(), c.out) << c.in;
}

// Any ".." is refused, even one that would stay inside, as in "src/../x". A backslash is an
// ordinary name character here, so "\a" comes back unchanged. Empty input and "/" both succeed
// with an empty path, which stands for the workspace itself.
TEST(PathNormalizers, JailedRelativePathDropsLeadingSlashesAndRefusesAnyClimb) {
  const TextCase ok[] = {{"///src/./a.rs", "src/a.rs"}, {"", ""}, {"/", ""}, {"a//b", "a/b"}, {"\\a", "\\a"}};
  for (const auto& c : ok) {
    auto rel = jailed_relative_path(c.in);
    ASSERT_TRUE(rel.has_value()) << c.in;
    EXPECT_EQ(rel->string(), c.out) << c.in;
  }
  for (std::string bad : {"..", "src/../x", "/a/b/../../..", "./.."}) {
    EXPECT_EQ(jailed_relative_path(bad).error(), "Path cannot escape the workspace.") << bad;
  }
}

// The result keeps the portal folder's name and whatever follows it, including a trailing slash.
// The name must end at a slash or at the end of the text, so "skillsx" is refused, and the leading
// slash is required.
TEST(PathNormalizers, PortalPrefixPassesOnlySkillsAndMemoriesCaseSensitively) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/.WorkspaceBrain/skills", "skills"},
      {"/.WorkspaceBrain/memories", "memories"},
      {"/.WorkspaceBrain/skills/", "skills/"},
      {"/.WorkspaceBrain/skills/pdf/SKILL.md", "skills/pdf/SKILL.md"},
      {"/.WorkspaceBrain/memories/a.md", "memories/a.md"},
      {"/.WorkspaceBrain", std::nullopt},
      {"/.WorkspaceBrain/", std::nullopt},
      {"/.WorkspaceBrain/notes.md", std::nullopt},
      {"/.WorkspaceBrain/skillsx", std::nullopt},
      {"/.workspacebrain/skills", std::nullopt},
      {".WorkspaceBrain/skills", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_brain_portal_prefix(in), out) << in;
}

// Here backslashes do separate parts, and an empty result is an error. "/./" is not empty as text,
// but nothing is left once the slashes and the dot are dropped, so it gets the same error as "".
TEST(PathNormalizers, BrainCacheSubPathMustBeRelativeAndNotEmpty) {
  EXPECT_EQ(safe_workspace_brain_cache_relative_path("\\debug\\./a.json")->string(), "debug/a.json");
  EXPECT_EQ(safe_workspace_brain_cache_relative_path("//x").value().string(), "x");
  EXPECT_EQ(safe_workspace_brain_cache_relative_path("a/../b").error(), "WorkspaceBrain cache path must be relative.");
  EXPECT_EQ(safe_workspace_brain_cache_relative_path("/./").error(), "WorkspaceBrain cache path is empty.");
  EXPECT_EQ(safe_workspace_brain_cache_relative_path("").error(), "WorkspaceBrain cache path is empty.");
}

// The workspace form trims outer blanks and turns backslashes into slashes before it reduces the
// leading ones to one. The prompt form does neither: " a" keeps its blank, and a leading backslash
// is not dropped as a slash would be, so "\src" becomes "//src".
TEST(PathNormalizers, WorkspaceAndPromptForms) {
  const TextCase workspace[] = {{"src/a.rs", "/src/a.rs"}, {"///a/b/", "/a/b/"}, {"\\src\\a", "/src/a"},
                                {"  ", "/"},               {" x ", "/x"}};
  for (const auto& c : workspace) EXPECT_EQ(normalize_workspace_path(c.in), c.out) << c.in;
  const TextCase prompt[] = {{"src\\a", "/src/a"}, {"//a", "/a"}, {"", "/"}, {"\\src", "//src"}, {" a", "/ a"}};
  for (const auto& c : prompt) EXPECT_EQ(normalize_prompt_path(c.in), c.out) << c.in;
}

// The filesystem root loses its only slash and gives an empty key. A byte that is not valid UTF-8
// is replaced by the three bytes of U+FFFD, so the key can be carried as text.
TEST(PromptPaths, FolderRootKeyDropsTrailingSlashes) {
  EXPECT_EQ(workspace_files::paths::folder_root_key("/home/u/proj/"), "/home/u/proj");
  EXPECT_EQ(workspace_files::paths::folder_root_key("/"), "");
  EXPECT_EQ(workspace_files::paths::folder_root_key(std::string("/home/\xFF")), "/home/\xEF\xBF\xBD");
}

// The folder is passed with a trailing slash throughout, yet "/home/u/proj" without one still maps
// to "/". The prefix must end at a folder boundary, so "/home/u/projX/a" stays whole. Paths
// outside the folder are kept, relative ones gain a leading slash, and only empty input stays
// empty.
TEST(PromptPaths, WorkspacePromptPathNamesFilesFromTheRoot) {
  const TextCase cases[] = {
      {"/home/u/proj/src/a.rs", "/src/a.rs"},
      {"/home/u/proj/", "/"},
      {"/home/u/proj", "/"},
      {"/home/u/proj//src", "/src"},
      {"\\home\\u\\proj\\src\\a.rs", "/src/a.rs"},
      {"/etc/hosts", "/etc/hosts"},
      {"/home/u/projX/a", "/home/u/projX/a"},
      {"/", "/"},
      {"src/a.rs", "/src/a.rs"},
      {"./././a", "/a"},
      {"//srv/x", "/srv/x"},
      {"./", "/"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace_files::paths::workspace_prompt_path("/home/u/proj/", c.in), c.out) << c.in;
}

// The two folders are compared without their trailing slashes, so "/home/u/p/" and "/home/u/p" are
// the same root. A relative path only has its backslashes turned and gains no leading slash,
// unlike in the prompt form above.
TEST(PromptPaths, ReceiptPathIsShortenedOnlyWhenBothFoldersAreTheSameRoot) {
  EXPECT_EQ(workspace_files::paths::receipt_path_for_inspect(" /home/u/p/src/a.rs ", "/home/u/p/", "/home/u/p"),
            "/src/a.rs");
  EXPECT_EQ(workspace_files::paths::receipt_path_for_inspect("/home/u/p/src/a.rs", "/home/u/q", "/home/u/p"),
            "/home/u/p/src/a.rs");
  EXPECT_EQ(workspace_files::paths::receipt_path_for_inspect("src\\a.rs", "/home/u/p", "/home/u/p"), "src/a.rs");
  EXPECT_EQ(workspace_files::paths::receipt_path_for_inspect("   ", "/home/u/p", "/home/u/p"), "");
}

struct MatchCase {
  std::string path;
  // The stored text of the expected folder; no value means that no folder may match.
  std::optional<std::string> folder;
};

void expect_matches(const workspace_files::paths::ChatBinding& binding, std::initializer_list<MatchCase> cases) {
  for (const auto& c : cases) {
    const auto* folder = binding.matched_folder(c.path);
    if (!c.folder) {
      EXPECT_EQ(folder, nullptr) << c.path;
    } else {
      // The pointer is null when nothing matches, so this must stop the helper before the next
      // line reads through it.
      ASSERT_NE(folder, nullptr) << c.path;
      EXPECT_EQ(folder->folder, *c.folder) << c.path;
    }
  }
}

// "/opt/data/x" counts as non-absolute under the vocabulary above, so it goes to the main folder.
// "/HOME/U/APP/x" counts as absolute, and since folders are compared with case it matches nothing
// instead of falling back.
TEST(ChatBindingMatch, NonAbsolutePathsGoToTheMainFolderAndTheDeepestFolderWins) {
  expect_matches({"t", {"/home/u/app", true}, {}}, {
                                                       {"src/main.rs", "/home/u/app"},
                                                       {"", "/home/u/app"},
                                                       {"/src/main.rs", "/home/u/app"},
                                                       {"/opt/data/x", "/home/u/app"},
                                                       {"/home/u/app", "/home/u/app"},
                                                       {"/home/u/app/", "/home/u/app"},
                                                       {"/home/u/application/x", std::nullopt},
                                                       {"/HOME/U/APP/x", std::nullopt},
                                                   });
  // The shallower folder is listed first, so taking the first match would give "/home/u/lib" for
  // "/home/u/lib/sub/x".
  expect_matches({"t", {"/home/u/app", true}, {{"/home/u/lib", false}, {"/home/u/lib/sub", true}}},
                 {
                     {"/home/u/lib/sub/x", "/home/u/lib/sub"},
                     {"/home/u/lib/x", "/home/u/lib"},
                     {" \\home\\u\\lib ", "/home/u/lib"},
                 });
  // A trailing slash makes a stored text longer, and the longer text wins.
  expect_matches({"t", {"/home/u/app/", true}, {{"/home/u/app", false}}}, {{"/home/u/app/x", "/home/u/app/"}});
  // The same pair with the slash on the attached folder: the length decides, not whether a folder
  // is main or attached.
  expect_matches({"t", {"/home/u/app", true}, {{"/home/u/app/", false}}}, {{"/home/u/app/x", "/home/u/app/"}});
  // Slashes are unified for the comparison but the folder is returned as it was stored. The drive
  // letter is compared with case, so "c:" does not match "C:".
  expect_matches({"t", {"C:\\work\\app", true}, {}}, {{"c:/work/app/a.txt", std::nullopt},
                                                       {"C:/work/app/a.txt", "C:\\work\\app"}});
}

}  // namespace
