#include "workspace_files/ignore/ignore_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "tree_fixture.hpp"

namespace {

using tree_test::Scratch;
using workspace_files::ignore::WorkspaceIgnoreFilter;

struct GlobCase {
  const char* glob;
  const char* text;
  bool matches;
};

TEST(WorkspaceIgnoreGlob, FollowsGitWildcards) {
  const GlobCase cases[] = {
      {"*.log", "a.log", true},       {"*.log", "dir/a.log", false},   {"a?c", "abc", true},
      {"a?c", "a/c", false},          {"**/foo", "foo", true},         {"**/foo", "a/b/foo", true},
      {"a/**/b", "a/b", true},        {"a/**/b", "a/x/y/b", true},     {"a/**/b", "ab", false},
      {"abc/**", "abc/x/y", true},    {"abc/**", "abc", false},        {"a**b", "a/b", false},
      {"a**b", "axxb", true},         {"[a-c]x", "bx", true},          {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},        {"[]]", "]", true},              {"[[:digit:]]*", "7up", true},
      {"[[:upper:]]", "a", false},    {"\\*", "*", true},              {"\\*", "x", false},
      {"x[/]y", "x/y", false},        {"sp\\ ace", "sp ace", true},    {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_files::ignore::glob_matches(c.glob, c.text), c.matches) << c.glob << " vs " << c.text;
  }
}

TEST(WorkspaceIgnoreGlob, RefusesLinesGitCanNeverMatch) {
  for (const char* line : {"[abc", "foo\\", "", "#comment", "!", "/", "   ", "[[:nope:]]"}) {
    EXPECT_FALSE(workspace_files::ignore::parse_gitignore_line(line).has_value()) << line;
  }
  auto trailing = workspace_files::ignore::parse_gitignore_line("name   ");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->glob, "name");
  auto escaped = workspace_files::ignore::parse_gitignore_line("name\\ ");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->glob, "name\\ ");
}

