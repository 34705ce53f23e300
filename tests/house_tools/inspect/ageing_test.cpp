/*
 * Checks how earlier tool rounds shrink or go away once the files they show are superseded or
 * dropped. A round is a call message and its result message sharing one id, plus the receipts
 * stored under that id in a table. The wire and the table are passed in together and changed in
 * place, so a test builds its own Rounds and reads the narrowed text, fingerprints, arguments and
 * receipts back from it. The returned ids name the rounds that are evicted as a whole.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/inspect/ageing.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using namespace house_tools::inspect;
using house_tools::dispatch::fixture::file_section;
using platform::Json;
namespace receipt = house_tools::receipts::receipt;
using house_tools::receipts::ToolCollapsedReceipt;

// The id has to match the one given to result_message, because the lookups in Rounds find both
// halves of a round by it.
llm::ChatMessage call_message(const std::string& id, const std::string& name, const std::string& arguments) {
  llm::ToolCall call;
  call.id = id;
  call.function = {name, arguments};
  return llm::ChatMessage::assistant_tool_calls("", std::vector<llm::ToolCall>{call});
}

llm::ChatMessage result_message(const std::string& id, std::string text, Json prints) {
  auto message = llm::ChatMessage::tool_result(id, std::move(text));
  message.seated_fingerprints = std::move(prints);
  return message;
}

// A read of a.ts and b.ts, and an edit of a.ts.
struct Rounds {
  // The paths are spelled with and without a leading slash on purpose of matching: arguments say
  // "a.ts" while fingerprints say "/a.ts", so the tests pass only if both count as one file.
  Wire wire{call_message("r1", "workspace_read_files", R"({"paths":["a.ts","b.ts"],"why":"x"})"),
            result_message("r1", file_section("a.ts", "A") + "\n\n" + file_section("b.ts", "B"),
                           Json{{"/a.ts", "c_a:1"}, {"/b.ts", "c_b:1"}}),
            call_message("m1", "files.make_edits", R"({"edits":[{"path":"a.ts"},{"path":"c.py"}]})"),
            result_message("m1", file_section("a.ts", "A2") + "\n\n" + file_section("c.py", "C"),
                           Json{{"/a.ts", "c_a:2"}, {"/c.py", "c_c:1"}})};
  // The order inside m1 matters: later tests read the Edited receipt at index 0 and the Toolchains
  // receipt at index 2.
  ReceiptsByCall table{
      {"r1", {receipt::ReadIntoCurrentVersions{{"/a.ts", "/b.ts"}}}},
      {"m1",
       {receipt::Edited{{"a.ts", "c.py"}},
        receipt::FileChecks{{{"c.py", "python_compile", "python compile", "bad", false}}},
        receipt::Toolchains{{{"python", "", "", "", Json::array()}, {"node", "", "", "", Json::array()}}}}}};

  // Returns a reference into wire, so it must not be kept across a call that removes or adds
  // messages. An unknown id throws instead of giving an empty message that a comparison might
  // accept.
  const llm::ChatMessage& tool(const std::string& id) const {
    for (const auto& message : wire) {
      if (message.role == "tool" && message.tool_call_id == id) return message;
    }
    throw std::runtime_error("no tool message");
  }
  // Looks at the first call of a message only, which is enough because call_message puts exactly
  // one in. An unknown id gives an empty string.
  std::string arguments(const std::string& id) const {
    for (const auto& message : wire) {
      if (message.tool_calls && message.tool_calls->front().id == id)
        return message.tool_calls->front().function.arguments;
    }
    return {};
  }
};

TEST(InspectAgeing, ExecuteResultsNameTouchedSupersededAndReleasedPaths) {
  const Json execute = parse(R"({"results":[
      {"wireKind":"inspect","inspectPaths":["src\\a.rs"," "]},
      {"wireKind":"terminal","inspectPaths":["t.log"]},
      {"wireKind":"query","inspectPaths":["q.ts"]},
      {"wireKind":" mutation ","completedChanges":[{"path":"//src/a.rs"},{"kind":"edit"}],
       "emittedArguments":{"previous_file_reads_no_longer_needed":["old.ts"]}},
      {"wireKind":"mutation","completedChanges":[],"previous_file_reads_no_longer_needed":["kept.ts"]}]})");
  // "src\a.rs" and "//src/a.rs" both become "/src/a.rs" and are listed once. The blank path and
  // the change without a path add nothing, and " mutation " counts despite its spaces.
  EXPECT_EQ(file_hang_touch_paths_from_execute(execute), (std::vector<std::string>{"/src/a.rs", "/t.log", "/q.ts"}));
  // A query touches q.ts but does not supersede it, so only inspect, terminal and mutation paths
  // remain.
  EXPECT_EQ(superseded_file_paths_from_execute(execute), (std::vector<std::string>{"/src/a.rs", "/t.log"}));
  EXPECT_EQ(previous_file_reads_no_longer_needed_from_execute(execute), (std::vector<std::string>{"/old.ts"}));
  EXPECT_TRUE(file_hang_touch_paths_from_execute(Json::object()).empty());
}

TEST(InspectAgeing, SupersedingStubsReadsAndEvictsWholeWrites) {
  Rounds rounds;
  // m1 shows a.ts and c.py, both superseded, so its whole round goes. r1 still has b.ts and
  // therefore stays.
  const auto evicted = evict_superseded_inspect_wire_rounds(rounds.wire, rounds.table, {"a.ts", "c.py"}, {}, {}, true);
  EXPECT_EQ(evicted, (CallIds{"m1"}));
  EXPECT_EQ(rounds.tool("r1").content,
            "###### FILE\nsourceFile: /a.ts\n[Superseded by newer version "
            "below]\n###### END FILE\n\n" +
                file_section("b.ts", "B"));
  // The stub keeps a.ts visible in the text, but its fingerprint goes, so a.ts no longer counts as
  // seated here.
  EXPECT_EQ(*rounds.tool("r1").seated_fingerprints, (Json{{"/b.ts", "c_b:1"}}));
  EXPECT_EQ(rounds.arguments("r1"), R"({"paths":["a.ts","b.ts"],"why":"x"})");
}

TEST(InspectAgeing, WithFileHangsOffAReadIsReMintedToWhatStays) {
  Rounds rounds;
  // With the last argument false the old section is taken out rather than stubbed, and the call's
  // arguments shrink with it.
  const auto evicted = evict_superseded_inspect_wire_rounds(rounds.wire, rounds.table, {"a.ts"}, {}, {}, false);
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(rounds.tool("r1").content.find("a.ts"), std::string::npos);
  EXPECT_NE(rounds.tool("r1").content.find("/b.ts"), std::string::npos);
  EXPECT_EQ(rounds.arguments("r1"), R"({"paths":["/b.ts"],"why":"x"})");
  // The edit keeps c.py, its check and python's toolchain.
  EXPECT_EQ(rounds.table["m1"][0], ToolCollapsedReceipt(receipt::Edited{{"c.py"}}));
  EXPECT_EQ(std::get<receipt::Toolchains>(rounds.table["m1"][2]).toolchains.size(), 1u);
  // Entries of "edits" are filtered and keep their own spelling, "c.py", whereas a read's "paths"
  // are written anew in normalized form, "/b.ts".
  EXPECT_EQ(rounds.arguments("m1"), R"({"edits":[{"path":"c.py"}]})");
}

TEST(InspectAgeing, DroppedSeatsNarrowOrEvictTheirRounds) {
  Rounds rounds;
  // These are the paths of the superseding test, but a dropped seat leaves no stub: text,
  // fingerprints, receipt and arguments of r1 all narrow to b.ts.
  const auto evicted = drop_file_hang_seats(rounds.wire, rounds.table, {"a.ts", "c.py"}, {}, true);
  EXPECT_EQ(evicted, (CallIds{"m1"}));
  EXPECT_EQ(rounds.tool("r1").content, file_section("b.ts", "B"));
  EXPECT_EQ(*rounds.tool("r1").seated_fingerprints, (Json{{"/b.ts", "c_b:1"}}));
  EXPECT_EQ(rounds.table["r1"][0], ToolCollapsedReceipt(receipt::ReadIntoCurrentVersions{{"/b.ts"}}));
  EXPECT_EQ(rounds.arguments("r1"), R"({"paths":["/b.ts"],"why":"x"})");
  Rounds off;
  EXPECT_TRUE(drop_file_hang_seats(off.wire, off.table, {"a.ts"}, {}, false).empty());
}

TEST(InspectAgeing, AMutationRoundReMintsItsHeadlineBodyAndNotes) {
  Rounds rounds;
  drop_file_hang_seats(rounds.wire, rounds.table, {"a.ts"}, {}, true);
  // The body is rebuilt from the section that stays and from the receipts: the c.py check supplies
  // the label "python compile", the word "failed" and the output "bad", and the toolchain list
  // loses node.
  EXPECT_EQ(rounds.tool("m1").content,
            "Edited Successfully. Full file represented below.\n\n" + file_section("c.py", "C") +
                "\n\n━━━ ARCHITECTURE CHECK ━━━\nc.py — python compile: "
                "failed\nbad\n\n━━━ HOST TOOLCHAIN ━━━\npython");
}

TEST(InspectAgeing, DroppingSectionsFromOtherMessageLists) {
  // a.ts has a section but no fingerprint. The message is still narrowed for b.ts, because "/b.ts"
  // is among its fingerprints.
  Wire messages{
      call_message("x1", "files_create_new", R"({"path":"b.ts"})"),
      result_message("x1",
                     file_section("a.ts", "1") + "\n\n" + file_section("b.ts", "2") + "\n\n" +
                         file_section("c.ts", "3"),
                     Json{{"/b.ts", "p"}, {"/c.ts", "q"}})};
  // The result tells whether something changed, so an empty set of paths gives false.
  EXPECT_FALSE(drop_file_hang_paths_in_messages(messages, {}));
  EXPECT_TRUE(drop_file_hang_paths_in_messages(messages, {"b.ts"}));
  EXPECT_EQ(messages[1].content, file_section("a.ts", "1") + "\n\n" + file_section("c.ts", "3"));
  // A create's own "path" is not narrowed; only edits and actions are.
  EXPECT_EQ(messages[0].tool_calls->front().function.arguments, R"({"path":"b.ts"})");
  // A message whose seats do not name a dropped path keeps its sections.
  Wire unseated{result_message("y1", file_section("c.ts", "3"), Json{{"/z.ts", "p"}})};
  EXPECT_FALSE(drop_file_hang_paths_in_messages(unseated, {"c.ts"}));
  EXPECT_EQ(unseated[0].content, file_section("c.ts", "3"));
}

}  // namespace
