/*
 * Checks the glob matcher, the line parser and the stacked ignore filter, from fixed tables up to
 * random rules compared with git. Parsed lines go into a GitignoreMatcher, where the last matching
 * line decides; a WorkspaceIgnoreFilter starts with the root's rules, stacks a folder's .gitignore
 * on enter_dir and drops it on leave_dir. Each test writes its ignore files before it builds the
 * filter that reads them. GitIgnoreOracle supplies git's answers from a real repository, and
 * ignored_on_walk gives the filter's answer as a walk would get it.
 */
#include "workspace_files/ignore/ignore_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "support/temp_home.hpp"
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

// A line that is a plain name, or a star and a plain ending, is told
// without the glob; it must say what the glob says of every path.
TEST(WorkspaceIgnoreGlob, PlainLinesMatchWhatTheirGlobMatches) {
  // Plain names and plain endings stand beside close lookalikes that do need the glob, such as
  // *.[oa] with its class and \*.o, whose star is a literal character.
  const char* globs[] = {"git-add", "a/b", "*.o", "*.tar.gz", "*", "*/foo", "*.[oa]", "\\*.o", "**/x", "x*", "*o"};
  const char* texts[] = {"git-add", "git-add.c", "t/git-add", "a/b",  "a/b/c", "x.o",   "dir/x.o", ".o",  "o",
                         "a.tar.gz", "tar.gz",   "x/foo",     "x/y/foo", "foo", "x",    "*.o",     "a/x", "ab/"};
  for (const char* glob : globs) {
    // A new matcher for each glob, so the verdict comes from that one line.
    workspace_files::ignore::GitignoreMatcher matcher;
    // With all three flags off the line is not negated, not limited to folders and not matched by
    // base name, so its verdict must equal a bare glob_matches on the whole text.
    matcher.add(workspace_files::ignore::GitignorePattern{glob, false, false, false});
    for (const char* text : texts) {
      const bool expected = workspace_files::ignore::glob_matches(glob, text);
      EXPECT_EQ(matcher.matched(text, false) == workspace_files::ignore::MatchVerdict::Ignore, expected)
          << glob << " vs " << text;
    }
  }
}

// The matcher tries only the lines a text may match by its first and last
// bytes, plain lines by their text, and the rest latest first from two
// lists; whatever it skips, its verdict must be that of the last line whose
// glob matches, as asking every line in turn would give.
workspace_files::ignore::MatchVerdict verdict_line_by_line(
    const std::vector<workspace_files::ignore::GitignorePattern>& lines, std::string_view relative, bool is_dir) {
  // A line matched by base name sees what follows the last slash: t/b.o gives b.o, a text without
  // a slash is its own base name, and t/ gives an empty one.
  const std::size_t slash = relative.rfind('/');
  const std::string_view base_name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Going backwards makes the first hit the last matching line, so the loop can return at once.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->dir_only && !is_dir) continue;
    if (!workspace_files::ignore::glob_matches(line->glob, line->basename_only ? base_name : relative)) continue;
    // A negated hit is told apart from no hit at all: Whitelist means that a line brought the path
    // back, None that no line spoke of it.
    return line->negated ? workspace_files::ignore::MatchVerdict::Whitelist
                         : workspace_files::ignore::MatchVerdict::Ignore;
  }
  return workspace_files::ignore::MatchVerdict::None;
}

