/*
 * Checks the repair of replies in which the model wrote tool calls as markup in its text instead
 * of sending real ones. The markup is cut out of the content, and only when the reply has no real
 * calls are invocations read from it and turned into numbered ToolCall values. Two repairs are
 * compared: the coding one folds names, sorts and reads both markup forms, while the tavrin one
 * keeps a few tools, as written and in place. The conversion from invocations to calls is also
 * tested alone, so a failing repair can be traced to reading or to converting.
 */
#include "llm/dsml/leak_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/dsml/classic_tool_calls.hpp"

namespace llm::dsml {
namespace {

using llm::ToolCall;
using platform::Json;

std::string invoke(std::string_view name, std::string_view params = "") {
  return "<｜DSML｜invoke name=\"" + std::string(name) + "\">" + std::string(params) +
         "</｜DSML｜invoke>";
}

// The default kind "true" makes the value a plain string; "false" makes the reader parse it as
// JSON.
std::string param(std::string_view name, std::string_view value, std::string_view kind = "true") {
  return "<｜DSML｜parameter name=\"" + std::string(name) + "\" string=\"" + std::string(kind) +
         "\">" + std::string(value) + "</｜DSML｜parameter>";
}

// The line breaks inside the wrapper belong to the block and have to vanish with it.
std::string function_calls(std::string_view invokes) {
  return "<｜DSML｜function_calls>\n" + std::string(invokes) + "\n</｜DSML｜function_calls>";
}

// "id name arguments" per call.
std::vector<std::string> summary(const std::vector<ToolCall>& calls) {
  // Also checks, for each rebuilt call, that the type is function and that no thought signature
  // was made up. These are EXPECTs, so a failure is reported and the rest of the table still runs.
  std::vector<std::string> out;
  for (const auto& call : calls) {
    EXPECT_EQ(call.type, "function");
    EXPECT_FALSE(call.thought_signature.has_value());
    out.push_back(call.id + " " + call.function.name + " " + call.function.arguments);
  }
  return out;
}

DsmlInvoke make_invoke(std::string name, const char* arguments_json) {
  return DsmlInvoke{std::move(name), Json::parse(arguments_json)};
}

// Dots in names become underscores before calls are sorted and numbered. So workspace.read_files,
// given first, ends up as number 2 behind terminal_run.
TEST(ClassicToolCalls, EnvelopeDottedAndBareNames) {
  struct Case {
    std::string label;
    std::vector<DsmlInvoke> invokes;
    std::vector<std::string> expected;
  };
  // terminal_run and terminal.run fold into one tool, so the later arguments, pwd, replace ls. A
  // name with neither dot nor underscore, such as bash, gives no call. For web.search the inner
  // arguments object stands for the whole and "other" is lost. Of the four envelope payloads two
  // have no usable action, and b_two, which has no arguments, gets {}. In the envelope keyed by
  // action, its own name, the text value and the blank key are all passed over.
  const std::vector<Case> cases = {
      {"ordered by tool name, numbered in that order",
       {make_invoke("workspace.read_files", R"({"paths":["a"]})"),
        make_invoke("terminal_run", R"({"command":"ls"})")},
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})",
        R"(dsml-recovered-2 workspace_read_files {"paths":["a"]})"}},
      {"the later call of one tool wins",
       {make_invoke("terminal_run", R"({"command":"ls"})"),
        make_invoke("terminal.run", R"({"command":"pwd"})")},
       {R"(dsml-recovered-1 terminal_run {"command":"pwd"})"}},
      {"a single word names no tool",
       {make_invoke("bash", R"({"command":"ls"})")},
       {}},
      {"a dotted name unwraps its arguments entry",
       {make_invoke("web.search", R"({"arguments":{"q":"x"},"other":1})")},
       {R"(dsml-recovered-1 web_search {"q":"x"})"}},
      {"envelope payloads array, blank and missing actions dropped",
       {make_invoke("swissarmyknife",
                    R"({"payloads":[{"action":"a.one","arguments":{"x":1}},{"action":" "},{"arguments":{}},{"action":"b_two"}]})")},
       {R"(dsml-recovered-1 a_one {"x":1})", "dsml-recovered-2 b_two {}"}},
      {"envelope payloads as a JSON string",
       {make_invoke("swissarmyknife",
                    R"({"payloads":"[{\"action\":\"a.one\",\"arguments\":[1,2]}]"})")},
       {R"(dsml-recovered-1 a_one [1,2])"}},
      {"envelope that is itself one action",
       {make_invoke("swissarmyknife", R"({"action":" terminal.run ","arguments":{"command":"ls"}})")},
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})"}},
      {"envelope keyed by action, only object values",
       {make_invoke("swissarmyknife",
                    R"({"terminal.run":{"command":"ls"},"swissarmyknife":{"x":1},"note":"text"," ":{}})")},
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(invokes_to_classic_tool_calls(c.invokes)), c.expected) << c.label;
  }
}

