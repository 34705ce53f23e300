#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Json;
using platform::OrderedJson;

TEST(JsonWriter, CompactSortsKeysByByteAndKeepsUtf8) {
  Json value;
  value["b"] = 1;
  value["a"] = "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93";
  value["B"] = Json::array({true, nullptr, 1.5});
  EXPECT_EQ(platform::dump_compact(value), "{\"B\":[true,null,1.5],\"a\":\"gr\xC3\xBC\xC3\x9F \xE2\x9C\x93\",\"b\":1}");
}

TEST(JsonWriter, OrderedKeepsDeclaredOrder) {
  OrderedJson value;
  value["zeta"] = 1;
  value["alpha"] = OrderedJson::object({{"y", 2}, {"x", 3}});
  EXPECT_EQ(platform::dump_compact(value), "{\"zeta\":1,\"alpha\":{\"y\":2,\"x\":3}}");
}

TEST(JsonWriter, InvalidUtf8IsReplacedNotThrown) {
  struct Case {
    std::string raw;
    std::string dumped;
  };
  const Case cases[] = {
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"cut \xE2\x9C", "\"cut \xEF\xBF\xBD\""},
      {"\xC3\xA9 ok", "\"\xC3\xA9 ok\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::dump_compact(Json(c.raw)), c.dumped) << c.raw;
    EXPECT_EQ(platform::dump_compact(OrderedJson(c.raw)), c.dumped) << c.raw;
  }
}

TEST(JsonWriter, PrettyIndentsTwoSpaces) {
  Json value = {{"list", {1, 2}}, {"name", "x\xFF"}};
  EXPECT_EQ(platform::dump_pretty(value),
            "{\n  \"list\": [\n    1,\n    2\n  ],\n  \"name\": \"x\xEF\xBF\xBD\"\n}");
  OrderedJson ordered = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(platform::dump_pretty(ordered), "{\n  \"z\": 1,\n  \"a\": 2\n}");
}

TEST(JsonParse, WholeDocument) {
  auto parsed = platform::parse_json(" {\"b\": [1, \"\\u00e9\"], \"a\": null} \n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(platform::dump_compact(*parsed), "{\"a\":null,\"b\":[1,\"\xC3\xA9\"]}");
}

TEST(JsonParse, ErrorsAreSentencesWithoutTheLibraryTag) {
  for (const char* text : {"", "{\"a\":", "{} trailing", "[1,]", "\"\xFF\""}) {
    auto parsed = platform::parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed.error().starts_with("parse error at line 1, column ")) << parsed.error();
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
  struct Case {
    std::string text;
    std::string value;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"{\"a\":1} and more", "{\"a\":1}", 7},
      {"  [1, {\"b\": \"]\"}]\n\nThat was the list.", "[1,{\"b\":\"]\"}]", 17},
      {"\"only a string\" then", "\"only a string\"", 15},
      {"42 is the answer", "42", 2},
      {"-1.5e3,", "-1500.0", 6},
      {"true false", "true", 4},
      {"{\"a\":1}", "{\"a\":1}", 7},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_first_value(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(platform::dump_compact(parsed->first), c.value) << c.text;
    EXPECT_EQ(parsed->second, c.consumed) << c.text;
  }
}

TEST(JsonParse, FirstValueErrorsNameThePlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"Sure! {\"a\":1}", "expected value at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\n  \"a\": tru }", "expected ident at line 2 column 11"},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_first_value(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(JsonGetters, WrongTypeCountsAsAbsent) {
  Json value = {{"s", "text"}, {"b", true}, {"n", -3}, {"u", 7}, {"f", 2.5}, {"big", 18446744073709551615ull}};
  EXPECT_EQ(platform::get_string(value, "s"), "text");
  EXPECT_EQ(platform::get_string(value, "b"), std::nullopt);
  EXPECT_EQ(platform::get_string(value, "missing"), std::nullopt);
  EXPECT_EQ(platform::get_bool(value, "b"), true);
  EXPECT_EQ(platform::get_bool(value, "s"), std::nullopt);
  EXPECT_EQ(platform::get_i64(value, "n"), -3);
  EXPECT_EQ(platform::get_i64(value, "u"), 7);
  EXPECT_EQ(platform::get_i64(value, "f"), std::nullopt);
  EXPECT_EQ(platform::get_i64(value, "big"), std::nullopt);
  EXPECT_EQ(platform::get_u64(value, "n"), std::nullopt);
  EXPECT_EQ(platform::get_u64(value, "big"), 18446744073709551615ull);
  EXPECT_EQ(platform::get_f64(value, "u"), 7.0);
  EXPECT_EQ(platform::get_f64(value, "f"), 2.5);
  EXPECT_EQ(platform::get_string(Json::array({"s"}), "s"), std::nullopt);
  EXPECT_EQ(platform::get_string(OrderedJson{{"s", "o"}}, "s"), "o");
}

}  // namespace
