/*
 * Checks JSON and text conversions by pairing literal inputs with the exact output expected. The
 * longer groups run tables of cases through one loop or one parameterized test, and the shorter
 * ones assert directly. Most expected values are parsed before comparison, so key order and
 * spacing in the literals do not matter; where the written form itself matters, the dumped text is
 * compared instead. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "support/brain_fixture.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "llm/usage/llm_usage.hpp"
#include "workspace_brain/raw_event_conversion.hpp"
#include "workspace_brain/title_rule.hpp"
#include "workspace_brain/usage.hpp"

namespace {

using platform::Json;
using namespace workspace_brain;
using llm::usage::LlmUsage;

using brain_test::j;

// One input and its expected output, both as JSON text. The name must stay unique after the
// suite's name function has replaced its punctuation and spaces, because it also becomes the
// test's name.
struct ConversionCase {
  const char* name;
  const char* event;
  const char* expected;  // the JSON array of durable events
};

class RawEventConversion : public ::testing::TestWithParam<ConversionCase> {};

// "T0" is the fallback time: it shows up as createdAt only where a converted event brings no time
// of its own, while " T1 " in the event wins and is trimmed. Events that already have a durable
// form come back untouched, so " tool_call " keeps its spaces and gains no createdAt.
TEST_P(RawEventConversion, GivesTheDurableEvents) {
  const auto& c = GetParam();
  const auto events = durable_raw_events_from_runtime_tool_event(j(c.event), "T0");
  // Wrapping the whole list as one JSON array compares the number and order of events too, and
  // lets an empty list match "[]".
  EXPECT_EQ(Json(events), j(c.expected)) << c.name;
}

// The cases separate missing, null and blank. Missing args become {}, but null args stay null. A
// blank text id ends the conversion, while the number 5 is passed over for toolCallId. A missing
// status counts as "running" and gives only the call, but an empty status is kept and adds a
// result event, as "done" does.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawEventConversion,
    ::testing::Values(
        ConversionCase{"durable call passes", R"({"type":" tool_call ","id":"x","odd":1})",
                       R"([{"type":" tool_call ","id":"x","odd":1}])"},
        ConversionCase{"message with role passes", R"({"type":"message","role":"user","name":"n"})",
                       R"([{"type":"message","role":"user","name":"n"}])"},
        ConversionCase{"message with blank name passes", R"({"type":"message","role":" ","name":"  "})",
                       R"([{"type":"message","role":" ","name":"  "}])"},
        ConversionCase{"stored tool message converts", R"({"type":"message","name":"terminal_run","id":"c1"})",
                       R"([{"id":"c1","type":"tool_call","toolCallId":"c1","name":"terminal_run","args":{},
                            "status":"running","createdAt":"T0"}])"},
        ConversionCase{"no id gives nothing", R"({"name":"x"})", "[]"},
        ConversionCase{"blank id does not fall back", R"({"id":"  ","toolCallId":"c"})", "[]"},
        ConversionCase{"numeric id falls back", R"({"id":5,"toolCallId":" c2 ","createdAt":" T1 "})",
                       R"([{"id":"c2","type":"tool_call","toolCallId":"c2","name":"","args":{},
                            "status":"running","createdAt":"T1"}])"},
        ConversionCase{"running with result gives two", R"({"id":"c","status":"running","result":"ok","args":null})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":null,"status":"running",
                            "createdAt":"T0"},
                           {"id":"c:result","type":"tool_result","toolCallId":"c","name":"","status":"running",
                            "createdAt":"T0","result":"ok"}])"},
        ConversionCase{"done alone has no texts", R"({"id":"c","status":"done","result":""})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":{},"status":"done",
                            "createdAt":"T0"},
                           {"id":"c:result","type":"tool_result","toolCallId":"c","name":"","status":"done",
                            "createdAt":"T0"}])"},
        ConversionCase{"blank display result is no outcome", R"({"id":"c","displayResult":"   "})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":{},"status":"running",
                            "createdAt":"T0"}])"},
        ConversionCase{"values become compact text",
                       R"({"id":"c","displayResult":42,"result":{"b":1,"a":[1, 2]},"observation":{"kind":"k"}})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":{},"status":"running",
                            "createdAt":"T0"},
                           {"id":"c:result","type":"tool_result","toolCallId":"c","name":"","status":"running",
                            "createdAt":"T0","displayResult":"42","result":"{\"a\":[1,2],\"b\":1}",
                            "observation":{"kind":"k"}}])"},
        ConversionCase{"null observation is no outcome", R"({"id":"c","observation":null})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":{},"status":"running",
                            "createdAt":"T0"}])"},
        ConversionCase{"paint face is stamped", R"({"id":"c","status":"","label":" Run tests ","metadata":{"wireKind":"t"}})",
                       R"([{"id":"c","type":"tool_call","toolCallId":"c","name":"","args":{},"status":"",
                            "createdAt":"T0","label":"Run tests","wireKind":"t",
                            "metadata":{"label":"Run tests","wireKind":"t"}},
                           {"id":"c:result","type":"tool_result","toolCallId":"c","name":"","status":"",
                            "createdAt":"T0","label":"Run tests","wireKind":"t",
                            "metadata":{"label":"Run tests","wireKind":"t"}}])"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest accepts only letters, digits and underscores here, so "no id gives nothing"
      // becomes "no_id_gives_nothing". The cast matters because isalnum is undefined for negative
      // char values.
      for (auto& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The event has an outcome, so the first pass yields a call and a result, and both must survive a
// second pass. That pass gets a different fallback time, so a createdAt stamped anew would show as
// a difference.
TEST(RawEventConversionIdempotence, ConvertingTheOutputAgainChangesNothing) {
  const Json event = j(R"({"id":"c","status":"done","result":"r","label":"L"})");
  const auto once = durable_raw_events_from_runtime_tool_event(event, "T");
  std::vector<Json> twice;
  for (const auto& converted : once) {
    for (auto& again : durable_raw_events_from_runtime_tool_event(converted, "other")) twice.push_back(again);
  }
  EXPECT_EQ(Json(once), Json(twice));
}

// Bulky texts at any depth are replaced by their size; renamed keys move to
// their place, and a stored "<key>Chars" gives way to the size.
TEST(CompactUiPayload, ReplacesBulkyTextsAtAnyDepthBySize) {
  struct Case {
    const char* value;
    const char* compacted;
  };
  // Sizes are UTF-8 bytes of the text, or of the compact JSON for other values: "héllo" gives 6,
  // {"x":1} gives 7, [1,2] gives 5 and null gives 0. In the second case the stored contentChars of
  // 99 stays, not the 3 of "abc". Only keys are matched, so the bare array element "content" is
  // left alone.
  const Case cases[] = {
      {R"({"path":"a.txt","content":"héllo","edits":[{"old_content":null,"newContent":{"x":1}}],
          "deep":[[{"inner":{"replacement_text":"abc"}}]]})",
       R"({"contentChars":6,"deep":[[{"inner":{"replacement_textChars":3}}]],)"
       R"("edits":[{"newContentChars":7,"old_contentChars":0}],"path":"a.txt"})"},
      {R"({"content":"abc","contentA":1,"contentChars":99,"contentZ":2})",
       R"({"contentA":1,"contentChars":99,"contentZ":2})"},
      {R"({"a":{"oldContent":[1,2],"oldContentA":0,"b":{"fileContent":"x"}},"newContent":null})",
       R"({"a":{"b":{"fileContentChars":1},"oldContentA":0,"oldContentChars":5},"newContentChars":0})"},
      {R"([{"content":"x"},"content",{"plain":{"nested":[{"modelContent":"y"}]}}])",
       R"([{"contentChars":1},"content",{"plain":{"nested":[{"modelContentChars":1}]}}])"},
  };
  for (const Case& c : cases) {
    // The ordered type keeps insertion order, so the dumped text reveals where a renamed key
    // landed. oldContent sorts before oldContentA, but oldContentChars has to come after it.
    const platform::OrderedJson ordered = compact_ui_payload(platform::OrderedJson(j(c.value)));
    EXPECT_EQ(platform::dump_compact(ordered), c.compacted) << c.value;
  }
}

// Fresh tokens are prompt minus cached, 1200 - 1000 = 200, and stop at 0 when cached is larger, as
// with 5 and 9. A total of 12.5 is not a whole count, so the sum 5 + 1 = 6 is used. A cost alone,
// with zero tokens, yields nothing, and a cost that is text is dropped.
TEST(UsageFromStoredText, BuildsTheFrontEndObject) {
  struct Case {
    const char* stored;
    const char* expected;  // "" for nothing
  } cases[] = {
      {R"({"prompt":1200,"completion":300,"cached":1000})",
       R"({"prompt_tokens":1200,"completion_tokens":300,"total_tokens":1500,"cached_tokens":1000,"fresh_prompt_tokens":200})"},
      {R"({"prompt":0,"completion":0,"cost":0.5})", ""},
      {R"({"prompt":5,"cost":3})",
       R"({"prompt_tokens":5,"completion_tokens":0,"total_tokens":5,"cached_tokens":0,"fresh_prompt_tokens":5,"cost":3.0})"},
      {R"({"prompt":5,"completion":1,"total":12.5,"cached":9,"cost":"x"})",
       R"({"prompt_tokens":5,"completion_tokens":1,"total_tokens":6,"cached_tokens":9,"fresh_prompt_tokens":0})"},
      {"not json", ""},
      {"[1]", ""},
  };
  for (const auto& c : cases) {
    auto usage = usage_from_token_usage_json(std::string(c.stored));
    if (*c.expected == '\0') {
      EXPECT_FALSE(usage.has_value()) << c.stored;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(usage.has_value()) << c.stored;
      EXPECT_EQ(*usage, j(c.expected)) << c.stored;
    }
  }
  EXPECT_FALSE(usage_from_token_usage_json(std::nullopt).has_value());
}

// Blank text counts as absent, but text with content keeps its surrounding spaces. A JSON null and
// a null pointer both give nothing. The object's keys come out sorted because Json stores them
// that way.
TEST(CoerceToolTextField, KeepsTextAndWritesOtherValuesAsJson) {
  const Json blank = "  ";
  const Json padded = " x ";
  const Json number = 42;
  const Json object = j(R"({"b":2,"a":1})");
  const Json null;
  EXPECT_EQ(coerce_tool_text_field(&blank), std::nullopt);
  EXPECT_EQ(coerce_tool_text_field(&padded), " x ");
  EXPECT_EQ(coerce_tool_text_field(&number), "42");
  EXPECT_EQ(coerce_tool_text_field(&object), R"({"a":1,"b":2})");
  EXPECT_EQ(coerce_tool_text_field(&null), std::nullopt);
  EXPECT_EQ(coerce_tool_text_field(nullptr), std::nullopt);
}

TEST(LlmUsageFromProvider, ReadsCountsCachedAndCost) {
  // Each competing pair has one winner: the stated total of 50 is below 100 + 20, so 120 is
  // reported; the nested cached count 40 beats the top-level 3; the negative cost is passed over
  // for total_cost.
  const auto usage = LlmUsage::from_provider(j(R"({"usage":{"promptTokens":100,"completion_tokens":20,
      "total_tokens":50,"cached_tokens":3,"prompt_tokens_details":{"cached_tokens":40},
      "cost":-1,"total_cost":0.25}})"));
  EXPECT_EQ(usage, (LlmUsage{100, 20, 120, 40, 0.25}));
  EXPECT_EQ(platform::dump_compact(usage.to_json()),
            R"({"promptTokens":100,"completionTokens":20,"totalTokens":120,"cachedTokens":40,"cost":0.25})");

  EXPECT_EQ(LlmUsage::from_provider(j(R"({"usage":"none"})")), LlmUsage{});
  // 4294967295 is the largest unsigned 32-bit value, so adding 5 must stop there instead of
  // wrapping to 4. A negative cached count becomes 0, and the snake_case completion count 5 wins
  // over the camelCase 7.
  const auto huge = LlmUsage::from_provider(j(R"({"usage":{"prompt_tokens":4294967295,"completion_tokens":5,
      "cached_tokens":-4,"completionTokens":7}})"));
  EXPECT_EQ(huge.total_tokens, 4294967295u);
  EXPECT_EQ(huge.cached_tokens, 0u);
  EXPECT_EQ(huge.completion_tokens, 5u);
}

TEST(TitleFromUserContent, CollapsesWhiteSpaceAndCutsLongText) {
  // 44 characters is the longest title kept whole. At 45 the text is cut to 41 plus three dots,
  // which is 44 again.
  const std::string forty_four(44, 'a');
  const std::string forty_five(45, 'b');
  EXPECT_EQ(title_from_user_content(forty_four), forty_four);
  EXPECT_EQ(title_from_user_content(forty_five), std::string(41, 'b') + "...");
  EXPECT_EQ(title_from_user_content("  fix   the\nbuild \t"), "fix the build");
  // Each "é" takes two bytes in UTF-8, so this shows that the limit counts characters: 41 of them,
  // 82 bytes, remain before the dots.
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += "é";
  std::string cut;
  for (int i = 0; i < 41; ++i) cut += "é";
  EXPECT_EQ(title_from_user_content(accented), cut + "...");
  // U+3000 is the ideographic space, so white space beyond ASCII must collapse as well.
  EXPECT_EQ(title_from_user_content(" \u3000 "), "");
}

// Bare strings and text parts are joined by one space and the image part is skipped. The message
// may itself be a plain string; a numeric content or a null pointer gives empty text.
TEST(UserContentFromMessage, TakesTextPartsOnly) {
  const Json parts = j(R"({"content":["a",{"type":"text","text":"b"},{"type":"image_url","image_url":{}}]})");
  const Json number = j(R"({"content":5})");
  const Json plain = "hi";
  EXPECT_EQ(user_content_from_message(&parts), "a b");
  EXPECT_EQ(user_content_from_message(&number), "");
  EXPECT_EQ(user_content_from_message(&plain), "hi");
  EXPECT_EQ(user_content_from_message(nullptr), "");
}

TEST(RestoreCompletedChangeWriteProof, FillsKindAndBytes) {
  // A null kind is taken from the trimmed operation, while operation itself keeps its spaces. The
  // 120 of contentChars fills both byte fields.
  EXPECT_EQ(restore_completed_change_write_proof(j(R"({"kind":null,"operation":" write ","contentChars":120,"content_bytes":null})")),
            j(R"({"kind":"write","operation":" write ","contentChars":120,"content_bytes":120,"bytes_written":120})"));
  // With no operation the kind falls back to "edit", and a contentChars of 0 adds no byte fields.
  EXPECT_EQ(restore_completed_change_write_proof(j(R"({"contentChars":0})")), j(R"({"kind":"edit","contentChars":0})"));
  // A content_bytes already present is not overwritten by contentChars, and bytes_written is not
  // added either.
  EXPECT_EQ(restore_completed_change_write_proof(j(R"({"kind":"edit","content_bytes":3,"contentChars":9})")),
            j(R"({"kind":"edit","content_bytes":3,"contentChars":9})"));
  EXPECT_EQ(restore_completed_change_write_proof(j("[1]")), j("[1]"));
}

// The item is changed in place. A label with text in it stays, a blank one is replaced by the
// trimmed metadata label, and a blank wireKind is not lifted at all.
TEST(LiftPaintFace, KeepsAnItemsOwnLabel) {
  Json item = j(R"({"label":"Own","metadata":{"label":" Meta ","wireKind":"  "}})");
  lift_paint_face_from_metadata(item);
  EXPECT_EQ(item, j(R"({"label":"Own","metadata":{"label":" Meta ","wireKind":"  "}})"));
  Json bare = j(R"({"label":" ","metadata":{"label":" Meta ","wireKind":"w"}})");
  lift_paint_face_from_metadata(bare);
  EXPECT_EQ(bare["label"], "Meta");
  EXPECT_EQ(bare["wireKind"], "w");
}

TEST(NormalizeBrainTimeText, TurnsMillisecondsIntoRfc3339) {
  // 1700000000123 splits into 1700000000 seconds, which is 22:13:20 on that day, and 123
  // milliseconds for the fraction.
  EXPECT_EQ(normalize_brain_time_text(std::string("1700000000123")), "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ(normalize_brain_time_text(std::string("2024-01-02T03:04:05Z")), "2024-01-02T03:04:05Z");
  EXPECT_EQ(normalize_brain_time_text(std::nullopt), std::nullopt);
  // This digit string does not fit in 64 bits, so it comes back as it was rather than as a wrapped
  // or clamped time.
  EXPECT_EQ(normalize_brain_time_text(std::string("99999999999999999999999")), "99999999999999999999999");
}

}  // namespace