// Leading blanks, empty lines and ordinary tags must survive, because a reply without tool markup
// is the user's text. Dropping the NUL does not count as stripping, so markup_stripped stays
// false.
TEST(LeakRepair, ReplyWithoutMarkupOnlyLosesNulCharacters) {
  ToolCall real;
  real.id = "call_1";
  real.function = {"terminal_run", "{}"};
  // The NUL is appended as a char, since one inside the literal would end the string there.
  const std::string text = std::string("  indented\n\n\n<b>bold</b>") + '\0' + "!";
  // Both repairs share one signature, which lets a single loop hold pointers to them and demand
  // the same result from each.
  for (auto* repair : {&repair_coding_tool_transport_leak, &repair_tavrin_dsml_leak}) {
    const auto out = (*repair)(text, {real});
    EXPECT_EQ(out.content, "  indented\n\n\n<b>bold</b>!");
    EXPECT_EQ(out.tool_calls, std::vector<ToolCall>{real});
    EXPECT_EQ(out.rebuilt_count, 0u);
    EXPECT_FALSE(out.markup_stripped);
    EXPECT_FALSE(out.calls_rebuilt);
  }
}

// A reply that already carries a call must not gain a second one from its text:
// workspace.read_files is cut from the content, the list still holds just call_1 and the rebuilt
// count is 0. The line break before the block stays.
TEST(LeakRepair, MarkupBesideRealCallsIsStrippedButNeverBecomesCalls) {
  ToolCall real;
  real.id = "call_1";
  real.function = {"terminal_run", R"({"command":"ls"})"};
  const std::string text = "Running it.\n" + function_calls(invoke("workspace.read_files"));
  for (auto* repair : {&repair_coding_tool_transport_leak, &repair_tavrin_dsml_leak}) {
    const auto out = (*repair)(text, {real});
    EXPECT_EQ(out.content, "Running it.\n");
    EXPECT_EQ(out.tool_calls, std::vector<ToolCall>{real});
    EXPECT_EQ(out.rebuilt_count, 0u);
    EXPECT_TRUE(out.markup_stripped);
    EXPECT_FALSE(out.calls_rebuilt);
  }
}

