/*
 * Runs a table of UTF-8 strings through Unicode lower-casing and compares the resulting bytes, so
 * one failing pair does not stop the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.hpp"

namespace {

TEST(TextCase, UnicodeLowerFoldsEveryScriptAndKeepsInvalidBytes) {
  // Bytes that form no character pass through unchanged: the lone FF and the cut-off lead C3 stay
  // while A and B fold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Readme.MD", "readme.md"},
      {"\xC3\x89mile", "\xC3\xA9mile"},                   // É
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ
      {"\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA"},  // ЖУК
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},          // Deseret capital long I, four bytes
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(platform::text::unicode_lower(text), lower) << text;
}

}  // namespace
