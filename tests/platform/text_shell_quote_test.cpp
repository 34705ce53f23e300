/*
 * Compares shell quoting with the exact expected text for plain, empty and special inputs.
 */
#include <gtest/gtest.h>

#include "platform/text/shell_quote.hpp"

namespace {

TEST(ShellQuote, PlainNamesStayAndEverythingElseIsOneQuotedWord) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  // Single quotes cannot hold a single quote, so it's closes the quotes, adds \' and reopens them.
  const Case cases[] = {
      {"src/app-1.2_x.js", "src/app-1.2_x.js"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf ~); `x` *", "'$(rm -rf ~); `x` *'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::shell_quote(c.text), c.quoted) << c.text;
}

}  // namespace
