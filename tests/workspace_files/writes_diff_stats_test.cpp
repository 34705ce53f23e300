#include "workspace_files/writes/diff_stats.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using workspace_files::writes::diff_stats;
using workspace_files::writes::DiffStats;

TEST(DiffStats, CountsLinesOfAShortestLineDiff) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    DiffStats expected;
  } cases[] = {
      // The empty text is one empty line, so a new one-line file replaces it.
      {"one character into a new file", "", "x", {1, 1}},
      {"two terminated lines into a new file", "", "a\nb\n", {2, 0}},
      {"one line of three changed", "a\nb\nc", "a\nB\nc", {1, 1}},
      {"two lines appended, no final line feed", "a\nb\nc", "a\nb\nc\nd\ne", {2, 0}},
      {"two lines appended, final line feeds", "a\nb\nc\n", "a\nb\nc\nd\ne\n", {2, 0}},
      {"identical", "a\nb\n", "a\nb\n", {0, 0}},
      {"carriage return is part of its line", "a\r\nb", "a\nb", {1, 1}},
      // A positional comparison would count every line after the insertion.
      {"one line inserted at the top", "a\nb\nc\nd", "new\na\nb\nc\nd", {1, 0}},
      {"one line removed in the middle", "a\nb\nc\nd", "a\nc\nd", {0, 1}},
      {"everything replaced", "a\nb", "c\nd\ne", {3, 2}},
      {"lines moved", "a\nb\nc", "c\na\nb", {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diff_stats(c.before, c.after), c.expected) << c.name;
  }
}

TEST(DiffStats, LargeUnrelatedTextsGiveABoundQuickly) {
  std::string before;
  std::string after;
  for (int i = 0; i < 20000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  // Both end in "\n": the shared empty last line is the only common line.
  EXPECT_EQ(diff_stats(before, after), (DiffStats{20000, 20000}));
}

TEST(UnifiedDiff, AlignsInsertionsAndShowsEveryLine) {
  using workspace_files::writes::unified_diff;
  struct Case {
    const char* name;
    std::string before, after, expected;
  } cases[] = {
      {"a line inserted near the top", "a\nb\nc", "a\nnew\nb\nc", "--- a/f\n+++ b/f\n a\n+new\n b\n c"},
      {"a changed line", "a\nb\nc", "a\nB\nc", "--- a/f\n+++ b/f\n a\n-b\n+B\n c"},
      {"removed, then added, within one change", "x\ny", "p\nq", "--- a/f\n+++ b/f\n-x\n-y\n+p\n+q"},
      {"a new file", "", "one\n", "--- a/f\n+++ b/f\n+one\n "},
      {"identical", "s", "s", "--- a/f\n+++ b/f\n s"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff(c.before, c.after, "/f"), c.expected) << c.name;
}

TEST(HunkedDiff, ShowsOnlyTheChangesWithContextAndTheFilesOwnNumbers) {
  using workspace_files::writes::hunked_diff;
  std::string long_file;
  for (int n = 1; n <= 400; ++n) long_file += "line " + std::to_string(n) + "\n";
  std::string one_changed = long_file;
  one_changed.replace(one_changed.find("line 311\n"), 9, "line three-eleven\n");
  std::string two_apart = one_changed;
  two_apart.replace(two_apart.find("line 20\n"), 8, "");
  struct Case {
    const char* name;
    std::string before, after, expected;
  } cases[] = {
      {"one line deep in a long file", long_file, one_changed,
       "@@ -308,7 +308,7 @@\n line 308\n line 309\n line 310\n-line 311\n+line three-eleven\n line 312\n line 313\n"
       " line 314"},
      {"two changes far apart are two hunks", long_file, two_apart,
       "@@ -17,7 +17,6 @@\n line 17\n line 18\n line 19\n-line 20\n line 21\n line 22\n line 23\n"
       "@@ -308,7 +307,7 @@\n line 308\n line 309\n line 310\n-line 311\n+line three-eleven\n line 312\n line 313\n"
       " line 314"},
      {"changes within twice the context share a hunk", "a\nb\nc\nd\ne\nf\ng\nh\n", "A\nb\nc\nd\ne\nf\ng\nH\n",
       "@@ -1,8 +1,8 @@\n-a\n+A\n b\n c\n d\n e\n f\n g\n-h\n+H"},
      {"a new file", "", "print(1)", "@@ -0,0 +1,1 @@\n+print(1)"},
      {"a whole file replaced", "import os\nmain()\n", "print(1)\n", "@@ -1,2 +1,1 @@\n-import os\n-main()\n+print(1)"},
      {"a new file of one line", "", "one\n", "@@ -0,0 +1,1 @@\n+one"},
      {"a file emptied", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b"},
      {"identical", "same\n", "same\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hunked_diff(c.before, c.after), c.expected) << c.name;
}

}  // namespace
