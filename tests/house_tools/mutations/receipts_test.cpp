/*
 * Checks the functions that read finished mutation results back as JSON: receipts, notes, narrowed
 * arguments and confirmation facts. Every case passes in hand-written JSON and compares the value
 * returned or changed in place, with no workspace involved. Paths that differ only by a leading
 * slash count as the same file.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/mutations/receipts.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using namespace house_tools::mutations;
using platform::Json;

TEST(MutationReceipts, TheTurnsReceiptsKeepTheLastKindPerPath) {
  const std::vector<Json> couriers{
      parse(R"({"observation":{"completed_changes":[{"path":"a.ts","kind":"create"},{"path":" "},{"path":"c.ts"}]}})"),
      parse(R"({"result":{"observation":{"writtenPaths":["a.ts"," b.ts"]}}})"),
      parse(R"({"observation":{"path":"d.css","kind":"ostrel.css_cleanup"}})"),
      parse(R"({"observation":{"path":"e.css","kind":"other"}})"),
      parse(R"({"result":"no observation"})"),
  };
  // a.ts was created first, but the later writtenPaths entry has no kind and counts as an edit, as
  // does c.ts. Blank paths and the kind "other" give no receipt. The order is by path: b.ts
  // precedes c.ts, which was seen earlier.
  EXPECT_EQ(derive_mutation_receipts(couriers),
            (std::vector<Json>{parse(R"({"kind":"edit","path":"a.ts"})"), parse(R"({"kind":"edit","path":"b.ts"})"),
                               parse(R"({"kind":"edit","path":"c.ts"})"), parse(R"({"kind":"edit","path":"d.css"})")}));
}

TEST(MutationReceipts, RoleToolTextAndNotes) {
  const Json result = parse(R"({"applyFailures":[{"message":"m"}],
      "architectureFileChecks":[{"path":"a.py","kind":"python_compile","label":"python compile","status":"passed"}],
      "architectureToolchains":[{"language":"python","binaries":[{"name":"python3","version":"3.11.4","default":true}]}]})");
  EXPECT_EQ(mutation_role_tool_notes(result),
            "m\n\n━━━ ARCHITECTURE CHECK ━━━\na.py — python compile: "
            "passed\n\n━━━ HOST TOOLCHAIN ━━━\npython\npython3 → "
            "3.11.4  default");
}

TEST(MutationReceipts, ArgumentsNarrowToKeptPaths) {
  EXPECT_TRUE(path_in_keep("src\\a.ts", {"/src/a.ts"}));
  // A bare slash names no file, so it does not match even itself.
  EXPECT_FALSE(path_in_keep("/", {"/"}));
  // An entry without a path is dropped from edits but stays in actions, where a path inside
  // arguments counts too.
  EXPECT_EQ(
      filter_mutation_fire_keep_paths(
          R"({"edits":[{"path":"a.ts","x":1},{"path":"b.ts"},{"x":2}],"actions":[{"path":"b.ts"},{"note":1},{"arguments":{"path":"/a.ts"}}]})",
          {"a.ts"}),
      R"({"actions":[{"note":1},{"arguments":{"path":"/a.ts"}}],"edits":[{"path":"a.ts","x":1}]})");
  EXPECT_EQ(filter_mutation_fire_keep_paths(" not json ", {"a"}), " not json ");
}

TEST(MutationReceipts, ConfirmationFactsPreferCompleteBlocks) {
  Json execute = parse(R"({"results":[
      {"wireKind":"mutation","completedChanges":[{"path":"a.ts"},{"path":"/a.ts"},{"path":"b.ts"}]},
      {"wireKind":"mutation","completedChanges":[{"path":"c.ts"}]},
      {"wireKind":"inspect","completedChanges":[{"path":"a.ts"}]}]})");
  const std::vector<Json> blocks{parse(R"({"path":"a.ts","totalLines":10})"),
                                 parse(R"({"sourceFile":"/a.ts","totalLines":40,"completeFile":true})"),
                                 parse(R"({"path":"a.ts","total_lines":5})"),
                                 parse(R"({"path":"b.ts","totalLines":0})"),
                                 parse(R"({"path":"c.ts","totalLines":"7"})")};
  attach_mutation_confirmation_facts(execute, {"a.ts", "b.ts", "c.ts"}, blocks);
  // The complete block wins over the partial ones, so 40 is taken and not 10 or 5, and the
  // repeated a.ts gives one fact. Zero lines give b.ts none.
  EXPECT_EQ(execute["results"][0]["confirmationWriteFacts"], parse(R"([{"path":"/a.ts","totalLines":40}])"));
  // Three blocks for a.ts and one for b.ts, which is attached although it gave no fact.
  EXPECT_EQ(execute["results"][0]["resultFileBlocks"].size(), 4u);
  // The line count of c.ts is a string, so it gives no fact, and without a fact the blocks are not
  // attached either.
  EXPECT_FALSE(execute["results"][1].contains("confirmationWriteFacts"));
  EXPECT_FALSE(execute["results"][1].contains("resultFileBlocks"));
  EXPECT_FALSE(execute["results"][2].contains("confirmationWriteFacts"));
}

}  // namespace
