/*
 * Checks how JSON becomes typed structs, with most weight on the exact wording of refusals. A
 * record type lists its fields once in a RecordReader, and input reaches it by two routes:
 * read_value takes an already parsed Json, while read_text takes the raw bytes and adds a line and
 * column to its errors. Three tables run the same input through both routes, which holds them to
 * matching complaints. Overlay, Req, Pair and Credentials are the sample records, and nested ones
 * are read through their static json_reader. read_as and read_text_as do the same work for a
 * single type without a surrounding record.
 */
#include "platform/json_record/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Json;
using platform::json_record::Nullable;
using platform::json_record::Presence;
using platform::json_record::RecordReader;
using platform::json_record::read_as;
using platform::json_record::read_text_as;

// A model selection nested inside the request below: every field optional,
// one of them reachable through three keys.
struct Overlay {
  // No field here is required, so both {} and [] read as a valid Overlay with nothing set.
  std::optional<std::string> provider;
  std::optional<std::string> endpoint;
  // Held as raw Json, so its content is not matched against any record and keys inside it are
  // free.
  std::optional<Json> routing;

  static const RecordReader<Overlay>& json_reader() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    // alias() applies to the field declared just before it: baseUrl and base_url both fill
    // endpoint. The order of the calls is also the positional order when a record arrives as an
    // array.
    static const auto reader = RecordReader<Overlay>("Overlay")
                                   .optional("provider", &Overlay::provider)
                                   .optional("endpoint", &Overlay::endpoint)
                                   .alias("baseUrl")
                                   .alias("base_url")
                                   .optional("routing", &Overlay::routing);
    return reader;
  }
};

struct Req {
  std::string thread_id;
  std::string text;
  // std::optional decides whether null is accepted: null here reads as nullopt, while null for the
  // plain string text above is refused even though that field may be left out.
  std::optional<std::string> job_id;
  std::optional<Overlay> llm;
  std::optional<Json> images;
  std::vector<std::string> paths;
  bool interrupt = false;
  // A non-zero default, so the tests can tell an untouched field from one that was overwritten
  // with zero.
  std::uint64_t count = 7;

  static const RecordReader<Req>& json_reader() {
    // Eight fields are declared, which is the 8 in "expected struct Req with 8 elements"; aliases
    // do not add to it. Adding or reordering a field changes that number and the meaning of every
    // array-form input in the tests below.
    static const auto reader = RecordReader<Req>("Req")
                                   .required("threadId", &Req::thread_id)
                                   .alias("chatId")
                                   .optional("text", &Req::text)
                                   .optional("jobId", &Req::job_id)
                                   .optional("llm", &Req::llm)
                                   .optional("images", &Req::images)
                                   .optional("paths", &Req::paths)
                                   .optional("interrupt", &Req::interrupt)
                                   .optional("count", &Req::count);
    return reader;
  }
};

// Two required fields, for the order of "missing field" and short arrays.
struct Pair {
  // Required fields come first and optional ones after, so an array may stop after two elements
  // but not after one.
  std::string request_id;
  Json payload;
  std::vector<Overlay> overlays;
  // Any key is accepted here, but each value must fit an i32.
  std::map<std::string, std::int32_t> weights;
};

// Pair has no json_reader member, so its reader is kept in a free function and the tests call it
// directly.
const RecordReader<Pair>& pair_reader() {
  static const auto reader = RecordReader<Pair>("Pair")
                                 .required("requestId", &Pair::request_id)
                                 .required("payload", &Pair::payload)
                                 .optional("overlays", &Pair::overlays)
                                 .optional("weights", &Pair::weights);
  return reader;
}

