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
      {"keep \x1b]0;title\x07 this", "keep \x1b]0;title\x07 this"},
      {"open \x1b[12", "open "},
      {"\x1b", "\x1b"},
      {"caf\xc3\xa9 \x1b[2K\xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi(in), out);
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
