#include "llm/structured_json/healing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace llm::structured_json {
namespace {

using platform::Json;

struct Verdict {
  bool ok = false;
  std::string note;

  static const platform::json_record::RecordReader<Verdict>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<Verdict>("Verdict")
                                   .required("ok", &Verdict::ok)
                                   .optional("note", &Verdict::note);
    return reader;
  }
};

const std::string BOM = "\xEF\xBB\xBF";
const std::string ZWSP = "\xE2\x80\x8B";
const std::string WORD_JOINER = "\xE2\x81\xA0";

TEST(StructuredJsonHealing, HealTable) {
  struct Case {
    std::string input;
    std::string healed;
  };
  const std::vector<Case> cases = {
      {"  {\"ok\":true}\n", "{\"ok\":true}"},
      {"```json\n{\"ok\":true}\n```", "{\"ok\":true}"},
      {"~~~json\n{\"ok\":true}\n~~~", "{\"ok\":true}"},
      {"```JSON\n{\"ok\":true}\n```", "{\"ok\":true}"},
      {"```\n{\"ok\":true}\n```", "{\"ok\":true}"},
      // Never closed: everything after the opener and its tag.
      {"```json\n{\"ok\":true}  ", "{\"ok\":true}"},
      {"```json", ""},
      // Too short for a tag test.
      {"```jso", "jso"},
      // Mixed case is no tag; of a longer word only "json" goes.
      {"```Json\n{\"ok\":true}\n```", "Json\n{\"ok\":true}"},
      {"```jsonc\n{}\n```", "c\n{}"},
      // The last fence closes, so a fence inside a string value survives.
      {"```json\n{\"note\":\"a ``` b\"}\n```", "{\"note\":\"a ``` b\"}"},
      // A tilde fence is closed by tildes only.
      {"~~~\n{\"note\":\"```\"}\n~~~", "{\"note\":\"```\"}"},
      // A fence later in the text is left alone.
      {"see ```json\n{}\n```", "see ```json\n{}\n```"},
      {"<think>plan it</think>\n{\"ok\":true}", "{\"ok\":true}"},
      {"<THINK>x</Think> {\"ok\":true}", "{\"ok\":true}"},
      {"intro <think>x</think>{\"ok\":true}", "{\"ok\":true}"},
      {"<think>never closed {\"ok\":true}", "<think>never closed {\"ok\":true}"},
      {"<think>x</think>   ", "<think>x</think>"},
      {"</think><think>x", "</think><think>x"},
      // The think step runs after the fence step, so this fence stays.
      {"<think>x</think>```json\n{\"ok\":true}\n```", "```json\n{\"ok\":true}\n```"},
      {BOM + "{\"ok\":true}", "{\"ok\":true}"},
      {" " + ZWSP + BOM + WORD_JOINER + " {\"ok\":true}", "{\"ok\":true}"},
      {BOM + "```json\n{}\n```", "{}"},
      {"{\"ok\":true}" + ZWSP, "{\"ok\":true}" + ZWSP},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(heal_structured_json_text(c.input), c.healed) << c.input;
}

TEST(StructuredJsonHealing, FirstJsonValueTriesOnlyTheFirstBracket) {
  struct Case {
    std::string input;
    std::optional<Json> value;
  };
  const std::vector<Case> cases = {
      {"Here: {\"ok\":true} hope it helps {\"ok\":false}", Json{{"ok", true}}},
      {"list [1,2] then {}", Json::array({1, 2})},
      {"no json here", std::nullopt},
      {"see [note] then {\"ok\":true}", std::nullopt},
      {"cut {\"ok\":tr", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_json_value(c.input), c.value) << c.input;
}

TEST(StructuredJsonHealing, FindIgnoreCaseIsAPlainByteSearch) {
  EXPECT_EQ(find_ignore_case("ab<think>", "<think>"), 2u);
  EXPECT_EQ(find_ignore_case("ab<THINK>", "<think>"), std::nullopt);
  EXPECT_EQ(find_ignore_case("", "x"), std::nullopt);
}

TEST(StructuredJsonHealing, ParseTable) {
  struct Case {
    std::string input;
    std::optional<Verdict> record;
    std::string error_part;  // when no record
  };
  const std::vector<Case> cases = {
      {"{\"ok\":true,\"note\":\"n\"}", Verdict{true, "n"}, ""},
      {"```json\n{\"ok\":true}\n```", Verdict{true, ""}, ""},
      {"```Json\n{\"ok\":true}\n```", Verdict{true, ""}, ""},
      {"<think>x</think>```json\n{\"ok\":false}\n```", Verdict{false, ""}, ""},
      {"{\"ok\":true}" + ZWSP, Verdict{true, ""}, ""},
      {"Sure! {\"ok\":true} Let me know.", Verdict{true, ""}, ""},
      // The whole answer quoted once.
      {"\"{\\\"ok\\\":true}\"", Verdict{true, ""}, ""},
      {"\"  answer: {\\\"ok\\\":true} done \"", Verdict{true, ""}, ""},
      // A quoted answer whose inner value has the wrong shape ends with that error.
      {"\"x: {\\\"note\\\":\\\"n\\\"}\"", std::nullopt, "missing field `ok`"},
      // A bracketed footnote wins over the JSON after it, then fails to convert.
      {"Per [1], {\"ok\":true}", std::nullopt, "invalid type: integer `1`, expected a boolean"},
      // Valid JSON of the wrong shape: a type error, not a syntax error.
      {"{\"ok\":\"yes\"}", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {"no json at all", std::nullopt, "expected ident at line 1 column 2"},
      {"", std::nullopt, "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_healed_structured_json<Verdict>(c.input);
    if (c.record) {
      ASSERT_TRUE(parsed) << c.input << " -> " << parsed.error();
      EXPECT_EQ(parsed->ok, c.record->ok) << c.input;
      EXPECT_EQ(parsed->note, c.record->note) << c.input;
    } else {
      ASSERT_FALSE(parsed) << c.input;
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.input << " -> " << parsed.error();
    }
  }
}

TEST(StructuredJsonHealing, ReadsAnyJsonValueType) {
  EXPECT_EQ(parse_healed_structured_json<Json>("```\n[1,2]\n```"), Json::array({1, 2}));
  // A quoted string is a Json value in its own right.
  EXPECT_EQ(parse_healed_structured_json<Json>("\"hi\""), Json("hi"));
}

}  // namespace
}  // namespace llm::structured_json