TEST(WorkspaceIgnoreBuiltins, DsStoreAndUniversalNamesAtAnyDepth) {
  Scratch root;
  WorkspaceIgnoreFilter filter(root.path());
  struct Case {
    const char* path;
    bool dir;
    bool ignored;
  } cases[] = {
      {"a\\b\\.DS_Store", false, true},
      {".DS_Store/x", false, false},
      {"packages/app/node_modules/x/index.js", false, true},
      {"Node_Modules/x", false, false},
      {"out", false, true},
      {"src/target", false, true},
      {"Code Cache/x", false, true},
      {".WorkspaceBrain", true, true},
      {"///src/main.rs", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.is_ignored(c.path, c.dir), c.ignored) << c.path;
  EXPECT_EQ(workspace_files::ignore::universal_ignored_dir_names().size(), 49u);
}

TEST(WorkspaceIgnoreHiddenDot, AllowlistDecides) {
  struct Case {
    const char* path;
    bool hidden;
  } cases[] = {
      {"src/main.rs", false},
      {".github/workflows/ci.yml", true},
      {".env", true},
      {".env.example", false},
      {".env.example.local", false},
      {".eslintrc.json", false},
      {"web/.gitignore", false},
      {".vscode/.gitignore", false},
      {"/.WorkspaceBrain/skills/a.md", false},
      {"/.WorkspaceBrain/skills", false},
      {"/.WorkspaceBrain/skillsets/a.md", true},
      {"/.WorkspaceBrain", true},
      {".cursor\\rules", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_files::ignore::is_hidden_dot_path(c.path), c.hidden) << c.path;
}

TEST(WorkspaceIgnoreFilterRules, RootFileAncestorsExcludeAndEncoding) {
  Scratch root;
  root.file(".gitignore", "*.log\r\nlogs/\n# note\n   \n[broken\n/only-root.txt\n!important.log\ntmp");
  root.dir(".git/info");
  root.file(".git/info/exclude", "!keep.log\nsecret/\n");
  WorkspaceIgnoreFilter filter(root.path());
  struct Case {
    const char* path;
    bool dir;
    bool ignored;
  } cases[] = {
      {"a.log", false, true},
      {"important.log", false, false},
      {"keep.log", false, false},  // the exclude file's negation comes last
      {"logs", true, true},
      {"logs", false, false},
      {"logs/a.txt", false, true},  // through its ancestor
      {"only-root.txt", false, true},
      {"sub/only-root.txt", false, false},
      {"sub/tmp", false, true},  // a last line without a line feed counts
      {"secret/x", false, true},
      {"[broken", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.is_ignored(c.path, c.dir), c.ignored) << c.path;
}

TEST(WorkspaceIgnoreFilterRules, InvalidUtf8GitignoreContributesNothing) {
  Scratch root;
  root.file(".gitignore", std::string("*.log\n\xff\xfe\n"));
  WorkspaceIgnoreFilter filter(root.path());
  EXPECT_FALSE(filter.is_ignored("a.log", false));
}

TEST(WorkspaceIgnoreFilterRules, NestedFilesStackAndNegationStaysLocal) {
  Scratch root;
  root.file(".gitignore", "*.log\n");
  root.file("sub/.gitignore", "!keep.log\n*.tmp\n");
  root.dir("sub/nested");
  root.file("other/.gitignore", "*.md\n");
  WorkspaceIgnoreFilter filter(root.path());

  filter.enter_dir(root.path() / "sub", "sub");
  EXPECT_EQ(filter.depth(), 2u);
  EXPECT_TRUE(filter.is_ignored("sub/keep.log", false));  // git would bring it back
  EXPECT_TRUE(filter.is_ignored("sub/a.tmp", false));
  filter.enter_dir(root.path() / "sub/nested", "sub/nested");  // no .gitignore: adds nothing
  EXPECT_EQ(filter.depth(), 2u);
  filter.leave_dir("sub/nested");  // and removes nothing
  EXPECT_EQ(filter.depth(), 2u);
  EXPECT_TRUE(filter.is_ignored("sub/z.tmp", false));
  EXPECT_FALSE(filter.is_ignored("other/a.tmp", false));  // not below sub
  filter.leave_dir("sub");
  EXPECT_EQ(filter.depth(), 1u);
  EXPECT_FALSE(filter.is_ignored("sub/a.tmp", false));
  filter.leave_dir("");
  EXPECT_EQ(filter.depth(), 1u);  // the root entry stays
}

// ---- differential test against git ------------------------------------------

const std::vector<std::string> PATTERN_POOL = {
    "*.log",     "!keep.log",   "logs/",       "/foo",          "foo",           "foo/",
    "src/**/y.txt", "**/lib",   "src/*",       "*.[ch]",        "[!a]*.txt",     "doc/**",
    "a/**/foo",  "?.log",       "*.txt",       "!*.txt",        "\\#hash",       "\\!bang",
    "x\\[1\\].txt", "sp\\ ace.txt", "lib/",    "/src/lib",      "**/deep/**",    "b.txt   ",
    "[[:digit:]]*", "!src/lib", "deep",        "*",             "!*/",           "src/lib/",
    "**/*.c",    "a/b",         "!a/b/foo",    "/logs/keep.log", "**",           "*/foo",
    "[a-c].log", "!logs/",      "doc/frotz/",  "z*.md",         "!doc/frotz/z.md", "\\*star",
};

const std::vector<std::string> FILES = {
    "a.log",          "b.txt",       "keep.log",       "foo",              "1st.txt",
    "src/main.c",     "src/a.log",   "src/keep.log",   "src/lib/x.c",      "src/lib/deep/y.txt",
    "src/y.txt",      "logs/a.txt",  "logs/keep.log",  "doc/frotz/z.md",   "doc/z.md",
    "a/foo/inner.txt", "a/b/foo",    "a/x/y/foo",      "#hash",            "!bang",
    "x[1].txt",       "sp ace.txt",  "lib/readme",     "deep/q.h",         "*star",
    "c.log",          "z.md",
};

std::set<std::string> all_paths() {
  std::set<std::string> paths;
  for (const auto& file : FILES) {
    for (std::size_t cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1)) {
      paths.insert(file.substr(0, cut));
    }
    paths.insert(file);
  }
  return paths;
}

TEST(WorkspaceIgnoreGitIntegration, AgreesWithGitCheckIgnoreOnOneGitignore) {
  Scratch root;
  for (const auto& file : FILES) root.file(file);
  auto init = platform::process::run(platform::process::Command("git").arg("init").arg("-q").current_dir(root.path()));
  ASSERT_TRUE(init && init->status.success()) << (init ? init->err : init.error());

  const auto paths = all_paths();
  std::string stdin_text;
  for (const auto& path : paths) stdin_text += path + "\n";

  std::mt19937 random(20240611);
  std::size_t ignored_by_git = 0;
  for (int round = 0; round < 150; ++round) {
    std::string gitignore;
    int lines = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < lines; ++i) gitignore += PATTERN_POOL[random() % PATTERN_POOL.size()] + "\n";
    root.file(".gitignore", gitignore);

    auto git = platform::process::run(platform::process::Command("git")
                                          .args({"check-ignore", "--no-index", "--stdin"})
                                          .current_dir(root.path())
                                          .stdin_bytes(stdin_text));
    ASSERT_TRUE(git) << git.error();
    std::set<std::string> by_git;
    std::istringstream out(git->out);
    for (std::string line; std::getline(out, line);) by_git.insert(line);
    ignored_by_git += by_git.size();

    WorkspaceIgnoreFilter filter(root.path());
    for (const auto& path : paths) {
      bool is_dir = std::filesystem::is_directory(root.path() / path);
      EXPECT_EQ(filter.is_ignored(path, is_dir), by_git.contains(path))
          << "path " << path << " with .gitignore:\n" << gitignore;
    }
  }
  // The corpus must exercise both answers, or the comparison proves nothing.
  EXPECT_GT(ignored_by_git, 150u);
  EXPECT_LT(ignored_by_git, 150u * paths.size());
}

}  // namespace
