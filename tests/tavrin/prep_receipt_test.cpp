/*
 * Pins down how a prep receipt is written as JSON and read back. Written receipts are compared as
 * exact compact text, so the order of keys and the absence of unset ones are part of the format.
 * Reading goes through one helper that yields a receipt or an error text, and it takes either an
 * object with named keys or an array in field order. The refusals fix the wording of the errors as
 * well as the fact that they occur.
 */
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "tavrin/prep/prep_receipt.hpp"

namespace {

using namespace tavrin::prep;

platform::Result<PrepReceipt> read_receipt(std::string_view text) {
  return platform::json_record::read_text_as<PrepReceipt>(text);
}

TEST(TavrinPrepReceipt, FreshReceiptKeys) {
  PrepReceipt fresh;
  // Empty lists and unset optional values are left out, but false flags and the empty world state
  // are still written.
  EXPECT_EQ(platform::dump_compact(fresh.to_json()),
            R"({"currentWorldState":"","buildingNewInEmptyRepo":false,"buildingNewInExistingRepo":false,)"
            R"("modifyingExisting":false,"workspaceHadSourceFiles":false,"hasUiSurface":false,"mockNeeded":false})");
  fresh.web_queries = {"q"};
  fresh.paths_to_read = {"p"};
  EXPECT_EQ(platform::dump_compact(fresh.to_json()),
            R"({"currentWorldState":"","buildingNewInEmptyRepo":false,"buildingNewInExistingRepo":false,)"
            R"("modifyingExisting":false,"workspaceHadSourceFiles":false,"pathsToRead":["p"],"webQueries":["q"],)"
            R"("hasUiSurface":false,"mockNeeded":false})");
  // The world state is the one key a reader insists on; the rest fall back to the defaults of a
  // new receipt.
  auto minimal = read_receipt(R"({"currentWorldState":""})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, PrepReceipt{});
}

TEST(TavrinPrepReceipt, FullReceiptRoundTripsInBothForms) {
  // Each list, text and nested receipt holds a value, so one lost on the way out or back would
  // break the equality below.
  PrepReceipt full{"tree", true, false, true, true, {"a"}, {"s"}, {"w"}, "map", "polish", "mock", "surfaces",
                   "answers", "salience", true, true, "reason", {"input"}, {"schema"},
                   FrameworkInstallReceipt{"next", ".", "create-next-app noninteractive at .", "ok", true},
                   PrepStepReceipt{"read", "found", true}};
  auto back = read_receipt(platform::dump_pretty(full.to_json()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  // An array has no keys, so position alone decides the meaning, in the nested receipts too.
  // Reordering the fields of a struct would change how such text is read.
  auto positional = read_receipt(
      R"(["tree",true,false,true,true,["a"],["s"],["w"],"map","polish","mock","surfaces","answers","salience",)"
      R"(true,true,"reason",["input"],["schema"],["next",".","create-next-app noninteractive at .","ok",true],)"
      R"(["read","found",true]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, full);
}

TEST(TavrinPrepReceipt, ReaderRefusals) {
  // An absent flag is fine, but an explicit null for it is refused. Arrays must have their full
  // length, nested objects have required keys of their own, and a repeated key is an error even
  // when both values agree.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `currentWorldState`"},
      {R"({"currentWorldState":"","frameworkInstall":{"framework":"next","rootPath":".","command":"c",)"
       R"("resultSummary":"s"}})",
       "missing field `ran`"},
      {R"({"currentWorldState":"","research":["i","s"]})",
       "invalid length 2, expected struct PrepStepReceipt with 3 elements"},
      {R"(["tree",true])", "invalid length 2, expected struct PrepReceipt with 21 elements"},
      {R"({"currentWorldState":"","mockNeeded":null})", "invalid type: null, expected a boolean"},
      {R"({"currentWorldState":"","currentWorldState":""})", "duplicate field `currentWorldState`"},
  };
  for (const auto& [text, error] : cases) {
    auto read = read_receipt(text);
    ASSERT_FALSE(read) << text;
    // A substring match lets the reader put further text, such as a position, around the message.
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
  // Null is accepted for the two nested receipts and means unset, and the unknown key "other" is
  // ignored.
  auto nulls = read_receipt(R"({"currentWorldState":"x","frameworkInstall":null,"research":null,"other":1})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->framework_install || nulls->research);
}

}  // namespace