TEST(WorkspaceIgnoreGlob, ManyLinesOfEveryFormDecideAsTheLastMatchingOne) {
  // Shapes of real ignore files: classes at the end or inside, a star at
  // either end or inside, anchored paths, escapes, negations, folders only.
  const char* line_pool[] = {
      "*.[aos]", "*.py[co]", "!keep.[ch]", "*.o",    "/build",   "build/",   "!*.sh",     "t[0-9]*.sh", "*~",
      "*+",      "/cscope*", "trash dir*", "lib/*.so", "!lib/x*", "doc/**",  "**/tmp/",   "a?c",        "[!a]b",
      "\\*.o",   "x\\[1]",   "/t/*.[ch]", "*.tar.gz", "[[:digit:]]*", "UpgradeLog*.htm", "!*.htm", "*",   "!*/",
      "git-*",   "/git-core-*/?*", "?",   "**/x",     "*.[!a-c]", "[",       "t/",        "!t/b.o",     "*/b.o",
      "[]]x",    "*[a-]",   "*\\]",     "[[:alpha:]_]*", "*[\\]]", "!a\\*",
  };
  const char* texts[] = {
      "a.o",      "b.o",      "t/b.o",    "lib.a",       "x.s",      "a.pyc",     "a.pyd",     "keep.c",  "keep.h",
      "build",    "t/build",  "t0001.sh", "t/t0001.sh", "t1.c",     "t/t1.c",     "f~",        "f+",      "cscope.out",
      "t/cscope", "trash directory.t1", "lib/a.so", "lib/x.so", "lib/y/a.so", "doc/x", "a/tmp", "tmp",     "abc",
      "bb",       "ab",       "*.o",      "x[1]",     "a.tar.gz",   "7up",      "UpgradeLog1.htm", "git-add", "git-core-x/y",
      "x",        "a/x",      "a.d",      "a.b",      "t",          "ab/",      "t/",         "/",        "a//b",
      "]x",       "a-",       "b]",       "_a",         "a*",       "a]",
      "a/keep.c", "src/t0001.sh", "x/abc", "q/git-add",  "1/7up",    "z/]x",
  };
  // The sequence of mt19937 is fixed by the standard and is cut down with a plain remainder, so
  // the same seed draws the same lines on every platform.
  std::mt19937 random(20261227);
  for (int round = 0; round < 300; ++round) {
    std::vector<workspace_files::ignore::GitignorePattern> lines;
    workspace_files::ignore::GitignoreMatcher matcher;
    std::string shown;
    // Draws 1 to 12 lines. Repeats are welcome, since a line that comes again after its negation
    // changes which one is last.
    for (int count = 1 + static_cast<int>(random() % 12); count > 0; --count) {
      const char* line = line_pool[random() % std::size(line_pool)];
      auto pattern = workspace_files::ignore::parse_gitignore_line(line);
      // The pool holds lines the parser refuses, such as a lone bracket. They are left out of both
      // the list and the matcher, so the two stay in step.
      if (!pattern) continue;
      shown += std::string(line) + "\n";
      lines.push_back(*pattern);
      matcher.add(*pattern);
    }
    for (const char* text : texts) {
      // Each text is asked as a file and as a folder, whatever it looks like, so that folder-only
      // lines are tried both ways.
      for (const bool is_dir : {false, true}) {
        EXPECT_EQ(matcher.matched(text, is_dir), verdict_line_by_line(lines, text, is_dir))
            << text << (is_dir ? " (folder)" : "") << " with lines:\n" << shown;
      }
    }
  }
}

TEST(WorkspaceIgnoreGlob, RefusesLinesGitCanNeverMatch) {
  // An unclosed class, a backslash with nothing after it and an unknown class name are refused
  // like blanks and comments. So are a lone exclamation mark and a lone slash, which leave no
  // pattern once their sign is taken off.
  for (const char* line : {"[abc", "foo\\", "", "#comment", "!", "/", "   ", "[[:nope:]]"}) {
    EXPECT_FALSE(workspace_files::ignore::parse_gitignore_line(line).has_value()) << line;
  }
  // Blanks at the end are cut off, but an escaped one belongs to the name. Its backslash stays in
  // the glob, where the matcher reads it as a literal blank.
  auto trailing = workspace_files::ignore::parse_gitignore_line("name   ");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->glob, "name");
  auto escaped = workspace_files::ignore::parse_gitignore_line("name\\ ");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->glob, "name\\ ");
}

TEST(WorkspaceIgnoreBuiltins, DsStoreAndUniversalNamesAtAnyDepth) {
  Scratch root;
  // The root has no ignore files, so the answers come from the built-in rules alone.
  WorkspaceIgnoreFilter filter(root.path());
  // The universal names match a whole path part in its exact letter case, at any depth, and for
  // files as well as folders: out is ignored as a file, Node_Modules is not. The name .DS_Store
  // counts only as the last part, so .DS_Store/x is kept. Backslashes separate parts as slashes
  // do.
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
  // Pins the size of the list, so adding or removing a universal name means changing this number
  // too.
  EXPECT_EQ(workspace_files::ignore::universal_ignored_dir_names().size(), 49u);
}