TEST(LeakRepair, CodingAgentRebuildsCallsFromDsmlAndXml) {
  struct Case {
    std::string label;
    std::string text;
    std::string content;
    std::vector<std::string> calls;
  };
  // The two envelope rows differ only in kind: one delivers payloads as an array, the other as a
  // string that has to be parsed again, and both must end in the same two calls. In the last row
  // the NUL splits the key "command", so it has to be removed before the markup is read.
  const std::vector<Case> cases = {
      {"two DSML invocations, ordered by name",
       "I will read and run.\n\n" +
           function_calls(invoke("workspace.read_files", param("paths", R"(["a.txt"])", "false")) +
                          invoke("terminal_run", param("command", "ls"))),
       "I will read and run.\n\n",
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})",
        R"(dsml-recovered-2 workspace_read_files {"paths":["a.txt"]})"}},
      {"a bare shell name is stripped but gives no call",
       "Checking.\n" + function_calls(invoke("bash", param("command", "ls"))),
       "Checking.\n",
       {}},
      {"envelope payloads as a JSON parameter",
       function_calls(invoke(
           "swissarmyknife",
           param("payloads",
                 R"([{"action":"terminal.run","arguments":{"command":"ls"}},{"action":"workspace.read_files","arguments":{"paths":["b"]}}])",
                 "false"))),
       "",
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})",
        R"(dsml-recovered-2 workspace_read_files {"paths":["b"]})"}},
      {"the same envelope as a plain string parameter",
       function_calls(invoke(
           "swissarmyknife",
           param("payloads",
                 R"([{"action":"terminal.run","arguments":{"command":"ls"}},{"action":"workspace.read_files","arguments":{"paths":["b"]}}])"))),
       "",
       {R"(dsml-recovered-1 terminal_run {"command":"ls"})",
        R"(dsml-recovered-2 workspace_read_files {"paths":["b"]})"}},
      {"XML tool markup after DSML, with NUL characters inside",
       std::string("Done.\n<tool_call name=\"terminal.run\"><arg_key>com") + '\0' +
           "mand</arg_key><arg_value>\"pwd\"</arg_value></tool_call>" +
           function_calls(invoke("workspace.read_files")),
       "Done.\n",
       {R"(dsml-recovered-1 terminal_run {"command":"pwd"})",
        "dsml-recovered-2 workspace_read_files {}"}},
  };
  for (const auto& c : cases) {
    const auto out = repair_coding_tool_transport_leak(c.text, {});
    EXPECT_EQ(out.content, c.content) << c.label;
    EXPECT_EQ(summary(out.tool_calls), c.calls) << c.label;
    // Stripping and rebuilding are reported apart: the bash row has its markup cut, yet counts 0
    // calls and leaves calls_rebuilt false.
    EXPECT_EQ(out.rebuilt_count, c.calls.size()) << c.label;
    EXPECT_TRUE(out.markup_stripped) << c.label;
    EXPECT_EQ(out.calls_rebuilt, !c.calls.empty()) << c.label;
  }
}

// Numbers are given by position before foreign tools are dropped, so blocked, the second
// invocation, stays number 2 though it is the only call left. Names are trimmed but not folded:
// research.codebase keeps its dot and stands beside research_codebase as a call of its own.
TEST(LeakRepair, TavrinKeepsOnlyItsOwnToolsNumberedByPosition) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a foreign tool still takes a number",
       function_calls(invoke("terminal_run", param("command", "ls")) +
                      invoke("blocked", param("reason", "no access"))),
       {R"(dsml-recovered-2 blocked {"reason":"no access"})"}},
      {"both research spellings keep the form written",
       function_calls(invoke("research_codebase") + invoke("research.codebase") +
                      invoke(" inspect_file ", param("path", "a.rs"))),
       {"dsml-recovered-1 research_codebase {}", "dsml-recovered-2 research.codebase {}",
        R"(dsml-recovered-3 inspect_file {"path":"a.rs"})"}},
      {"XML tool markup is stripped but never read",
       R"(Thinking. <tool_call name="blocked"><arg_key>reason</arg_key><arg_value>x</arg_value></tool_call>)",
       {}},
  };
  for (const auto& c : cases) {
    const auto out = repair_tavrin_dsml_leak(c.text, {});
    EXPECT_EQ(summary(out.tool_calls), c.calls) << c.label;
    EXPECT_EQ(out.rebuilt_count, c.calls.size()) << c.label;
    EXPECT_TRUE(out.markup_stripped) << c.label;
    EXPECT_EQ(out.calls_rebuilt, !c.calls.empty()) << c.label;
  }
  // The blank before the removed element goes too. The index points at the XML row, so a row added
  // above it has to move this number.
  EXPECT_EQ(repair_tavrin_dsml_leak(cases[2].text, {}).content, "Thinking.");
}

}  // namespace
}  // namespace llm::dsml