Json parsed(const std::string& text) {
  auto value = platform::parse_json(text);
  // An ASSERT would not compile here because it returns without a value. A parse failure is
  // recorded and the caller goes on with a null Json.
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// One input with the refusal expected from each route. Both texts are written out in full, not
// derived from each other, because for arrays that are too long the two routes word the refusal
// differently.
struct RefusalCase {
  std::string input;
  std::string from_value;  // read_value of the parsed input
  std::string from_text;   // read_text of the same bytes
};

TEST(JsonRecord, RefusalsAreWordedAsSerdeWordsThem) {
  // Columns count from 1 and mark how far the reader has got. A mistyped scalar is reported at its
  // last character, as in {"threadId": 5}, where the 5 is column 14. A mistyped array or object is
  // reported just before its opening bracket: the map given for paths opens at column 25 and the
  // error says 24. In an array that is too long, the text route stops at the first surplus
  // element, column 35, whereas the value route already knows the whole length and reports 9.
  const RefusalCase cases[] = {
      {"{}", "missing field `threadId`", "missing field `threadId` at line 1 column 2"},
      {"{\"thread_id\":\"t\"}", "missing field `threadId`", "missing field `threadId` at line 1 column 17"},
      {"{\"threadId\": 5}", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"{\"threadId\":\"t\",\"text\":null}", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 27"},
      {"{\"threadId\":\"t\",\"interrupt\":\"true\"}", "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean at line 1 column 34"},
      {"{\"threadId\":\"t\",\"interrupt\":null}", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 32"},
      {"{\"threadId\":\"t\",\"count\":\"abc\"}", "invalid type: string \"abc\", expected u64",
       "invalid type: string \"abc\", expected u64 at line 1 column 29"},
      {"{\"threadId\":\"t\",\"count\":-1}", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {"{\"threadId\":\"t\",\"count\":2.0}", "invalid type: floating point `2.0`, expected u64",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 27"},
      {"{\"threadId\":\"t\",\"paths\":{\"a\":1}}", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 24"},
      {"{\"threadId\":\"t\",\"paths\":[\"a\",1]}", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 30"},
      {"{\"threadId\":\"t\",\"paths\":null}", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 28"},
      {"\"abc\"", "invalid type: string \"abc\", expected struct Req",
       "invalid type: string \"abc\", expected struct Req at line 1 column 5"},
      {"true", "invalid type: boolean `true`, expected struct Req",
       "invalid type: boolean `true`, expected struct Req at line 1 column 4"},
      {"null", "invalid type: null, expected struct Req", "invalid type: null, expected struct Req at line 1 column 4"},
      {"{\"threadId\":\"t\",\"chatId\":\"u\"}", "duplicate field `threadId`",
       "duplicate field `threadId` at line 1 column 24"},
      {"[]", "invalid length 0, expected struct Req with 8 elements",
       "invalid length 0, expected struct Req with 8 elements at line 1 column 2"},
      {"[\"t\",\"\",null,null,null,[],false,0,\"extra\"]", "invalid length 9, expected fewer elements in array",
       "trailing characters at line 1 column 35"},
      {"{\"threadId\":\"t\",\"llm\":\"openrouter\"}", "invalid type: string \"openrouter\", expected struct Overlay",
       "invalid type: string \"openrouter\", expected struct Overlay at line 1 column 34"},
      {"{\"threadId\":\"t\",\"llm\":{\"baseUrl\":\"x\",\"endpoint\":\"y\"}}", "duplicate field `endpoint`",
       "duplicate field `endpoint` at line 1 column 47"},
      {"{\"threadId\":\"t\",\"llm\":[\"p\",\"e\",null,\"extra\"]}",
       "invalid length 4, expected fewer elements in array", "trailing characters at line 1 column 37"},
      {"{\"threadId\":\"t\",\"llm\":{\"provider\":[]}}", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 34"},
  };
  for (const auto& c : cases) {
    // read_value sees the input after parsing, so it can report no position. It still catches
    // chatId next to threadId, because those are two distinct keys in the parsed object that lead
    // to one field.
    auto from_value = Req::json_reader().read_value(parsed(c.input));
    // Stops before error() is read from a result that holds a value.
    ASSERT_FALSE(from_value.has_value()) << c.input;
    EXPECT_EQ(from_value.error(), c.from_value) << c.input;
    auto from_text = Req::json_reader().read_text(c.input);
    ASSERT_FALSE(from_text.has_value()) << c.input;
    EXPECT_EQ(from_text.error(), c.from_text) << c.input;
  }
}

TEST(JsonRecord, FirstMissingRequiredFieldInDeclarationOrderIsNamed) {
  // With {} both required fields are missing and the one declared first is named, whatever order
  // the input uses. A short array is reported by its length instead: ["r"] gives 1 element where
  // the record has 4. The weight 2147483648 is one above the largest i32, so it has the right kind
  // but is out of range, hence "invalid value" and not "invalid type".
  const RefusalCase cases[] = {
      {"{}", "missing field `requestId`", "missing field `requestId` at line 1 column 2"},
      {"{\"payload\":1}", "missing field `requestId`", "missing field `requestId` at line 1 column 13"},
      {"{\"requestId\":\"r\"}", "missing field `payload`", "missing field `payload` at line 1 column 17"},
      {"[\"r\"]", "invalid length 1, expected struct Pair with 4 elements",
       "invalid length 1, expected struct Pair with 4 elements at line 1 column 5"},
      {"{\"requestId\":\"r\",\"payload\":null,\"overlays\":[{},{\"provider\":true}]}",
       "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a string at line 1 column 63"},
      {"{\"requestId\":\"r\",\"payload\":null,\"overlays\":{}}", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 43"},
      {"{\"requestId\":\"r\",\"payload\":null,\"weights\":[]}", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 42"},
      {"{\"requestId\":\"r\",\"payload\":null,\"weights\":{\"a\":2147483648}}",
       "invalid value: integer `2147483648`, expected i32",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 57"},
  };
  for (const auto& c : cases) {
    auto from_value = pair_reader().read_value(parsed(c.input));
    ASSERT_FALSE(from_value.has_value()) << c.input;
    EXPECT_EQ(from_value.error(), c.from_value) << c.input;
    auto from_text = pair_reader().read_text(c.input);
    ASSERT_FALSE(from_text.has_value()) << c.input;
    EXPECT_EQ(from_text.error(), c.from_text) << c.input;
  }
}

TEST(JsonRecord, ObjectFormWithAliasesDefaultsAndUnknownKeys) {
  // Mixes the special cases of the object form: an unknown key that is ignored, aliases at both
  // record levels, null for an optional, and the largest u64, 2^64 - 1, which a detour through a
  // double or a signed integer would not preserve.
  auto read = Req::json_reader().read_value(parsed(
      R"({"type":"host_chat_turn_start","chatId":"t","jobId":null,"llm":{"base_url":"http://127.0.0.1:9","routing":{"sort":"price"}},
          "images":false,"paths":["a","b"],"interrupt":true,"count":18446744073709551615})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->thread_id, "t");
  // The key is missing from the input, so the member keeps its default.
  EXPECT_EQ(read->text, "");
  EXPECT_EQ(read->job_id, std::nullopt);
  ASSERT_TRUE(read->llm.has_value());
  EXPECT_EQ(read->llm->provider, std::nullopt);
  EXPECT_EQ(read->llm->endpoint, "http://127.0.0.1:9");
  EXPECT_EQ(read->llm->routing, Json::parse(R"({"sort":"price"})"));
  // For an optional Json only null means not set; false is a value and must be kept.
  EXPECT_EQ(read->images, Json(false));
  EXPECT_EQ(read->paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read->interrupt);
  EXPECT_EQ(read->count, 18446744073709551615ull);

  // Only threadId has to be present. Two spaces pass and come back unchanged, so the reader
  // neither trims strings nor treats blank ones as missing.
  auto minimal = Req::json_reader().read_text(R"({"threadId":"  ","llm":null,"images":null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->thread_id, "  ");
  EXPECT_EQ(minimal->llm.has_value(), false);
  EXPECT_EQ(minimal->images, std::nullopt);
  EXPECT_EQ(minimal->count, 7u);
}

TEST(JsonRecord, PositionalFormFillsFieldsInDeclarationOrder) {
  // Six elements fill the first six of Req's eight fields, and the nested array fills two of
  // Overlay's three. Stopping early is allowed here because whatever is left over is optional.
  auto read = Req::json_reader().read_text(R"(["t", "hi", "job", ["openrouter", "http://x"], [1], ["p"]])");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->thread_id, "t");
  EXPECT_EQ(read->text, "hi");
  EXPECT_EQ(read->job_id, "job");
  ASSERT_TRUE(read->llm.has_value());
  EXPECT_EQ(read->llm->provider, "openrouter");
  EXPECT_EQ(read->llm->endpoint, "http://x");
  EXPECT_EQ(read->images, Json::array({1}));
  EXPECT_EQ(read->paths, std::vector<std::string>{"p"});
  // interrupt and count lie past the end of the array and keep their member defaults.
  EXPECT_FALSE(read->interrupt);
  EXPECT_EQ(read->count, 7u);

  // The empty array that Req refuses with "invalid length 0" is fine for Overlay, which has no
  // required field.
  auto empty_overlay = read_as<Overlay>(Json::array());
  ASSERT_TRUE(empty_overlay.has_value()) << empty_overlay.error();
  EXPECT_EQ(empty_overlay->provider, std::nullopt);
}

// Nullable keeps apart what std::optional merges: a key that was left out and a key that was sent
// as null.
struct Patch {
  Nullable<std::string> title;
  Nullable<std::int64_t> limit;
};

TEST(JsonRecord, NullableTellsAbsentNullAndValueApart) {
  // Declared without a json_reader, which is enough when the reader is called directly and the
  // record is not nested in another one.
  const auto reader = RecordReader<Patch>("Patch").optional("title", &Patch::title).optional("limit", &Patch::limit);
  struct Case {
    std::string input;
    Nullable<std::string> title;
    Nullable<std::int64_t> limit;
  };
  // The default-constructed {} stands for absent. Null is expected with an empty string or 0
  // beside it, so those payloads alone do not show which state applies: ["", null] gives title a
  // real empty string and limit a null.
  const Case cases[] = {
      {"{}", {}, {}},
      {R"({"title":null})", {Presence::null, ""}, {}},
      {R"({"title":"x","limit":-4})", {Presence::value, "x"}, {Presence::value, -4}},
      {R"([null, 3])", {Presence::null, ""}, {Presence::value, 3}},
      {R"(["", null])", {Presence::value, ""}, {Presence::null, 0}},
  };
  for (const auto& c : cases) {
    auto read = reader.read_text(c.input);
    ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error();
    EXPECT_EQ(read->title, c.title) << c.input;
    EXPECT_EQ(read->limit, c.limit) << c.input;
  }
  // A digit string is not converted to a number, and the error names the inner type i64 with no
  // mention of Nullable.
  auto wrong = reader.read_value(parsed(R"({"limit":"3"})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid type: string \"3\", expected i64");
}

TEST(JsonRecord, UnknownFieldsRefusedWhenTheRecordSaysSo) {
  struct One {
    bool a = false;
  };
  struct Three {
    bool a = false;
    bool b = false;
  };
  // The ending of the message depends on how many names are accepted: none, one, two joined by
  // "or", or a list after "one of". Aliases count as names, so the reader called Three reaches the
  // third form with two fields and the alias c.
  const auto one = RecordReader<One>("One").optional("a", &One::a).deny_unknown_fields();
  const auto two = RecordReader<Three>("Two").optional("a", &Three::a).optional("b", &Three::b).deny_unknown_fields();
  const auto three =
      RecordReader<Three>("Three").optional("a", &Three::a).optional("b", &Three::b).alias("c").deny_unknown_fields();
  const auto none = RecordReader<One>("None").deny_unknown_fields();

  EXPECT_EQ(one.read_value(parsed(R"({"x":1})")).error(), "unknown field `x`, expected `a`");
  EXPECT_EQ(two.read_value(parsed(R"({"x":1})")).error(), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(three.read_value(parsed(R"({"x":1})")).error(), "unknown field `x`, expected one of `a`, `b`, `c`");
  // The column is the last one before the colon, including any space after the key. Here "x" ends
  // at column 14 and a space follows, so the error says 15.
  EXPECT_EQ(three.read_text(R"({"a":true, "x" :1})").error(),
            "unknown field `x`, expected one of `a`, `b`, `c` at line 1 column 15");
  EXPECT_EQ(none.read_value(parsed(R"({"x":1})")).error(), "unknown field `x`, there are no fields");
  // Refusing unknown keys must not refuse an alias; c still sets b.
  EXPECT_TRUE(three.read_value(parsed(R"({"c":true})")).value().b);
}

TEST(JsonRecord, TextInputSeesRepeatedKeysAtEveryRecordLevel) {
  struct Case {
    std::string input;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"threadId":"a","threadId":"b"})", "duplicate field `threadId` at line 1 column 26"},
      {"{\n  \"chatId\": \"a\",\n  \"threadId\" : \"b\"\n}", "duplicate field `threadId` at line 3 column 13"},
      {R"({"threadId":"t","llm":{"provider":"a","provider":"b"}})", "duplicate field `provider` at line 1 column 48"},
      {R"({"threadId":"t","llm":[null,"e"],"llm":{}})", "duplicate field `llm` at line 1 column 38"},
      // Keys that name no field, and keys inside raw JSON, may repeat.
      {R"({"threadId":"t","extra":1,"extra":2})", ""},
      {R"({"threadId":"t","images":{"u":1,"u":2}})", ""},
  };
  for (const auto& c : cases) {
    // Only read_text can see these repeats, since a parsed object holds each key once.
    auto read = Req::json_reader().read_text(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.input;
      EXPECT_EQ(read.error(), c.error) << c.input;
    }
  }
  // Raw JSON accepts the repeated key and the last value wins, so u ends up as 2.
  auto images = Req::json_reader().read_text(R"({"threadId":"t","images":{"u":1,"u":2}})");
  EXPECT_EQ(images->images, Json::parse(R"({"u":2})"));
}

TEST(JsonRecord, TextInputRefusesMalformedJsonAndTrailingCharacters) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {R"({"threadId":"t"} x)", "trailing characters at line 1 column 18"},
      {R"({"threadId":"t"} {})", "trailing characters at line 1 column 18"},
      {R"({"threadId":"t",})", "trailing comma at line 1 column 17"},
      {R"({"threadId":"t")", "EOF while parsing an object at line 1 column 15"},
      {R"({"threadId":"t\q"})", "invalid escape at line 1 column 16"},
      {"{\"threadId\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {"{\"threadId\":\"\xC3\"}", "invalid unicode code point at line 1 column 15"},
      {R"({"threadId":"\ud800"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"threadId":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({threadId:"t"})", "key must be a string at line 1 column 2"},
      {R"({"threadId":"t","count":01})", "invalid number at line 1 column 26"},
      {R"({"threadId":"t","count":1e999})", "number out of range at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = Req::json_reader().read_text(c.input);
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error(), c.error) << c.input;
  }
  // Whitespace around the value is no trailing content: space, tab, CR and LF may stand on both
  // sides.
  EXPECT_TRUE(Req::json_reader().read_text(" \n{\"threadId\":\"t\"}\r\n\t ").has_value());
}

TEST(JsonRecord, UnicodeStringsArriveIntact) {
  auto read = Req::json_reader().read_text(R"({"threadId":"caf\u00e9 \ud83d\ude00 ünï","text":"\"\\\/\b\f\n\r\t"})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->thread_id, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xC3\xBCn\xC3\xAF");
  EXPECT_EQ(read->text, "\"\\/\b\f\n\r\t");
}

TEST(JsonRecordReadAs, OneValueOfAGivenType) {
  EXPECT_EQ(read_as<std::string>(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_as<std::string>(Json("ok")).value(), "ok");
  EXPECT_EQ(read_as<std::optional<std::string>>(Json(nullptr)).value(), std::nullopt);
  // The message names the type inside the optional, because null would have been accepted and only
  // a wrong non-null value gets this far.
  EXPECT_EQ(read_as<std::optional<bool>>(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
  // A record type works as the template argument too, with the same wording as its own reader.
  EXPECT_EQ(read_as<Req>(Json::array()).error(), "invalid length 0, expected struct Req with 8 elements");
  EXPECT_EQ(read_text_as<std::vector<std::uint32_t>>("[1, 2]").value(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(read_text_as<std::uint32_t>("\"1\"").error(),
            "invalid type: string \"1\", expected u32 at line 1 column 3");
}

TEST(JsonRecordReadAs, NumbersAreCheckedForKindAndRange) {
  // One input read as five number types. The columns i8, u32, i64, u64 and f64 hold the expected
  // error for each.
  struct Case {
    std::string input;
    std::string i8, u32, i64, u64, f64;  // "" means accepted
  };
  // The values sit on the edges of the types: 127 and 128 for i8, 2^32 for u32, and 2^63, which
  // fits u64 but not i64. An integer that does not fit gives "invalid value", while a float or
  // string offered to an integer type gives "invalid type". f64 takes every number in the table,
  // integers included.
  const Case cases[] = {
      {"0", "", "", "", "", ""},
      {"127", "", "", "", "", ""},
      {"128", "invalid value: integer `128`, expected i8", "", "", "", ""},
      {"-129", "invalid value: integer `-129`, expected i8", "invalid value: integer `-129`, expected u32", "",
       "invalid value: integer `-129`, expected u64", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected i8",
       "invalid value: integer `4294967296`, expected u32", "", "", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i8",
       "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected i64", "", ""},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected i8",
       "invalid value: integer `-9223372036854775808`, expected u32", "",
       "invalid value: integer `-9223372036854775808`, expected u64", ""},
      {"1.5", "invalid type: floating point `1.5`, expected i8", "invalid type: floating point `1.5`, expected u32",
       "invalid type: floating point `1.5`, expected i64", "invalid type: floating point `1.5`, expected u64", ""},
      {"\"5\"", "invalid type: string \"5\", expected i8", "invalid type: string \"5\", expected u32",
       "invalid type: string \"5\", expected i64", "invalid type: string \"5\", expected u64",
       "invalid type: string \"5\", expected f64"},
      {"[5]", "invalid type: sequence, expected i8", "invalid type: sequence, expected u32",
       "invalid type: sequence, expected i64", "invalid type: sequence, expected u64",
       "invalid type: sequence, expected f64"},
  };
  // Generic because each read_as call returns a different result type. Success becomes an empty
  // string, matching the empty cells of the table.
  auto error_of = [](const auto& result) { return result.has_value() ? std::string() : result.error(); };
  for (const auto& c : cases) {
    Json value = parsed(c.input);
    EXPECT_EQ(error_of(read_as<std::int8_t>(value)), c.i8) << c.input;
    EXPECT_EQ(error_of(read_as<std::uint32_t>(value)), c.u32) << c.input;
    EXPECT_EQ(error_of(read_as<std::int64_t>(value)), c.i64) << c.input;
    EXPECT_EQ(error_of(read_as<std::uint64_t>(value)), c.u64) << c.input;
    EXPECT_EQ(error_of(read_as<double>(value)), c.f64) << c.input;
  }
  // The table only shows that this is accepted; here the value itself is checked, as its magnitude
  // is one more than the largest positive i64.
  EXPECT_EQ(read_as<std::int64_t>(parsed("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(read_as<double>(parsed("5")).value(), 5.0);
  // Too small to hold reads as zero; too large is refused.
  EXPECT_EQ(read_text_as<double>("1e-999").value(), 0.0);
  // Leading zeros and the exponent add up to a number far below the smallest double, so it is
  // rounded to zero and not refused.
  EXPECT_EQ(read_text_as<double>("0.0000000000000000000001e-400").value(), 0.0);
  EXPECT_EQ(read_text_as<double>("-1e999").error(), "number out of range at line 1 column 6");
  // Minus zero has no integer form that keeps its sign, so it is read as the float -0.0 and u64
  // refuses it by kind, not by range.
  EXPECT_EQ(read_text_as<std::uint64_t>("-0").error(),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
}

TEST(JsonRecordReadAs, UnexpectedValuesAreShownAsSerdeShowsThem) {
  struct Case {
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {Json(1.0), "invalid type: floating point `1.0`, expected i64"},
      {Json(-0.5), "invalid type: floating point `-0.5`, expected i64"},
      {Json(123456.0), "invalid type: floating point `123456.0`, expected i64"},
      {Json(0.0001), "invalid type: floating point `0.0001`, expected i64"},
      {Json(1e-6), "invalid type: floating point `1e-6`, expected i64"},
      {Json(1e16), "invalid type: floating point `1e16`, expected i64"},
      {Json(1.5e300), "invalid type: floating point `1.5e300`, expected i64"},
      {Json(false), "invalid type: boolean `false`, expected i64"},
      {Json(nullptr), "invalid type: null, expected i64"},
      {Json("say \"hi\"\n\t"), "invalid type: string \"say \\\"hi\\\"\\n\\t\", expected i64"},
      {Json("a\\b\r"), "invalid type: string \"a\\\\b\\r\", expected i64"},
      {Json("\x1b[0m\xC3\xA9"), "invalid type: string \"\\u{1b}[0m\xC3\xA9\", expected i64"},
      {Json::object(), "invalid type: map, expected i64"},
  };
  for (const auto& c : cases) {
    auto read = read_as<std::int64_t>(c.value);
    ASSERT_FALSE(read.has_value()) << c.value.dump();
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(JsonRecordReadAs, NestingBeyondTheLimitIsRefusedNotOverflowed) {
  // 127 nested arrays are the deepest accepted input; one more is refused.
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(read_text_as<Json>(ok).has_value());
  // These brackets are never closed, yet the error is the depth limit at column 128 and not an end
  // of input, so reading stops at the 128th bracket instead of recursing 100000 levels.
  std::string deep(100000, '[');
  EXPECT_EQ(read_text_as<Json>(deep).error(), "recursion limit exceeded at line 1 column 128");

  Json value = Json::array();
  // Each pass wraps the previous value in one more array, giving 201 levels. No text is parsed
  // here, so the value route has to enforce the limit itself.
  for (int i = 0; i < 200; ++i) value = Json::array({std::move(value)});
  EXPECT_EQ(read_as<Json>(value).error(), "recursion limit exceeded");
}

}  // namespace

namespace {

// A mistyped value can be a pasted API key; what an error quotes of it is
// cut short, so a reply or log line never carries the whole of it.
TEST(JsonRecordReadAs, LongStringsAreQuotedOnlyByTheirStart) {
  // The prefix has 9 characters, so the cut after 10 leaves the prefix and a single 7.
  const std::string key = "sk-or-v1-" + std::string(64, '7');
  struct Case {
    std::string value;
    std::string shown;
  };
  // Exactly ten characters are shown whole and an eleventh brings the ellipsis. In the accented
  // case each character takes two bytes in UTF-8, so a cut at ten bytes would keep only five of
  // them. A newline counts as one character although it is shown as two.
  const Case cases[] = {
      {"openrouter", "\"openrouter\""},  // up to the cut, shown whole
      {"openrouter!", "\"openrouter\u2026\""},
      {key, "\"sk-or-v1-7\u2026\""},
      // Counted in characters, not bytes, and never split inside one.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026\""},
      // An escape shows as several characters but stands for one.
      {"\n\n\n\n\n\n\n\n\n\n\n", "\"\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\u2026\""},
  };
  for (const auto& c : cases) {
    auto read = read_as<bool>(Json(c.value));
    ASSERT_FALSE(read.has_value()) << c.value;
    EXPECT_EQ(read.error(), "invalid type: string " + c.shown + ", expected a boolean");
  }

  // The cut affects the quoted text but not the position: the string opens at column 23, the 73
  // characters of the key follow, and the closing quote is column 97.
  const std::string text = "{\"threadId\":\"t\",\"llm\":\"" + key + "\"}";
  auto from_text = Req::json_reader().read_text(text);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error(),
            "invalid type: string \"sk-or-v1-7\u2026\", expected struct Overlay at line 1 column 97");
  auto from_value = Req::json_reader().read_value(parsed(text));
  ASSERT_FALSE(from_value.has_value());
  EXPECT_EQ(from_value.error(), "invalid type: string \"sk-or-v1-7\u2026\", expected struct Overlay");

  // Errors about unknown variants quote the input in backticks and not as a string, but the same
  // ten-character cut applies.
  EXPECT_EQ(platform::json_record::texts::unknown_variant(key, std::vector<std::string>{"chat"}),
            "unknown variant `sk-or-v1-7\u2026`, expected `chat`");
  EXPECT_EQ(platform::json_record::texts::unknown_variant("job", std::vector<std::string>{"chat"}),
            "unknown variant `job`, expected `chat`");
}

// Credentials of a provider: neither field may ever be quoted, not even the
// start of it, whatever type arrives in its place.
struct Credentials {
  // Secrecy belongs to the field, not to the name used in the input, so it also holds for the
  // alias key and for the array form.
  std::string api_key;
  std::uint32_t pin = 0;
  std::vector<std::string> tokens;
  // A whole record can be secret. Overlay shows its values when it sits inside Req, but under this
  // field the values nested in it are hidden as well.
  std::optional<Overlay> vault;
  std::string label;

  static const RecordReader<Credentials>& json_reader() {
    // secret() marks the field declared last, like alias(), and may follow an alias. It has to be
    // repeated for each field: label is declared after the marked ones and stays visible.
    static const auto reader = RecordReader<Credentials>("Credentials")
                                   .required("apiKey", &Credentials::api_key)
                                   .alias("key")
                                   .secret()
                                   .optional("pin", &Credentials::pin)
                                   .secret()
                                   .optional("tokens", &Credentials::tokens)
                                   .secret()
                                   .optional("vault", &Credentials::vault)
                                   .secret()
                                   .optional("label", &Credentials::label);
    return reader;
  }
};

TEST(JsonRecord, SecretFieldsNeverQuoteTheirValue) {
  // Hiding replaces only the quoted value; kind, expected type and position remain. In ["k",-4321]
  // the second element is pin, so the range error hides the number. In tokens the wrong element is
  // inside the array, and in vault it is a field of the nested Overlay, and both are hidden
  // through the outer field's mark.
  const RefusalCase cases[] = {
      {"{\"apiKey\":12345678}", "invalid type: integer (value hidden), expected a string",
       "invalid type: integer (value hidden), expected a string at line 1 column 18"},
      {"{\"key\":-1.25}", "invalid type: floating point (value hidden), expected a string",
       "invalid type: floating point (value hidden), expected a string at line 1 column 12"},
      {"[\"k\",-4321]", "invalid value: integer (value hidden), expected u32",
       "invalid value: integer (value hidden), expected u32 at line 1 column 10"},
      {"{\"apiKey\":\"k\",\"pin\":\"4321\"}", "invalid type: string (value hidden), expected u32",
       "invalid type: string (value hidden), expected u32 at line 1 column 26"},
      {"{\"apiKey\":\"k\",\"tokens\":[\"a\",4321]}", "invalid type: integer (value hidden), expected a string",
       "invalid type: integer (value hidden), expected a string at line 1 column 32"},
      {"{\"apiKey\":\"k\",\"vault\":\"4321\"}", "invalid type: string (value hidden), expected struct Overlay",
       "invalid type: string (value hidden), expected struct Overlay at line 1 column 28"},
      {"{\"apiKey\":\"k\",\"vault\":{\"provider\":4321}}", "invalid type: integer (value hidden), expected a string",
       "invalid type: integer (value hidden), expected a string at line 1 column 38"},
      // Kinds that carry no secret are still named as usual.
      {"{\"apiKey\":null}", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 14"},
      {"{\"apiKey\":[]}", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 10"},
      // A field not marked secret shows its value as ever.
      {"{\"apiKey\":\"k\",\"label\":4321}", "invalid type: integer `4321`, expected a string",
       "invalid type: integer `4321`, expected a string at line 1 column 26"},
  };
  for (const auto& c : cases) {
    auto from_value = Credentials::json_reader().read_value(parsed(c.input));
    ASSERT_FALSE(from_value.has_value()) << c.input;
    EXPECT_EQ(from_value.error(), c.from_value) << c.input;
    auto from_text = Credentials::json_reader().read_text(c.input);
    ASSERT_FALSE(from_text.has_value()) << c.input;
    EXPECT_EQ(from_text.error(), c.from_text) << c.input;
  }

  const std::string key = "sk-or-v1-" + std::string(64, 'a');
  // Each text puts the long key in a secret field in a different way: inside an object where a
  // string belongs, as a string where a number belongs, and as a valid token followed by an
  // invalid one.
  for (const std::string& text :
       {"{\"apiKey\":{\"k\":\"" + key + "\"},\"label\":1}", "{\"apiKey\":\"k\",\"pin\":\"" + key + "\"}",
        "[\"k\",0,[\"" + key + "\",{}]]"}) {
    auto from_text = Credentials::json_reader().read_text(text);
    ASSERT_FALSE(from_text.has_value()) << text;
    // Searching for the first characters of the key is stricter than searching for all of it,
    // since the usual ten-character quote would already contain them.
    EXPECT_EQ(from_text.error().find("sk-or"), std::string::npos) << from_text.error();
  }
}

}  // namespace