TEST(WorkspaceIgnoreHiddenDot, AllowlistDecides) {
  // One allowed name can show a path below a hidden folder: .vscode/.gitignore is shown. Names
  // starting with .env.example pass, while .env alone does not. The skills folder is compared as a
  // whole part, so skillsets stays hidden, and so does .WorkspaceBrain itself.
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
  // Mixes the forms a real file may have: a carriage return before the line feed, a comment, a
  // line of blanks, an unclosed class and a last line without a line feed. The broken line must be
  // skipped without losing the ones after it.
  root.file(".gitignore", "*.log\r\nlogs/\n# note\n   \n[broken\n/only-root.txt\n!important.log\ntmp");
  root.dir(".git/info");
  root.file(".git/info/exclude", "!keep.log\nsecret/\n");
  WorkspaceIgnoreFilter filter(root.path());
  // The folder-only line logs/ leaves a file named logs alone but reaches logs/a.txt through its
  // folder. The leading slash ties only-root.txt to the root, while tmp without a slash matches in
  // sub as well.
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
  // The bad bytes are on the second line, yet the valid *.log before them is dropped too: the file
  // is taken as a whole or not at all.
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
  // The root's own entry counts, so one entered folder with a .gitignore gives a depth of 2.
  EXPECT_EQ(filter.depth(), 2u);
  // The root's *.log still ignores the file, because the negation in sub can only undo lines of
  // its own file.
  EXPECT_TRUE(filter.is_ignored("sub/keep.log", false));  // git would bring it back
  EXPECT_TRUE(filter.is_ignored("sub/a.tmp", false));
  filter.enter_dir(root.path() / "sub/nested", "sub/nested");  // no .gitignore: adds nothing
  EXPECT_EQ(filter.depth(), 2u);
  // Walks pair each enter with a leave, and this folder pushed nothing. A plain pop here would
  // drop the rules of sub, which the next checks still need.
  filter.leave_dir("sub/nested");  // and removes nothing
  EXPECT_EQ(filter.depth(), 2u);
  EXPECT_TRUE(filter.is_ignored("sub/z.tmp", false));
  EXPECT_FALSE(filter.is_ignored("other/a.tmp", false));  // not below sub
  filter.leave_dir("sub");
  EXPECT_EQ(filter.depth(), 1u);
  EXPECT_FALSE(filter.is_ignored("sub/a.tmp", false));
  // Leaving the root must not empty the stack, or later questions would find no root rules.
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

// Names such as #hash, !bang, x[1].txt and *star are here so that the escaped lines of the pool
// have something to hit. keep.log and foo recur at several depths to tell anchored lines from free
// ones.
const std::vector<std::string> FILES = {
    "a.log",          "b.txt",       "keep.log",       "foo",              "1st.txt",
    "src/main.c",     "src/a.log",   "src/keep.log",   "src/lib/x.c",      "src/lib/deep/y.txt",
    "src/y.txt",      "logs/a.txt",  "logs/keep.log",  "doc/frotz/z.md",   "doc/z.md",
    "a/foo/inner.txt", "a/b/foo",    "a/x/y/foo",      "#hash",            "!bang",
    "x[1].txt",       "sp ace.txt",  "lib/readme",     "deep/q.h",         "*star",
    "c.log",          "z.md",
};

// Adds every folder above a file as a path of its own: a/b/foo gives a, a/b and a/b/foo. The set
// keeps folders shared by several files from being asked twice.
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

// A git repository over the FILES corpus whose ignore files the test rewrites,
// asked through `git check-ignore` with nobody's global settings in the way.
class GitIgnoreOracle {
 public:
  // Sets the environment before git first runs. A constructor cannot use ASSERT, so a git that is
  // missing or fails leaves ready_ false and each test must check ready() before it asks anything.
  GitIgnoreOracle() {
    home_.env().set("GIT_CONFIG_NOSYSTEM", "1");
    for (const auto& file : FILES) root_.file(file);
    auto init =
        platform::process::run(platform::process::Command("git").arg("init").arg("-q").current_dir(root_.path()));
    ready_ = init && init->status.success();
  }

  bool ready() const { return ready_; }
  const std::filesystem::path& root() const { return root_.path(); }

  // Writes the text as the ignore file, or removes the file when it is empty.
  void write(const std::string& relative, const std::string& text) {
    // Removing a file that is not there is no error, so this also works the first time and for an
    // ignore file that stays empty.
    std::filesystem::remove(root_.path() / relative);
    if (!text.empty()) root_.file(relative, text);
  }

  // One git run answers for all paths: they go in one per line, and git prints back just the
  // ignored ones. This needs names without line breaks, which holds for the corpus.
  std::set<std::string> ignored(const std::set<std::string>& paths) const {
    std::string stdin_text;
    for (const auto& path : paths) stdin_text += path + "\n";
    auto git = platform::process::run(platform::process::Command("git")
                                          .args({"check-ignore", "--no-index", "--stdin"})
                                          .current_dir(root_.path())
                                          .stdin_bytes(stdin_text));
    std::set<std::string> out;
    // 1 only says that nothing is ignored.
    if (!git || git->status.code().value_or(-1) > 1) {
      ADD_FAILURE() << "git check-ignore failed: " << (git ? git->err : git.error());
      return out;
    }
    std::istringstream lines(git->out);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
  }

 private:
  support::TempHome home_;
  Scratch root_;
  bool ready_ = false;
};

// The filter's answer for `path` as a walk that reached it would ask: every
// folder above it entered, root first.
bool ignored_on_walk(const std::filesystem::path& root, const std::string& path) {
  // A new filter for each path, so no rules are left from another walk. For src/lib/x.c it enters
  // src and then src/lib; the last part is not entered, even when it is a folder.
  WorkspaceIgnoreFilter filter(root);
  for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    filter.enter_dir(root / path.substr(0, cut), path.substr(0, cut));
  }
  // A path that is not on disk counts as a file here, as with the node_modules and .DS_Store cases
  // further down.
  return filter.is_ignored(path, std::filesystem::is_directory(root / path));
}

