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

}  // namespace
