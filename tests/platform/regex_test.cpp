/*
 * Checks the regex wrapper's public behaviour by running each test body twice, once per matching
 * engine, chosen by the test parameter. Patterns go through a fixture that compiles them for the
 * current engine, and the results are compared with tables of byte offsets, texts and
 * replacements. Offsets count bytes, while matching works on whole UTF-8 characters, so many
 * subjects mix the two on purpose. The later tests bound the work: a pathological pattern has to
 * give up, large ordinary input has to finish, and one compiled pattern has to serve several
 * threads at once.
 */
#include "platform/regex/regex.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::regex {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

enum class Engine { jit, interpreter };

// Every behaviour must hold with JIT and on machines where only the
// interpreter is available.
class RegexTest : public testing::TestWithParam<Engine> {
 protected:
  // Goes through the public entry point for the JIT run and through a detail function for the
  // other run, so the tests stay unaware of the engine. Failures come back in the Result, which
  // the error test inspects directly.
  Result<Regex> compile(std::string_view pattern, RegexOptions options = {}) {
    return GetParam() == Engine::jit
               ? Regex::compile(pattern, options)
               : detail::compile_for_interpreter(pattern, options);
  }

  Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    Result<Regex> regex = compile(pattern, options);
    // The streamed operands are evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(regex.has_value()) << pattern << ": " << regex.error();
    // EXPECT_TRUE does not leave the function, so something must still be returned. "(?!)" is a
    // negative lookahead of nothing, which can never match; the test then carries on and reports
    // ordinary mismatches instead of dereferencing an empty result.
    if (!regex) return *Regex::compile("(?!)");
    return *regex;
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, RegexTest,
                         testing::Values(Engine::jit, Engine::interpreter),
                         [](const testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::jit ? "Jit" : "Interpreter";
                         });

// Copies the matched texts into owned strings, so that a whole result can be compared with a list
// of expected strings in one check.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const RegexMatch& m : matches) out.emplace_back(m.text());
  return out;
}

