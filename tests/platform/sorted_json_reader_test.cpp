#include "platform/sorted_json_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using platform::Json;
using platform::OrderedJson;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The reader must give exactly what parse_json gives: the same text when
// written out (so keys ascend everywhere and numbers keep their kind), and
// a failure where it fails, with its words.
void expect_as_parse_json(platform::SortedJsonReader& reader, const std::string& text) {
  auto expected = platform::parse_json(text);
  auto read = reader.read(text);
  ASSERT_EQ(read.has_value(), expected.has_value()) << text;
  if (!expected) {
    EXPECT_EQ(read.error(), expected.error()) << text;
    return;
  }
  EXPECT_EQ(platform::dump_compact(*read), platform::dump_compact(*expected)) << text;
  EXPECT_EQ(Json(*read), *expected) << text;
}

TEST(SortedJsonReader, GivesWhatTheParserGives) {
  const std::vector<std::string> texts = {
      R"({"path":"src/a.cpp","content":"x"})",
      R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":-1.5e-3})",
      R"({"k":1,"k":2,"a":0,"k":3})",
      R"({"":1,"B":2,"a":3,"é":4})",
      "[0,-0,-0.0,1E2,9223372036854775807,9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809]",
      R"(["\u00e9\ud83d\ude00","\u0000","\/\b\f\n\r\t"])",
      "\"scalar\"", "5", "-7", "true", "null", " \n[1]\t ",
      "\xEF\xBB\xBF{\"bom\":1}",
      "", " ", "[1,]", "[01]", "{\"a\":1} x", "[1e400]", R"(["\ud800"])", "[\"a\tb\"]", "[\"\xff\"]",
      std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7),
      nested(127), nested(128), nested(5000), nested(100000),
      "{\"big\":\"" + std::string(70 * 1024, 'x') + "\",\"a\":1}",
  };
  platform::SortedJsonReader reader;
  for (const std::string& text : texts) expect_as_parse_json(reader, text);
}

// Objects with keys in random order and repeats, the numbers and strings
// of many texts through one reader, whose buffers are reused.
TEST(SortedJsonReader, RandomObjectsComeOutSortedWithTheLastOfARepeatedKey) {
  std::mt19937 rng(7);
  const std::vector<std::string> keys = {"a", "b", "B", "ab", "a b", "z", "é", ""};
  const std::vector<std::string> scalars = {"1", "-2", "3.5", "\"s\"", "null", "false", "[]", "{}", "\"\\u00e9\""};
  platform::SortedJsonReader reader;
  for (int round = 0; round < 300; ++round) {
    const auto value = [&](auto& self, int depth) -> std::string {
      if (depth > 2 || rng() % 3 == 0) return scalars[rng() % scalars.size()];
      std::string text = "{";
      const int members = static_cast<int>(rng() % 5);
      for (int i = 0; i < members; ++i) {
        if (i > 0) text += ",";
        text += "\"" + keys[rng() % keys.size()] + "\":" + self(self, depth + 1);
      }
      return text + "}";
    };
    expect_as_parse_json(reader, value(value, 0));
  }
}

}  // namespace
