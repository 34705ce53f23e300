/*
 * Pins the JSON form of a turn receipt by writing receipts out, reading them back and comparing
 * the two. Compact dumps fix the exact text of both writers, while pretty dumps go to the reader,
 * so a round trip has to give back an equal receipt. Malformed usage and budget fields must fail
 * with an error that says what was wrong.
 */
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "tavrin/ledger/turn_receipt.hpp"

namespace {

using namespace tavrin::ledger;

TEST(TavrinTurnReceipt, EmptyReceiptFormAndReadBack) {
  const TurnReceipt empty;
  // An unset revision and unset human input are written as null and empty lists as [], but unset
  // usage and an unexhausted budget leave no key at all.
  EXPECT_EQ(platform::dump_compact(empty.to_json()),
            R"({"workspaceRevision":null,"mutationReceipts":[],"verificationReceipts":[],"activeResources":[],)"
            R"("blockedHumanInput":null,"outstandingApprovals":[]})");
  // A missing key, an explicit null and the unknown key x all read as the empty receipt.
  for (const char* text : {"{}", R"({"workspaceRevision":null,"blockedHumanInput":null,"usage":null,"x":[1]})"}) {
    auto read = TurnReceipt::json_reader().read_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, empty) << text;
  }
  auto back = TurnReceipt::json_reader().read_text(platform::dump_pretty(empty.to_json()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);
}

TEST(TavrinTurnReceipt, FullReceiptWritesUsageAndBudgetInBothForms) {
  TurnReceipt receipt;
  receipt.workspace_revision = "r1";
  receipt.blocked_human_input = platform::Json{{"question", "which?"}};
  receipt.usage = LlmUsage{10, 5, 15, 2, 0.25};
  receipt.step_budget_exhausted = true;
  // to_json writes keys in a fixed order of its own, and the later to_json_value dump holds the
  // same data with keys sorted at each level.
  EXPECT_EQ(platform::dump_compact(receipt.to_json()),
            R"({"workspaceRevision":"r1","mutationReceipts":[],"verificationReceipts":[],"activeResources":[],)"
            R"("blockedHumanInput":{"question":"which?"},"outstandingApprovals":[],)"
            R"("usage":{"promptTokens":10,"completionTokens":5,"totalTokens":15,"cachedTokens":2,"cost":0.25},)"
            R"("stepBudgetExhausted":true})");
  EXPECT_EQ(platform::dump_compact(receipt.to_json_value()),
            R"({"activeResources":[],"blockedHumanInput":{"question":"which?"},"mutationReceipts":[],)"
            R"("outstandingApprovals":[],"stepBudgetExhausted":true,)"
            R"("usage":{"cachedTokens":2,"completionTokens":5,"cost":0.25,"promptTokens":10,"totalTokens":15},)"
            R"("verificationReceipts":[],"workspaceRevision":"r1"})");
  auto back = TurnReceipt::json_reader().read_text(platform::dump_pretty(receipt.to_json()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, receipt);
}

TEST(TavrinTurnReceipt, UsageReaderRefusals) {
  // 4294967296 is 2^32, one more than a u32 can hold. The duplicate promptTokens case also lacks
  // two required fields, yet the duplicate is what gets reported.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"usage":{"promptTokens":1,"completionTokens":2}})", "missing field `totalTokens`"},
      {R"({"usage":{"promptTokens":-1,"completionTokens":2,"totalTokens":1}})", "expected u32"},
      {R"({"usage":{"promptTokens":4294967296,"completionTokens":2,"totalTokens":1}})", "expected u32"},
      {R"({"usage":{"promptTokens":1,"promptTokens":1}})", "duplicate field `promptTokens`"},
      {R"({"stepBudgetExhausted":true,"stepBudgetExhausted":false})", "duplicate field `stepBudgetExhausted`"},
  };
  for (const auto& [text, error] : cases) {
    auto read = TurnReceipt::json_reader().read_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
  // The snake_case key is ignored rather than taken as an alias, so promptTokens stays 1 and not
  // 9. Absent cachedTokens and cost become 0.
  auto defaults = TurnReceipt::json_reader().read_text(
      R"({"usage":{"totalTokens":3,"promptTokens":1,"completionTokens":2,"prompt_tokens":9}})");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->usage, (LlmUsage{1, 2, 3, 0, 0.0}));
}

}  // namespace