TEST_P(RegexTest, CompileErrorNamesOffsetAndReason) {
  struct Case {
    std::string pattern;
    std::string prefix;
    std::string reason;
  };
  // Offsets are pinned only where the prefix ends in a number. "ab(c" fails at 4, the end of the
  // pattern; "x{3,1}" at 5, its closing brace; "[z-a]" at 3, the "a" that ends the range. The
  // other prefixes stop before the number, so those cases fix only the wording. "caf\xC3" ends in
  // a lead byte with no continuation byte, which makes the pattern itself invalid UTF-8.
  const std::vector<Case> cases = {
      {"ab(c", "invalid regular expression at offset 4: ", "missing closing parenthesis"},
      {"x{3,1}", "invalid regular expression at offset 5: ", "out of order"},
      {"[z-a]", "invalid regular expression at offset 3: ", "out of order"},
      {"(?<n>a)(?<n>b)", "invalid regular expression at offset ", "same name"},
      {"a\\C", "invalid regular expression at offset ", "\\C"},
      {"caf\xC3", "invalid regular expression at offset ", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Result<Regex> regex = compile(c.pattern);
    ASSERT_FALSE(regex.has_value());
    EXPECT_THAT(regex.error(), StartsWith(c.prefix));
    EXPECT_THAT(regex.error(), HasSubstr(c.reason));
  }
}

TEST_P(RegexTest, GroupsReportSpansTextAndUnsetGroups) {
  // Groups are numbered by their opening parenthesis across all alternatives: user is 1, host 2,
  // the optional suffix 3, "none" 4 and "x*" 5. The count leaves out group 0, the whole match.
  Regex re = compiled(R"((?<user>\w+)@(?<host>\w+)(?:\.(\w+))?|(none)|(x*)!)");
  EXPECT_EQ(re.group_count(), 5u);
  EXPECT_EQ(re.group_index("host"), 2u);
  EXPECT_EQ(re.group_index("nope"), std::nullopt);

  std::string subject = "mail: bob@example now";
  std::optional<RegexMatch> m = re.find(subject);
  ASSERT_TRUE(m);
  // Spans are half-open byte ranges: "mail: " takes bytes 0 to 5, so the match starts at 6 and its
  // 11 bytes end before 17.
  EXPECT_EQ(m->span(), (RegexSpan{6, 17}));
  EXPECT_EQ(m->text(), "bob@example");
  EXPECT_EQ(m->group_count(), 5u);
  EXPECT_EQ(m->group(0), "bob@example");
  EXPECT_EQ(m->group(1), "bob");
  EXPECT_EQ(m->group("host"), "example");
  EXPECT_EQ(m->group_span("host"), (RegexSpan{10, 17}));
  EXPECT_EQ(m->group(3), std::nullopt);  // optional part did not take part
  EXPECT_EQ(m->group(4), std::nullopt);  // other alternative
  EXPECT_EQ(m->group(9), std::nullopt);  // no such group
  EXPECT_EQ(m->group("nope"), std::nullopt);

  // A group that matched nothing is set, with an empty span.
  std::string bang = "say !";
  std::optional<RegexMatch> empty = re.find(bang);
  ASSERT_TRUE(empty);
  // At offset 4 the first two alternatives fail, "x*" matches nothing and "!" follows. The group
  // took part, so it yields an empty string rather than nullopt, and callers can tell the two
  // apart.
  EXPECT_EQ(empty->group(5), "");
  EXPECT_EQ(empty->group_span(5), (RegexSpan{4, 4}));
  EXPECT_EQ(empty->group("user"), std::nullopt);
}

TEST_P(RegexTest, UnicodeClassesAndOptions) {
  struct Case {
    std::string pattern;
    RegexOptions options;
    std::string subject;
    std::optional<std::string> found;
  };
  RegexOptions caseless{.case_insensitive = true};
  RegexOptions multiline{.multiline = true};
  RegexOptions dotall{.dotall = true};
  RegexOptions extended{.extended = true};
  // Non-ASCII subjects show that \w, \d, \s and \b follow Unicode: "\bété\b" matches after the
  // apostrophe only because é counts as a word character. The bytes F0 9F 98 80 must satisfy a
  // single "." between anchors. Literals such as "\x80" "b" are split because a hex escape takes
  // in all the hex digits that follow it, and "b" is one.
  const std::vector<Case> cases = {
      {R"(\w+)", {}, "  café au lait", "café"},
      {R"(\d+)", {}, "x \xD9\xA3\xD9\xA4 y", "\xD9\xA3\xD9\xA4"},  // Arabic-Indic 34
      {R"(\bété\b)", {}, "l'été", "été"},
      {R"(\s)", {}, "a\xE3\x80\x80" "b", "\xE3\x80\x80"},
      {"^.$", {}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // one character
      {R"(\p{Han}+)", {}, "abc\xE6\xBC\xA2\xE5\xAD\x97", "\xE6\xBC\xA2\xE5\xAD\x97"},
      {"ÉTÉ", caseless, "un été", "été"},
      {"ÉTÉ", {}, "un été", std::nullopt},
      {"^b$", {}, "a\nb\nc", std::nullopt},
      {"^b$", multiline, "a\nb\nc", "b"},
      {"a.b", {}, "a\nb", std::nullopt},
      {"a.b", dotall, "a\nb", "a\nb"},
      {"a b # letters", extended, "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    Regex re = compiled(c.pattern, c.options);
    std::optional<RegexMatch> m = re.find(c.subject);
    // A non-fatal check, so the text comparison below is guarded by both optionals and is_match is
    // still tested after a mismatch.
    EXPECT_EQ(m.has_value(), c.found.has_value());
    if (m && c.found) {
      EXPECT_EQ(m->text(), *c.found);
    }
    EXPECT_EQ(re.is_match(c.subject), c.found.has_value());
  }
}

TEST_P(RegexTest, FindFromStartOffset) {
  Regex re = compiled(R"(\S)");
  const std::string subject = "\xC3\xA9" "1 2";  // é1 2
  struct Case {
    std::size_t start;
    std::optional<RegexSpan> span;
  };
  // The subject is five bytes: é at 0 and 1, "1" at 2, a space at 3 and "2" at 4. Starting at 3
  // skips the space and finds 4 to 5. A start equal to the length, or far beyond it, gives no
  // match rather than an error.
  const std::vector<Case> cases = {
      {0, RegexSpan{0, 2}},
      {1, RegexSpan{2, 3}},  // inside é: the search begins at the next character
      {3, RegexSpan{4, 5}},
      {5, std::nullopt},
      {99, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::optional<RegexMatch> m = re.find(subject, c.start);
    ASSERT_EQ(m.has_value(), c.span.has_value());
    if (m) {
      EXPECT_EQ(m->span(), *c.span);
    }
  }
}

TEST_P(RegexTest, FindAllAndSplit) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::string> matches;
    std::vector<std::string> pieces;
  };
  // In each row there is one more piece than there are matches, because empty pieces at the edges
  // and between neighbours are kept. "x*" on "axxb" matches empty at 0, "xx" at 1 to 3, empty at 3
  // and empty at 4, which leaves "", "a", "", "b" and "".
  const std::vector<Case> cases = {
      {R"(\d+)", "a1b22c333", {"1", "22", "333"}, {"a", "b", "c", ""}},
      {R"(,\s*)", "a, b,c", {", ", ","}, {"a", "b", "c"}},
      {",", ",a,,", {",", ",", ","}, {"", "a", "", ""}},
      {"z", "", {}, {""}},
      {"z", "abc", {}, {"abc"}},
      // Empty matches step over whole characters and may directly follow a
      // non-empty match.
      {"", "a\xC3\xA9", {"", "", ""}, {"", "a", "\xC3\xA9", ""}},
      {"x*", "axxb", {"", "xx", "", ""}, {"", "a", "", "b", ""}},
      // Invalid bytes are a barrier no match crosses, and are stepped over.
      {R"(\w+)", "ab\xFF" "cd\xC3", {"ab", "cd"}, {"", "\xFF", "\xC3"}},
      {".", "\xED\xA0\x80", {}, {"\xED\xA0\x80"}},
      {"", "\xFF" "a", {"", "", ""}, {"", "\xFF", "a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + testing::PrintToString(c.subject));
    Regex re = compiled(c.pattern);
    EXPECT_EQ(texts(re.find_all(c.subject)), c.matches);
    std::vector<std::string> pieces;
    for (std::string_view piece : re.split(c.subject)) pieces.emplace_back(piece);
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST_P(RegexTest, ReplaceAllWithTemplate) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;
  };
  // "$$" yields one dollar sign, so "$$1" becomes the text "$1" and not group 1. Braces end a
  // group number early: "${1}0" is group 1 followed by "0". An unknown number or name inserts
  // nothing, while malformed forms such as "$x", "${}" or a final "$" are copied as they stand.
  const std::vector<Case> cases = {
      {R"((\w+)@(\w+))", "bob@host, amy@box", "$2 at $1", "host at bob, box at amy"},
      {R"((?<u>\w+)@(?<h>\w+))", "bob@host", "${h}:${u}", "host:bob"},
      {R"((\w+)@(\w+))", "bob@host", "${1}0", "bob0"},
      {R"((\w+)@(\w+))", "bob@host", "$$1 costs $", "$1 costs $"},
      {R"((\w+)@(\w+))", "bob@host", "[$9][${nope}][$x][${}]", "[][][$x][${}]"},
      {"(a)|(b)", "ab", "<$1$2>", "<a><b>"},  // unset groups insert nothing
      {"", "abc", "-", "-a-b-c-"},
      {"é", "été", "e", "ete"},
      {"q", "none here", "$1", "none here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " with " + c.replacement);
    EXPECT_EQ(compiled(c.pattern).replace_all(c.subject, c.replacement), c.expected);
  }
}

TEST_P(RegexTest, ReplaceAllWithFunction) {
  Regex re = compiled(R"((?<key>\w+)=(\d+))");
  std::string out = re.replace_all("a=1, bb=22", [](const RegexMatch& m) {
    // Dereferencing is valid here because neither group is optional in the pattern, so both are
    // set in any match.
    return std::string(*m.group(2)) + "<-" + std::string(*m.group("key"));
  });
  EXPECT_EQ(out, "1<-a, 22<-bb");
}

TEST_P(RegexTest, RunawayPatternGivesUpQuicklyAsNoMatch) {
  Regex re = compiled("(a+)+$");
  // The nested quantifiers can divide 64 letters into runs in 2^63 ways, and the final "b" makes
  // each of them fail at "$". Plain backtracking from the first position alone would not finish.
  const std::string subject = std::string(64, 'a') + "b";
  auto began = std::chrono::steady_clock::now();
  Result<std::optional<RegexMatch>> tried = re.try_find(subject);
  ASSERT_FALSE(tried.has_value());
  EXPECT_THAT(tried.error(), StartsWith("regular expression search failed: "));
  EXPECT_THAT(tried.error(), HasSubstr("limit"));
  // Only try_find exposes the failure. The convenience calls turn it into their no-match result:
  // nullopt, false, an empty list or the subject unchanged.
  EXPECT_EQ(re.find(subject), std::nullopt);
  EXPECT_FALSE(re.is_match(subject));
  EXPECT_TRUE(re.find_all(subject).empty());
  EXPECT_EQ(re.replace_all(subject, "x"), subject);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

  // The same pattern still works where it does match.
  std::optional<RegexMatch> fine = re.find("baaa");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->text(), "aaa");
}

TEST_P(RegexTest, LargeOrdinarySubjectsStayWithinBudgetAndLinear) {
  // Searches over whole files must not run into the budget meant for
  // runaway patterns, and stepping through many matches must not re-scan
  // the whole file each time.
  std::string file;
  for (int i = 0; i < 20000; ++i) {
    file += "let value_" + std::to_string(i) + " = compute(x, y);\n";
  }
  auto began = std::chrono::steady_clock::now();
  Regex calls = compiled(R"((\w+)\(([^)]*)\))");
  EXPECT_EQ(calls.find_all(file).size(), 20000u);
  const std::string_view head = std::string_view(file).substr(0, 100'000);
  // The text holds no "q", so "q*" matches empty before each of the 100,000 ASCII bytes and once
  // more at the end.
  EXPECT_EQ(compiled("q*").find_all(head).size(), head.size() + 1);
  Regex absent = compiled(R"(\w+\s*=\s*missing\b.*$)", {.multiline = true});
  // A value here means the search ran to completion, even though it found nothing. The next check
  // alone could not show that, since find also returns nullopt when a search gives up.
  EXPECT_TRUE(absent.try_find(file).has_value());
  EXPECT_EQ(absent.find(file), std::nullopt);
  // Each repetition of the group is a backtracking point, so one long
  // string literal takes deep engine stacks.
  const std::string literal = "x = \"" + std::string(100'000, 'a') + "\\\"\";";
  std::optional<RegexMatch> quoted = compiled(R"("(?:[^"\\]|\\.)*")").find(literal);
  ASSERT_TRUE(quoted);
  // The opening quote is at byte 4. The escaped quote near the end must not close the string, so
  // the match runs to the last quote and leaves out only the semicolon. The match is read after
  // the temporary Regex has been destroyed.
  EXPECT_EQ(quoted->span(), (RegexSpan{4, literal.size() - 1}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST_P(RegexTest, SharedAcrossThreads) {
  const Regex re = compiled(R"((?<word>\p{L}+)-(\d+))");
  const std::string subject = "été-1 naïve-22 x-333";
  const std::vector<std::string> expected = {"été-1", "naïve-22", "x-333"};
  // Each thread writes only its own element, so the counters need no lock, and they are read after
  // the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Regex copy = re;  // copies share the compiled pattern
      for (int i = 0; i < 300; ++i) {
        const Regex& use = i % 2 == 0 ? re : copy;
        if (texts(use.find_all(subject)) != expected) ++failures[t];
        // Byte 6 is the "1" after "été-", so the search starts past the first word and the next
        // match has to be "naïve-22".
        if (use.find(subject, 6)->group("word") != "naïve") ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace platform::regex