TEST(WorkspaceIgnoreGitIntegration, AgreesWithGitCheckIgnoreOnOneGitignore) {
  GitIgnoreOracle git;
  ASSERT_TRUE(git.ready());
  const auto paths = all_paths();

  std::mt19937 random(20240611);
  std::size_t ignored_by_git = 0;
  for (int round = 0; round < 150; ++round) {
    std::string gitignore;
    int lines = 1 + static_cast<int>(random() % 5);
    // Every line gets its line feed, so lines drawn one after another cannot run together.
    for (int i = 0; i < lines; ++i) gitignore += PATTERN_POOL[random() % PATTERN_POOL.size()] + "\n";
    git.write(".gitignore", gitignore);

    const auto by_git = git.ignored(paths);
    ignored_by_git += by_git.size();

    // Built after the write above, so that it reads this round's file. No folder is entered, since
    // the root's .gitignore is the only ignore file in this test.
    WorkspaceIgnoreFilter filter(git.root());
    for (const auto& path : paths) {
      bool is_dir = std::filesystem::is_directory(git.root() / path);
      EXPECT_EQ(filter.is_ignored(path, is_dir), by_git.contains(path))
          << "path " << path << " with .gitignore:\n" << gitignore;
    }
  }
  // The corpus must exercise both answers, or the comparison proves nothing.
  EXPECT_GT(ignored_by_git, 150u);
  // A rule that ignored everything in each of the 150 rounds would reach exactly this product, so
  // staying below it means that some paths were kept.
  EXPECT_LT(ignored_by_git, 150u * paths.size());
}

// Lines for the ".gitignore" of a folder below the root.
const std::vector<std::string> NESTED_POOL = {
    "*.c",   "!main.c", "lib/",  "/x.c",    "deep",    "*.txt",  "!y.txt", "**/y.txt", "lib/*.c", "!lib/",
    "/lib",  "*",       "!*.c",  "x.*",     "deep/",   "z.md",   "frotz/", "!frotz/z.md", "*.log", "!keep.log",
    "a.log", "**",      "?.c",   "/deep/*", "*/y.txt", "!*/",
};

struct IgnoreFiles {
  std::string root;                           // the root's .gitignore
  std::string exclude;                        // .git/info/exclude
  std::map<std::string, std::string> nested;  // folder, its .gitignore
};

