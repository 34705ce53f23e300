// ANSI removal, URLs, tails and the ignored-path filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/shaping/shaping.hpp"

namespace {

using namespace terminal::shaping;

TEST(TerminalShaping, StripAnsiDropsControlSequencesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[31mred\x1b[0m plain", "red plain"},
      {"\x1b[1;32;40mok", "ok"},
      {"keep \x1b]0;title\x07 this", "keep  this"},
      {"open \x1b[12", "open "},
      {"\x1b", ""},
      {"caf\xc3\xa9 \x1b[2K\xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi(in), out);
}

// Output a command prints to reach a terminal: a clipboard write, a title, a
// hidden link target, a device query. None of it may reach the model or a
// card, however it is terminated, in its C1 form too, or left open.
TEST(TerminalShaping, StripAnsiDropsTerminalStringSequencesFromHostileOutput) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\x1b]52;c;Y3VybCBldmlsLnNofHNo\x07" "b", "ab"},
      {"a\x1b]52;c;Y3VybCBldmlsLnNofHNo\x1b\\b", "ab"},
      {"\x1b]8;;https://evil.test/\x1b\\click\x1b]8;;\x1b\\ me", "click me"},
      {"\x1b]0;pwned\x07prompt$ ", "prompt$ "},
      {"x\x1bP1$r0m\x1b\\y", "xy"},
      {"x\x1bPq#0;2;0;0;0\x07still dcs\x1b\\y", "xy"},
      {"x\x1b_Gf=100;AAAA\x1b\\y \x1b^pm\x1b\\z \x1bXsos\x1b\\w", "xy z w"},
      {"tail \x1b]52;c;Y2F0IH4vLnNzaC9pZF9yc2E=", "tail "},
      {"tail \x1bPunterminated", "tail "},
      {"a\x1b]0;open\x1b[31mred", "ared"},
      {"a\xc2\x9d" "52;c;eA==\x07" "b\xc2\x9b" "31mc\xc2\x90q\xc2\x9c" "d", "abcd"},
      {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},
      {"\x1b]", ""},
      {"esc \x1b" "7goes", "esc goes"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi(in), out) << in;
}

TEST(TerminalShaping, UrlsComeOutCleanOnceInOrder) {
  EXPECT_EQ(extract_urls("see (http://localhost:3000) and \"http://localhost:3000\" then https://x.test/a. http://y.test]"),
            (std::vector<std::string>{"http://localhost:3000", "https://x.test/a.", "http://y.test]"}));
  EXPECT_EQ(extract_urls("http:// ftp://a HTTP://upper"), std::vector<std::string>{"http://"});
  EXPECT_TRUE(extract_urls("").empty());
}

TEST(TerminalShaping, TailsCountCharactersAndNonBlankLines) {
  EXPECT_EQ(tail_chars("short", 10), "short");
  EXPECT_EQ(tail_chars("h\xc3\xa9llo w\xc3\xb6rld", 5), "w\xc3\xb6rld");
  EXPECT_EQ(tail_chars("\xe2\x9c\x93\xe2\x9c\x93", 1), "\xe2\x9c\x93");
  EXPECT_EQ(bounded_output("a  \n\n  \nb\nc\t\n", 2), "b\nc");
  EXPECT_EQ(bounded_output(" \n\n", 5), "");
}

TEST(TerminalShaping, IgnoredPathLinesGoBlankLinesStay) {
  const std::string output =
      "compiled ok\n\nnode_modules/react/index.js: warning\nsee src/app.ts\nat (/w/target/debug/x)\n|dist|\nend";
  EXPECT_EQ(filter_ignored_path_lines(output), "compiled ok\n\nsee src/app.ts\nend");
}

TEST(TerminalShaping, HumanStdoutCutsTheMiddleOfLongOutput) {
  std::string output;
  for (int i = 1; i <= 121; ++i) output += "line " + std::to_string(i) + (i < 121 ? "\n" : "");
  const std::string shaped = mint_human_terminal_stdout(output);
  EXPECT_NE(shaped.find("line 60\n[truncated 1 lines]\nline 62"), std::string::npos);
  EXPECT_TRUE(shaped.starts_with("line 1\n"));
  EXPECT_TRUE(shaped.ends_with("line 121"));

  EXPECT_EQ(mint_human_terminal_stdout("a\nb"), "a\nb");
  EXPECT_EQ(mint_human_terminal_stdout("node_modules/x"), "");
  const std::string wide(13000, 'x');
  EXPECT_EQ(mint_human_terminal_stdout(wide).size(), 12000u);
}

}  // namespace
