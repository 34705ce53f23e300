/*
 * Checks how tool invocations are read out of model text, in DSML markup and in the tool_call
 * element form. Small builders assemble the markup, the parsers turn it into name and argument
 * pairs, and summary flattens these into lines for comparison. The DSML tests go from one
 * attribute to invocations and then to whole replies with wrapper blocks. Much of the tables
 * covers malformed input, where the parsers skip or drop a piece and keep what came before it.
 */
#include "llm/dsml/invoke_parsing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace llm::dsml {
namespace {

using platform::Json;

// Takes the whole attribute text, quotes included, so a case can also pass single quotes or a
// blank name.
std::string open_invoke(std::string_view name_attr) {
  return "<｜DSML｜invoke " + std::string(name_attr) + ">";
}
const std::string CLOSE_INVOKE = "</｜DSML｜invoke>";

// attrs is raw as well, which lets a case leave out the name or the string attribute.
std::string raw_param(std::string_view attrs, std::string_view value) {
  return "<｜DSML｜parameter " + std::string(attrs) + ">" + std::string(value) +
         "</｜DSML｜parameter>";
}

// Invocations as "name=<compact arguments>" lines, so a table row reads as
// what a caller would get.
std::vector<std::string> summary(const std::vector<DsmlInvoke>& invokes) {
  std::vector<std::string> out;
  for (const auto& invoke : invokes) {
    out.push_back(invoke.name + "=" + platform::dump_compact(invoke.arguments));
  }
  return out;
}

// The attribute name matches in either letter case, but the value must follow as =" with no blanks
// between. An empty value is found and returned as "", whereas a value whose closing quote is
// missing counts as absent. With a repeated name the first one answers.
TEST(DsmlAttrValue, ReadsDoubleQuotedValuesOnly) {
  struct Case {
    std::string tag;
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {R"(<x name="Read File">)", "name", "Read File"},
      {R"(<x NAME="a">)", "name", "a"},
      {R"(<x name="a">)", "NAME", "a"},
      {R"(<x name='a'>)", "name", std::nullopt},
      {R"(<x name = "a">)", "name", std::nullopt},
      {R"(<x toolname="t" name="n">)", "name", "t"},
      {R"(<x name="a" name="b">)", "name", "a"},
      {R"(<x name="">)", "name", ""},
      {R"(<x name="cut)", "name", std::nullopt},
      {R"(<x string="false">)", "string", "false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attr_value(c.tag, c.name), c.value) << c.tag;
  }
}

// Only string="false", in exactly that spelling, has the value read as JSON; with "False" the text
// [1] stays a string. Text that fails to parse is kept with its blanks, so " not json " comes back
// unchanged, but a value of nothing but blanks becomes "".
TEST(DsmlInvokes, ParameterKindsNamesAndCutMarkup) {
  struct Case {
    std::string label;
    std::string source;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"kind false reads JSON",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="paths" string="false")", R"( ["a", 1] )") +
           CLOSE_INVOKE,
       {R"(t.x={"paths":["a",1]})"}},
      {"kind false keeps non-JSON text untrimmed",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="p" string="false")", " not json ") +
           CLOSE_INVOKE,
       {R"(t.x={"p":" not json "})"}},
      {"kind false blank is the empty string",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="p" string="false")", " \n ") + CLOSE_INVOKE,
       {R"(t.x={"p":""})"}},
      {"kind False and true and none stay strings",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="a" string="False")", "[1]") +
           raw_param(R"(name="b" string="true")", "2") + raw_param(R"(name="c")", " 3 ") + CLOSE_INVOKE,
       {R"(t.x={"a":"[1]","b":"2","c":" 3 "})"}},
      {"unnamed and single-quoted parameters are skipped",
       open_invoke(R"(name="t.x")") + raw_param(R"(string="true")", "1") + raw_param("name='q'", "2") +
           raw_param(R"(name="kept")", "3") + CLOSE_INVOKE,
       {R"(t.x={"kept":"3"})"}},
      {"invoke name trimmed, parameter name exact",
       open_invoke(R"(name="  t.x ")") + raw_param(R"(name=" spaced ")", "v") + CLOSE_INVOKE,
       {R"(t.x={" spaced ":"v"})"}},
      {"later parameter of the same name wins",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="p")", "1") + raw_param(R"(name="p")", "2") +
           CLOSE_INVOKE,
       {R"(t.x={"p":"2"})"}},
      {"single-quoted and blank invoke names are skipped",
       open_invoke("name='t.x'") + CLOSE_INVOKE + open_invoke(R"(name="  ")") + CLOSE_INVOKE +
           open_invoke(R"(name="ok")") + CLOSE_INVOKE,
       {"ok={}"}},
      {"unclosed last parameter keeps the earlier ones",
       open_invoke(R"(name="t.x")") + raw_param(R"(name="a")", "1") +
           R"(<｜DSML｜parameter name="b">2)" + CLOSE_INVOKE,
       {R"(t.x={"a":"1"})"}},
      {"invoke without closing tag is dropped with what follows",
       open_invoke(R"(name="first")") + CLOSE_INVOKE + open_invoke(R"(name="second")") +
           raw_param(R"(name="a")", "1"),
       {"first={}"}},
      {"tag names match in any letter case",
       R"(<|dsml|INVOKE name="t.x"><|DSML|Parameter name="a">1</|Dsml|PARAMETER></|DSML|invoke>)",
       {R"(t.x={"a":"1"})"}},
  };
  // Cut markup costs as little as possible: a parameter that never closes is lost while earlier
  // ones stay, and an invoke that never closes is lost while earlier invokes stay. The mixed-case
  // row also uses the plain bar | in place of the wide one, and both are accepted.
  for (const auto& c : cases) {
    EXPECT_EQ(summary(parse_dsml_invokes_from_source(c.source)), c.expected) << c.label;
  }
}

