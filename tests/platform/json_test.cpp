/*
 * Pins down what the JSON layer writes, accepts and refuses, byte for byte where it can. Parsed
 * values are checked by dumping them with dump_compact, so the parser tests lean on the writer
 * behaviour fixed at the top. The nesting tests feed one text to both parse_json and the record
 * reader and derive depths and columns from RECURSION_LIMIT, so a changed limit moves the
 * expectations with it. parse_json and parse_first_value word their syntax errors differently, and
 * each has its own table of cases.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_record/json_record.hpp"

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
  // The literals are split after \xFF and \xBD because a hex escape swallows every hex digit that
  // follows, and "b" is one. In the second case E2 9C is a three-byte sequence missing its last
  // byte: the pair becomes one U+FFFD (EF BF BD), not two. The third case shows that valid text is
  // left as it is.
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
  // The ordered type must keep z before a here too, so pretty printing may not sort.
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

// A provider's stream line once held arrays nested 100,000 deep; every walk of
// the parsed tree recurses once per level, so the parser itself must stop it.
TEST(JsonParse, RefusesNestingDeeperThanTheRecordReader) {
  constexpr int HOSTILE_DEPTH = 100'000;
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const int limit = platform::json_record::RECURSION_LIMIT;
  const std::vector<Case> cases = {
      {"arrays", std::string(HOSTILE_DEPTH, '[') + std::string(HOSTILE_DEPTH, ']'),
       "recursion limit exceeded at line 1 column " + std::to_string(limit)},
      {"objects", [&] {
         std::string text;
         for (int i = 0; i < HOSTILE_DEPTH; ++i) text += "{\"a\":";
         return text + "1" + std::string(HOSTILE_DEPTH, '}');
       }(),
       "recursion limit exceeded at line 1 column " + std::to_string(5 * (limit - 1) + 1)},
      {"error line", "{\"error\":" + std::string(HOSTILE_DEPTH, '[') + std::string(HOSTILE_DEPTH, ']') + "}",
       "recursion limit exceeded at line 1 column " + std::to_string(9 + limit - 1)},
      // Brackets inside strings do not nest.
      {"strings", "[\"[[{\\\"\"," + std::string(HOSTILE_DEPTH, '[') + std::string(HOSTILE_DEPTH, ']') + "]",
       "recursion limit exceeded at line 1 column " + std::to_string(9 + limit - 1)},
      {"unclosed", "\n " + std::string(HOSTILE_DEPTH, '['),
       "recursion limit exceeded at line 2 column " + std::to_string(1 + limit)},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
    // The same refusal, word for word, as the record reader's.
    EXPECT_EQ(platform::json_record::read_text_as<platform::Json>(c.text).error(), c.error) << c.name;
  }
}

TEST(JsonParse, NestingUpToTheLimitParses) {
  // The limit itself is already refused, so the deepest accepted text has one level less.
  const int deepest = platform::json_record::RECURSION_LIMIT - 1;
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string text;
    for (int i = 0; i < deepest; ++i) text += open;
    text += "7";
    for (int i = 0; i < deepest; ++i) text += close;
    auto parsed = platform::parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << open << ": " << parsed.error();
    // The text has no white space and a single key per object, so a correct parse dumps back to
    // exactly the same bytes.
    EXPECT_EQ(platform::dump_compact(*parsed), text) << open;
    // The record reader takes the same depth, so what one accepts the other does.
    EXPECT_TRUE(platform::json_record::read_text_as<platform::Json>(text).has_value()) << open;

    // One more pair brings the nesting to exactly the limit, which both readers must refuse.
    std::string one_deeper = open + text + close;
    EXPECT_FALSE(platform::parse_json(one_deeper).has_value()) << open;
    EXPECT_FALSE(platform::json_record::read_text_as<platform::Json>(one_deeper).has_value()) << open;
  }
}

// nlohmann takes a NUL byte for the end of its input; whatever follows must
// not slip through as if it were not there.
TEST(JsonParse, RefusesANulByteAfterTheValue) {
  struct Case {
    std::string text;
    std::string error;
  };
  using namespace std::string_literals;
  const std::string refusal = ": syntax error while parsing value - unexpected NUL byte; expected end of input";
  // The s suffix keeps the bytes after the NUL; a plain literal would end there when turned into a
  // std::string. The column is that of the NUL itself: {"a":1} is seven characters, so it stands
  // at column 8.
  const Case cases[] = {
      {"{}\0"s, "parse error at line 1, column 3" + refusal},
      {"{\"a\":1}\0{\"b\":2}"s, "parse error at line 1, column 8" + refusal},
      {"[1] \n \0 junk"s, "parse error at line 2, column 2" + refusal},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Before or inside the value a NUL was already refused; it still is.
  for (const auto& text : {"\0{}"s, "[1,\0 2]"s, "\"a\0b\""s}) {
    // The sizes are 3, 7 and 5, so the printed number tells which text failed.
    EXPECT_FALSE(platform::parse_json(text).has_value()) << text.size();
  }
}

// Random documents around the depth limit, some with one byte changed: the
// tree parser and the record reader must agree on what they accept, and on
// the value they read.
TEST(JsonParse, AgreesWithTheRecordReaderOnRandomNesting) {
  // The seed is fixed and the standard defines this generator's sequence, so a failure can be
  // repeated.
  std::mt19937 random(20261217);
  const int limit = platform::json_record::RECURSION_LIMIT;
  // n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Appends a value whose first-item chain is `depth` containers deep. A std::function is used so
  // that the lambda can call itself by name.
  std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
    if (depth <= 0) {
      static const char* const SCALARS[] = {"1", "\"a\"", "\"[{\\\"\"", "null", "-2.5"};
      out += SCALARS[pick(5)];
      return;
    }
    const bool object = pick(2) == 0;
    out += object ? '{' : '[';
    const int items = pick(3);
    for (int i = 0; i < items; ++i) {
      if (i > 0) out += ',';
      if (object) out += "\"k" + std::to_string(i) + "\":";
      // The first item carries the depth on; later ones get 0 to 2 levels, which keeps the text
      // from growing in every branch.
      value(out, i == 0 ? depth - 1 : pick(3));
    }
    // An empty container would end the chain early, so it gets one child after all.
    if (items == 0) {
      if (object) out += "\"k\":";
      value(out, depth - 1);
    }
    out += object ? '}' : ']';
  };
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // The chain is limit - 4 to limit + 3 levels deep. The four choices from limit upwards are too
    // deep for both readers.
    value(text, limit - 4 + pick(8));
    // The literal has nine characters, and the last one, index 8, is the NUL written in it. The
    // text holds at least a scalar, so pick never gets zero.
    if (pick(3) == 0) text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] = "[]{}\",: \0"[pick(9)];
    auto tree = platform::parse_json(text);
    auto record = platform::json_record::read_text_as<platform::Json>(text);
    ASSERT_EQ(tree.has_value(), record.has_value()) << text << "\n" << (tree ? record.error() : tree.error());
    if (tree) {
      ++accepted;
      EXPECT_EQ(platform::dump_compact(*tree), platform::dump_compact(*record)) << text;
    } else {
      ++refused;
    }
  }
  // Agreement would mean little if nearly every round went one way, so both outcomes must occur
  // often.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 50);
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
  struct Case {
    std::string text;
    std::string value;
    std::size_t consumed;
  };
  // The count includes white space before the value but none after it: two spaces plus the fifteen
  // characters of the array give 17. The number with an exponent is read as floating point and so
  // comes back as -1500.0.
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
  // "big" is the largest unsigned 64-bit number, so get_u64 takes it and get_i64 must not wrap it.
  // Integers widen for get_f64, but 2.5 is not cut down to an integer.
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
  // Looking up a key in an array gives nothing, even though the array holds that very string.
  EXPECT_EQ(platform::get_string(Json::array({"s"}), "s"), std::nullopt);
  EXPECT_EQ(platform::get_string(OrderedJson{{"s", "o"}}, "s"), "o");
}

}  // namespace