// Lists every folder the random rounds may give a .gitignore. write_only clears just these, so a
// folder used there but missing here would keep its file into later rounds.
const std::vector<std::string> NESTED_FOLDERS = {"src", "src/lib", "doc"};

TEST(WorkspaceIgnoreGitIntegration, NestedFilesAndTheExcludeFileAgreeWithGit) {
  GitIgnoreOracle git;
  ASSERT_TRUE(git.ready());
  const auto paths = all_paths();
  // Draws 0 to 3 lines. In a plain round a negated line is dropped and not drawn again, so the
  // text may come out shorter or empty.
  auto lines_from = [](std::mt19937& random, const std::vector<std::string>& pool, bool negations) {
    std::string text;
    for (int i = static_cast<int>(random() % 4); i > 0; --i) {
      std::string line = pool[random() % pool.size()];
      if (negations || !line.starts_with('!')) text += line + "\n";
    }
    return text;
  };
  // Writes exactly these files: every other ignore file is removed.
  auto write_only = [&](const IgnoreFiles& files) {
    git.write(".gitignore", files.root);
    git.write(".git/info/exclude", files.exclude);
    for (const auto& folder : NESTED_FOLDERS) {
      // A folder without an entry gets an empty text, which makes git.write remove its file.
      auto own = files.nested.find(folder);
      git.write(folder + "/.gitignore", own == files.nested.end() ? std::string() : own->second);
    }
  };

  std::mt19937 random(20250301);
  std::size_t ignored_by_git = 0;
  for (int round = 0; round < 100; ++round) {
    // Every other round keeps to plain lines; only there must git's answer
    // for the whole set be the filter's (negations across files are the
    // known differences below).
    const bool negations = round % 2 == 1;
    // Braced initializers are evaluated from left to right, so the root's lines are drawn before
    // the exclude lines and a round can be repeated from the seed.
    IgnoreFiles files{lines_from(random, PATTERN_POOL, negations), lines_from(random, PATTERN_POOL, negations), {}};
    std::string shown = "root:\n" + files.root + "exclude:\n" + files.exclude;
    for (const auto& folder : NESTED_FOLDERS) {
      files.nested[folder] = lines_from(random, NESTED_POOL, negations);
      shown += folder + ":\n" + files.nested[folder];
    }

    write_only(files);
    std::set<std::string> ours;
    for (const auto& path : paths) {
      if (ignored_on_walk(git.root(), path)) ours.insert(path);
    }
    const auto by_git = git.ignored(paths);
    ignored_by_git += by_git.size();
    if (!negations) {
      EXPECT_EQ(ours, by_git) << shown;
      continue;
    }

    // With negations, each file still answers as git does on its own (the
    // root's lines followed by the exclude lines count as one file), and a
    // path is ignored when any file ignores it.
    std::set<std::string> by_any_file;
    // Each text is empty or ends in a line feed, so joining the two cannot merge a root line with
    // an exclude line. The exclude lines come second because the later line decides.
    std::vector<IgnoreFiles> one_file_each = {{files.root + files.exclude, "", {}}};
    for (const auto& [folder, text] : files.nested) one_file_each.push_back({"", "", {{folder, text}}});
    for (const auto& alone : one_file_each) {
      // Takes away the files of the step before, so git sees one file's rules at a time.
      write_only(alone);
      // Collects the union over all files. A path that git reports again for a second file is
      // already in the set and changes nothing.
      by_any_file.merge(git.ignored(paths));
    }
    EXPECT_EQ(ours, by_any_file) << shown;
  }
  EXPECT_GT(ignored_by_git, 100u);
  // Together with the check above, this shows that git both ignored and kept paths over the 100
  // rounds, so the comparisons were not all of one kind.
  EXPECT_LT(ignored_by_git, 100u * paths.size());
}