TEST(DsmlInvokes, ToolCallsBlocksComeBeforeFunctionCallsBlocks) {
  // The function_calls block stands first in the text, yet the tool_calls block is read first.
  // Since complete blocks exist, the invoke after them is ignored.
  const std::string text =
      "Let me look.\n<｜DSML｜function_calls>" + open_invoke(R"(name="from.function_calls")") +
      CLOSE_INVOKE + "</｜DSML｜function_calls>\n<｜DSML｜tool_calls>" +
      open_invoke(R"(name="from.tool_calls")") + CLOSE_INVOKE + "</｜DSML｜tool_calls>\n" +
      open_invoke(R"(name="outside.blocks")") + CLOSE_INVOKE;
  EXPECT_EQ(summary(parse_dsml_tool_calls_from_content(text)),
            (std::vector<std::string>{"from.tool_calls={}", "from.function_calls={}"}));
}

// The tool_calls block opens but never closes, as in a reply that was cut off. The reader then
// falls back to the whole text and still finds both invokes in their order.
TEST(DsmlInvokes, WithoutCompleteWrapperTheWholeTextIsRead) {
  const std::string text = "<｜DSML｜tool_calls>\n" + open_invoke(R"(name="a.b")") + CLOSE_INVOKE +
                           open_invoke(R"(name="c.d")") + CLOSE_INVOKE;
  EXPECT_EQ(summary(parse_dsml_tool_calls_from_content(text)),
            (std::vector<std::string>{"a.b={}", "c.d={}"}));
  EXPECT_TRUE(parse_dsml_tool_calls_from_content("").empty());
  EXPECT_TRUE(parse_dsml_tool_calls_from_content("plain <b>speech</b>").empty());
}

// The name comes from the attribute, or else from the first body line that is not blank, trimmed.
// If that line is markup the element has no name and is dropped.
TEST(HermesInvokes, NamesPairsAndSkippedElements) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<std::string> expected;
  };
  // Values need no kind here: " 2 " parses as JSON and becomes the number 2, while " ls -la " does
  // not parse and keeps its blanks. Keys are trimmed, so " paths " gives paths, and a key that is
  // blank drops its pair. Arguments print with sorted keys, which is why n precedes paths in the
  // first row.
  const std::vector<Case> cases = {
      {"name attribute and JSON values",
       R"(<tool_call name="workspace.read_files"><arg_key> paths </arg_key><arg_value>["a"]</arg_value><arg_key>n</arg_key><arg_value> 2 </arg_value></tool_call>)",
       {R"(workspace.read_files={"n":2,"paths":["a"]})"}},
      {"first non-blank body line names an unnamed element, CRLF lines",
       "<tool_call>\r\n   \r\n  terminal.run \r\n<arg_key>command</arg_key><arg_value> ls -la "
       "</arg_value>\r\n</tool_call>",
       {R"(terminal.run={"command":" ls -la "})"}},
      {"a JSON body is a name line, not arguments",
       "<tool_call>\n{\"name\": \"x\", \"arguments\": {}}\n</tool_call>",
       {R"({"name": "x", "arguments": {}}={})"}},
      {"a first body line that is markup names nothing",
       "<tool_call>\n<arg_key>a</arg_key><arg_value>1</arg_value>\n</tool_call>",
       {}},
      {"empty key skipped, blank value is the empty string",
       R"(<TOOL_CALL name="t.x"><arg_key> </arg_key><arg_value>1</arg_value><arg_key>b</arg_key><arg_value>  </arg_value></TOOL_CALL>)",
       {R"(t.x={"b":""})"}},
      {"pair without its closing value keeps earlier pairs",
       R"(<tool_call name="t.x"><arg_key>a</arg_key><arg_value>1</arg_value><arg_key>b</arg_key><arg_value>2</tool_call>)",
       {R"(t.x={"a":1})"}},
      {"closing pattern inside the opening tag skips the element",
       R"(<tool_call note="</tool_call" name="t.x">body</tool_call>)",
       {}},
      {"two elements in text order",
       R"(<tool_call name="b.b"></tool_call> and <tool_call name="a.a"></tool_call>)",
       {"b.b={}", "a.a={}"}},
      {"no XML tool markup at all", "plain text <b>bold</b>", {}},
  };
  // The expected lists are ordered, so b.b before a.a shows that elements are returned as they
  // stand in the text and are not sorted by name.
  for (const auto& c : cases) {
    EXPECT_EQ(summary(parse_hermes_invokes_from_content(c.text)), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace llm::dsml
