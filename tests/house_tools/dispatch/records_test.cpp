/*
 * Pins the records that dispatch writes for a tool call: the courier in `results`, its matching
 * event in `tool_events`, and the value both are packed into at the end of a round. Most checks
 * compare the whole compact JSON, so an added, renamed or missing key fails them. The readers for
 * tool arguments and the notice for a repeated request are covered too. Each test builds its own
 * calls and output and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/repeated_request.hpp"
#include "house_tools/dispatch/dispatch_fixture.hpp"

namespace house_tools::dispatch {
namespace {

using fixture::dump;
using fixture::parse;

// Every call of these goldens has the id "c1" and the transport id "t1".
ExpandedToolCall golden_call(std::string name, std::string arguments = "{}") {
  // The fixture derives "t-c1" from the id, so the transport id is overwritten afterwards to match
  // the golden texts.
  ExpandedToolCall made = fixture::call(std::move(name), std::move(arguments), "c1");
  made.transport_tool_call_id = "t1";
  return made;
}

TEST(DispatchExecuteOut, ExecuteValueCarriesOptionalKeysOnlyWhenSet) {
  // The three keys `ok`, `results` and `toolEvents` are present even when nothing happened; the
  // others appear only once they hold something.
  EXPECT_EQ(dump(HouseExecuteOut{}.into_execute_value()), R"({"ok":true,"results":[],"toolEvents":[]})");

  // One non-zero field is enough for `sideUsage` to appear, and then all its fields are written.
  // Here that field is a cost of 0.0001 with every token count at 0, so a test on tokens alone
  // would lose it.
  HouseExecuteOut tiny_cost;
  tiny_cost.side_usage.cost = 0.0001;
  EXPECT_EQ(dump(std::move(tiny_cost).into_execute_value()),
            R"({"ok":true,"results":[],"sideUsage":{"cached_tokens":0,"completion_tokens":0,"cost":0.0001,)"
            R"("prompt_tokens":0,"total_tokens":0},"toolEvents":[]})");

  HouseExecuteOut full;
  full.results.push_back(Json{{"id", "a"}});
  full.side_traces.push_back(Json{{"t", 1}});
  full.side_usage.prompt_tokens = 3;
  full.seal_turn = true;
  full.architecture_owned_response_to_user = "Asked.";
  // The value is taken from an rvalue, so `full` must not be used after this.
  EXPECT_EQ(dump(std::move(full).into_execute_value()),
            R"({"architectureOwnedResponseToUser":"Asked.","ok":true,"results":[{"id":"a"}],"sealTurn":true,)"
            R"("sideTraces":[{"t":1}],"sideUsage":{"cached_tokens":0,"completion_tokens":0,"cost":0.0,)"
            R"("prompt_tokens":3,"total_tokens":0},"toolEvents":[]})");
}

TEST(DispatchExecuteOut, ArgumentReaders) {
  const Json args = parse(R"({"command":"  ls  ","n":7,"plain":"12","padded":" +12 ","frac":12.9,"neg":"-3",)"
                          R"("negfrac":-3.7,"bad":"12a","sign":"-","empty":"","flag":true,"huge":18446744073709551615,)"
                          R"("big":1e300,"twosigns":"+-3","over":"9223372036854775808"})");
  // Strings come back trimmed. A number or a missing key gives the empty string, so a caller
  // cannot tell those apart from an empty argument.
  EXPECT_EQ(arg_string(args, "command"), "ls");
  EXPECT_EQ(arg_string(args, "n"), "");
  EXPECT_EQ(arg_string(args, "missing"), "");

  struct Case {
    const char* key;
    std::optional<std::int64_t> want;
  };
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // Fractions are cut toward zero, so -3.7 gives -3. JSON numbers beyond the range are held at the
  // maximum, but a string beyond it gives nothing: "9223372036854775808" is one above the maximum
  // and is refused. A string may have spaces around it and a single sign, and needs at least one
  // digit. Booleans are not numbers.
  const std::vector<Case> cases = {
      {"plain", 12}, {"padded", 12}, {"frac", 12},           {"neg", -3},           {"negfrac", -3},
      {"bad", {}},   {"sign", {}},   {"empty", {}},          {"flag", {}},          {"missing", {}},
      {"huge", MAX}, {"big", MAX},   {"twosigns", {}},       {"over", {}},          {"n", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_i64(args, c.key), c.want) << c.key;

  const Json list = parse(R"(["a", " b ", "", 3, "   ", "a"])");
  // Items are trimmed, then blank ones and non-strings are dropped. Order and duplicates stay, so
  // "a" appears twice.
  EXPECT_EQ(collect_string_list(&list), (std::vector<std::string>{"a", "b", "a"}));
  const Json not_list = parse(R"({"a":"b"})");
  // A null pointer and a value that is not a list both read as an empty list, so callers need no
  // check of their own.
  EXPECT_TRUE(collect_string_list(&not_list).empty());
  EXPECT_TRUE(collect_string_list(nullptr).empty());
}

TEST(DispatchCouriers, RejectAndStoppedRecordsAsWritten) {
  const ExpandedToolCall edit = golden_call("files_make_edits", R"({"path":"a.ts"})");
  // The two records of one refusal differ in kind: the courier says "reject", while the event
  // keeps the tool's family, "mutation", and so gets that family's failure label.
  EXPECT_EQ(dump(reject_courier(edit, "No.")),
            R"({"emittedArguments":{"path":"a.ts"},"error":"No.","id":"c1","name":"files_make_edits",)"
            R"("transportToolCallId":"t1","wireKind":"reject"})");
  EXPECT_EQ(dump(reject_event(edit, "No.")),
            R"({"args":{"path":"a.ts"},"error":"No.","id":"c1","label":"Apply failed",)"
            R"("metadata":{"wireKind":"mutation","workspaceRuntime":true},"name":"files_make_edits",)"
            R"("observation":{"kind":"files_make_edits","summary":"No."},"result":"No.","status":"error",)"
            R"("wireKind":"mutation"})");

  const ExpandedToolCall run = golden_call("terminal.run", R"({"command":"ls"})");
  // A stopped call, unlike a refused one, keeps its family in the courier as well, and is marked
  // with `stopped`.
  EXPECT_EQ(dump(stopped_courier(run, STOPPED_BY_USER_TEXT)),
            R"({"emittedArguments":{"command":"ls"},"error":"Stopped by user.","id":"c1","name":"terminal.run",)"
            R"("stopped":true,"transportToolCallId":"t1","wireKind":"terminal"})");
  EXPECT_EQ(dump(stopped_event(run, STOPPED_BY_USER_TEXT)),
            R"({"args":{"command":"ls"},"error":"Stopped by user.","id":"c1","label":"Terminal stopped",)"
            R"("metadata":{"streamedSemanticToolStart":false,"streamedToolStart":false,"wireKind":"terminal",)"
            R"("workspaceRuntime":true},"name":"terminal.run","observation":{"kind":"terminal.run",)"
            R"("summary":"Stopped by user."},"result":"Stopped by user.","status":"stopped","wireKind":"terminal"})");

  // A name that belongs to no family has no kind of its own, so both records fall back to
  // "reject".
  const ExpandedToolCall unknown = golden_call("make_coffee");
  EXPECT_EQ(stopped_courier(unknown, "x")["wireKind"], "reject");
  // A stopped card closes under its stopped title whatever the message.
  EXPECT_EQ(stopped_event(unknown, "x")["label"], "Stopped");
  EXPECT_EQ(stopped_event(unknown, "cancelled")["label"], "Stopped");
  EXPECT_EQ(reject_event(unknown, "x")["wireKind"], "reject");

  // The remote analysis family's records say "observer".
  EXPECT_EQ(stopped_courier(golden_call("quorvex_analyze"), "x")["wireKind"], "observer");
}

TEST(DispatchCouriers, FamilyResolutionKeepsTheNameAsSent) {
  struct Case {
    const char* name;
    ToolKind family;
  };
  // Spaces around the name are ignored, and the dotted and underscored spellings lead to the same
  // family. Blank and unknown names share one answer, Unresolved.
  const std::vector<Case> cases = {
      {" workspace_query ", ToolKind::WorkspaceQuery},
      {"workspace.query", ToolKind::WorkspaceQuery},
      {"terminal.run", ToolKind::TerminalRun},
      {"", ToolKind::Unresolved},
      {"   ", ToolKind::Unresolved},
      {"nope", ToolKind::Unresolved},
  };
  for (const Case& c : cases) EXPECT_EQ(family_of_name(c.name), c.family) << c.name;
  // The trimmed name is used only to find the family and its label; the record repeats the name
  // with its spaces.
  const Json event = reject_event(golden_call(" workspace_query "), "x");
  EXPECT_EQ(event["name"], " workspace_query ");
  EXPECT_EQ(event["label"], "Search failed");
}

TEST(DispatchCouriers, ErrorLabelReadsStoppedOnlyForCancelled) {
  const ExpandedToolCall run = golden_call("terminal_run");
  // The text is trimmed and compared without regard to case, but it must be the whole word: the
  // full stop in "cancelled." below already makes it a failure.
  for (const char* text : {"cancelled", "Cancelled", "  CANCELLED \n"}) {
    EXPECT_EQ(tool_face_label(run, std::string_view(text)), "Terminal stopped") << text;
  }
  for (const char* text : {"cancelled.", "Stopped by user.", ""}) {
    EXPECT_EQ(tool_face_label(run, std::string_view(text)), "Terminal failed") << text;
  }
  // No error at all gives the plain title, which is different from an empty error text: that one
  // reads as failed.
  EXPECT_EQ(tool_face_label(run, std::nullopt), "Terminal");
}

TEST(DispatchCouriers, StampingAndOkEvents) {
  // Metadata that is not an object is replaced by a fresh one, which also gets `workspaceRuntime`.
  // An existing object, as in the next check, keeps its other keys and has only its `wireKind`
  // overwritten.
  EXPECT_EQ(dump(stamp_wire_kind(parse(R"({"metadata":"x"})"), "query")),
            R"({"metadata":{"wireKind":"query","workspaceRuntime":true},"wireKind":"query"})");
  EXPECT_EQ(dump(stamp_wire_kind(parse(R"({"metadata":{"a":1,"wireKind":"old"}})"), "query")),
            R"({"metadata":{"a":1,"wireKind":"query"},"wireKind":"query"})");

  HouseExecuteOut out;
  const ExpandedToolCall web = golden_call("research_web", R"({"query":"q"})");
  // A blank label counts as none and gives way to the tool's own title; the next call shows that a
  // real label is trimmed and used.
  push_ok_with_label(out, web, Json{{"id", "c1"}}, "text", Json{{"k", 1}}, std::string_view("   "));
  push_ok_with_label(out, web, Json{{"id", "c1"}}, "text", Json{{"k", 1}}, std::string_view(" Web search: q "));
  push_error(out, web, Json{{"id", "c1"}}, "cancelled");
  ASSERT_EQ(out.tool_events.size(), 3u);
  EXPECT_EQ(dump(out.tool_events[0]),
            R"({"args":{"query":"q"},"id":"c1","label":"Web search","metadata":{"wireKind":"research",)"
            R"("workspaceRuntime":true},"name":"research_web","observation":{"k":1},"result":"text",)"
            R"("status":"done","wireKind":"research"})");
  EXPECT_EQ(out.tool_events[1]["label"], "Web search: q");
  EXPECT_EQ(out.tool_events[2]["label"], "Web Search stopped");
  EXPECT_EQ(out.results, (std::vector<Json>(3, Json{{"id", "c1"}})));

  // Refusing an empty list of calls adds nothing, not even a general error record.
  const HouseExecuteOut none = HouseExecuteOut::reject_all({}, "x");
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(none.tool_events.empty());
}

TEST(DispatchCouriers, UnboundFolderRefusalNamesTheThreadAsGiven) {
  HouseExecuteOut out;
  // The thread id goes into the message untrimmed, which is why the expected text has spaces
  // inside the backticks.
  reject_unbound_folder_io(golden_call("workspace_read_files"), " thread-X ", out);
  const std::string message =
      "Chat ` thread-X ` has no folder bind. File inspection, file mutation, and terminal tools are unavailable "
      "until the user opens a folder.";
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], message);
  EXPECT_EQ(out.results[0]["wireKind"], "reject");
  EXPECT_EQ(out.tool_events[0]["label"], "Inspect failed");
  EXPECT_EQ(out.tool_events[0]["wireKind"], "inspect");
}

TEST(DispatchRepeatedRequest, NoticeAsWritten) {
  // The trailing space in the command is deliberate: the sentence shows it trimmed, while
  // `lastCommand` and the arguments keep it.
  wire::SameRequestStreak streak{.fingerprint = "f", .last_command = "npm test ", .count = 3};
  HouseExecuteOut out;
  emit_repeated_request(golden_call("terminal_run", R"({"command":"npm test "})"), streak, out);
  const std::string text =
      "you called this 3x already with the same request: `npm test`. Nothing will change. Find another path.";
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(dump(out.results[0]),
            R"({"code":"duplicate_tool_call_redirect","content":")" + text +
                R"(","emittedArguments":{"command":"npm test "},"error":")" + text +
                R"(","executedCount":3,"id":"c1","lastCommand":"npm test ","name":"terminal_run",)"
                R"("transportToolCallId":"t1","wireKind":"repeated_request"})");
  EXPECT_EQ(dump(out.tool_events[0]),
            R"({"args":{"command":"npm test "},"code":"duplicate_tool_call_redirect","error":")" + text +
                R"(","id":"c1","label":")" + text +
                R"(","metadata":{"wireKind":"repeated_request","workspaceRuntime":true},"name":"terminal_run",)"
                R"("observation":{"code":"duplicate_tool_call_redirect","executedCount":3,)"
                R"("kind":"duplicate_tool_call_redirect","summary":")" +
                text + R"("},"result":")" + text + R"(","status":"error","wireKind":"repeated_request"})");
  // Writing the notice only reads the streak. If it counted as well, the next notice would give
  // too high a number.
  EXPECT_EQ(streak.count, 3u);
}

TEST(DispatchRepeatedRequest, TemplateWithoutACommand) {
  // The text starts at the "x" so that each case can put its count in front: "3" and this make "3x
  // already".
  const std::string plain = "x already with the same request. Nothing will change. Find another path.";
  struct Case {
    std::optional<std::string> last_command;
    std::uint32_t count;
    std::string text;
    Json last;
  };
  // A blank command reads as no command in the sentence, yet `lastCommand` still carries the three
  // spaces; a missing one becomes null. The last count is the largest 32-bit unsigned value and
  // would turn negative if it passed through a signed type.
  const std::vector<Case> cases = {
      {"   ", 3, "you called this 3" + plain, Json("   ")},
      {std::nullopt, 4, "you called this 4" + plain, Json(nullptr)},
      {std::nullopt, 4294967295u, "you called this 4294967295" + plain, Json(nullptr)},
  };
  for (const Case& c : cases) {
    HouseExecuteOut out;
    emit_repeated_request(golden_call("workspace_query"),
                          wire::SameRequestStreak{.fingerprint = "f", .last_command = c.last_command, .count = c.count},
                          out);
    EXPECT_EQ(out.results[0]["content"], c.text);
    EXPECT_EQ(out.results[0]["lastCommand"], c.last);
    EXPECT_EQ(out.results[0]["executedCount"], c.count);
    EXPECT_EQ(out.tool_events[0]["observation"]["executedCount"], c.count);
  }
}

}  // namespace
}  // namespace house_tools::dispatch