TEST(WorkspaceIgnoreGitIntegration, WhereTheRulesPartWaysWithGit) {
  // In each case the filter and git must give opposite answers. In the first, the root ignores
  // *.log and src brings keep.log back: git then shows src/keep.log, while here the root's line
  // still ignores it.
  struct Case {
    const char* reason;
    IgnoreFiles files;
    const char* path;
    bool ignored_here;
  } cases[] = {
      {"a negation only undoes earlier lines of its own file", {"*.log\n", "", {{"src", "!keep.log\n"}}},
       "src/keep.log", true},
      {"a deeper folder's negation does not undo an enclosing folder's file",
       {"", "", {{"src", "*.c\n"}, {"src/lib", "!x.c\n"}}}, "src/lib/x.c", true},
      {"exclude lines follow the root file's lines in one list, so they decide", {"*.log\n", "!keep.log\n", {}},
       "keep.log", false},
      {"the same list: a later exclude line overrides a root negation", {"!keep.log\n", "*.log\n", {}}, "keep.log",
       true},
      {"universal names are ignored whatever the files say", {"", "", {}}, "src/lib/deep/node_modules", true},
      {".DS_Store is ignored whatever the files say", {"", "", {}}, "doc/.DS_Store", true},
      {"an ignore file that is not UTF-8 contributes nothing", {"*.log\n\xff\n", "", {}}, "a.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Every case gets a repository of its own, so no ignore file carries over from the one before.
    GitIgnoreOracle git;
    ASSERT_TRUE(git.ready());
    git.write(".gitignore", c.files.root);
    git.write(".git/info/exclude", c.files.exclude);
    for (const auto& [folder, text] : c.files.nested) git.write(folder + "/.gitignore", text);
    EXPECT_EQ(ignored_on_walk(git.root(), c.path), c.ignored_here);
    // Git's answer must be the opposite. If it ever agrees, the case fails, since it no longer
    // describes a difference.
    EXPECT_EQ(git.ignored({c.path}).contains(c.path), !c.ignored_here) << "git no longer differs here";
  }
}

}  // namespace

namespace {

// A listing asks each entry of a folder a walk shows without asking the
// folders above it again; under any rules, at the root and below, that must
// answer as asking the whole path does.
TEST(WorkspaceIgnoreFilterRules, AnEntryOfAShownFolderIsAnsweredAsItsWholePath) {
  Scratch root;
  for (const auto& file : FILES) root.file(file);
  const auto paths = all_paths();
  // Replaces one ignore file with 0 to most random lines, and leaves no file when none are drawn.
  // The generator is passed by reference, so each call goes on from where the last one stopped.
  const auto write = [&](const std::string& relative, const std::vector<std::string>& pool, std::mt19937& random,
                         int most) {
    std::filesystem::remove(root.path() / relative);
    std::string text;
    for (int line = static_cast<int>(random() % static_cast<unsigned>(most + 1)); line > 0; --line) {
      text += pool[random() % pool.size()] + "\n";
    }
    if (!text.empty()) root.file(relative, text);
  };
  std::mt19937 random(20261227);
  std::size_t asked = 0;
  std::size_t ignored = 0;
  for (int round = 0; round < 120; ++round) {
    write(".gitignore", PATTERN_POOL, random, 4);
    write("src/.gitignore", NESTED_POOL, random, 3);
    write("src/lib/.gitignore", NESTED_POOL, random, 2);
    write("a/.gitignore", NESTED_POOL, random, 2);
    for (const auto& path : paths) {
      WorkspaceIgnoreFilter filter(root.path());
      bool folders_shown = true;
      // Goes down as a listing does: each folder is asked about before it is entered, and the
      // first ignored one ends the descent.
      for (std::size_t cut = path.find('/'); cut != std::string::npos && folders_shown; cut = path.find('/', cut + 1)) {
        const std::string folder = path.substr(0, cut);
        folders_shown = !filter.is_ignored(folder, true);
        filter.enter_dir(root.path() / folder, folder);
      }
      // Below an ignored folder the two questions may differ, because the entry form does not ask
      // the folders above again. Such paths are left out, as a walk would not list them.
      if (!folders_shown) continue;
      const bool is_dir = std::filesystem::is_directory(root.path() / path);
      // The whole-path answer is the reference; the entry form must give the same with the same
      // folders entered.
      const bool whole = filter.is_ignored(path, is_dir);
      ++asked;
      ignored += whole ? 1 : 0;
      EXPECT_EQ(filter.is_entry_ignored(path, is_dir), whole) << "path " << path << " round " << round;
    }
  }
  // Guards against an empty comparison: enough paths must be ignored, and the next line makes sure
  // that some of those asked were kept.
  EXPECT_GT(ignored, 100u);
  EXPECT_LT(ignored, asked);
}

}  // namespace
