/*
 * Checks the parts of the mise side call that need no model: building the tool, prompt and
 * messages, reading the tool arguments, normalising their values, writing the text for the coding
 * agent and sealing traces. The tests follow the order of a turn, from request to answer to
 * injection, but share no state. Text sizes and compact JSON dumps are compared exactly, so a
 * change in wording, key order or spacing shows up here and must be made on purpose.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_chat_turn/side_calls/mise_agent/mise_request.hpp"
#include "platform/time/time.hpp"

namespace {

using namespace host_chat_turn::side_calls::mise_agent;
using host_chat_turn::side_calls::SideCallContext;
using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;

// The seat is the mark that the code under test searches by: mise_messages finds the workspace map
// through it, and the injection finds the crumbs it has to replace.
ChatMessage seated(std::string role, std::string text, WorldSeat seat) {
  ChatMessage message = ChatMessage::bare(std::move(role), std::move(text));
  message.seat = seat;
  return message;
}

// Every call gets the same id, so where a table row holds two calls only the function name tells
// them apart.
llm::ToolCall call(std::string name, std::string arguments) {
  llm::ToolCall out;
  out.id = "c1";
  out.function = {std::move(name), std::move(arguments)};
  return out;
}

TEST(MiseRequest, ToolAndPromptFollowTheFileTreeMode) {
  const Json plain = mise_tools(false);
  ASSERT_EQ(plain.size(), 1u);
  const Json& parameters = plain[0]["function"]["parameters"];
  EXPECT_EQ(plain[0]["function"]["name"], "agent_mise_en_place");
  EXPECT_EQ(parameters["required"], Json::array({"user_expects", "ui_work"}));
  EXPECT_FALSE(parameters["properties"].contains("files_to_load"));
  EXPECT_EQ(parameters["properties"]["ui_work"]["enum"], Json::array({"existing", "new", "both", "not_applicable"}));

  const Json tree = mise_tools(true);
  EXPECT_EQ(tree[0]["function"]["parameters"]["required"],
            Json::array({"user_expects", "ui_work", "files_to_load"}));
  // The extra parentheses are needed: without them the macro would split the braced value at its
  // comma.
  EXPECT_EQ(tree[0]["function"]["parameters"]["properties"]["files_to_load"]["items"], (Json{{"type", "string"}}));

  // Comparing the dumped text also fixes the key order, with "function" before "type".
  EXPECT_EQ(platform::dump_compact(mise_tool_choice()),
            R"({"function":{"name":"agent_mise_en_place"},"type":"function"})");
  // File tree mode adds 119 bytes to the prompt (783 - 664). A size check catches edits that
  // change the length, and the ending is compared as text below.
  EXPECT_EQ(mise_system_prompt(false).size(), 664u);
  EXPECT_EQ(mise_system_prompt(true).size(), 783u);
  EXPECT_TRUE(mise_system_prompt(true).ends_with("Leave blank if none.\n\nNo commentary. Call agent_mise_en_place."));
}

TEST(MiseRequest, MessagesTakeTheNewestAssistantAndTheBestFileTree) {
  SideCallContext context;
  // The last assistant message is blank, so the search must step back over it to "  newest  " and
  // must not go on to " older ". The chosen text is trimmed.
  context.messages = {ChatMessage::bare("assistant", " older "), seated("system", "map from seat", WorldSeat::WorkspaceMap),
                      ChatMessage::bare("user", "q"), ChatMessage::bare("assistant", "  newest  "),
                      ChatMessage::bare("assistant", "   ")};
  // A map is present both here and in the seated message, yet the call below passes false, so
  // neither may be sent.
  context.workspace_map_text = "bound map";

  auto plain = mise_messages(context, "  hello  ", false);
  // System prompt, newest assistant text, user text. The user's message must come last.
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[1].role, "assistant");
  EXPECT_EQ(plain[1].content, "newest");
  EXPECT_EQ(plain[2].content, "  hello  ");  // the user's text goes as given
  EXPECT_FALSE(plain[2].seat);

  // Three sources can supply the file tree. The text with attached folders wins, then the seated
  // message, then the bound map; a blank source counts as missing.
  struct Case {
    std::string with_attached;
    bool seat_message;
    std::string bound;
    std::optional<std::string> tree;
  };
  // Row two shows the fallback: " " is blank after trimming, so the seated " map from seat " is
  // used and "bound map" is ignored. In the last row all sources are empty, and no map message is
  // sent instead of an empty one.
  const std::vector<Case> cases = {
      {" all folders ", true, "bound map", "all folders"},
      {" ", true, "bound map", "map from seat"},
      {"", false, " bound map ", "bound map"},
      {"", false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SideCallContext tree_context;
    tree_context.workspace_map_text_with_attached = c.with_attached;
    tree_context.workspace_map_text = c.bound;
    if (c.seat_message) tree_context.messages = {seated("system", " map from seat ", WorldSeat::WorkspaceMap)};
    auto messages = mise_messages(tree_context, "hi", true);
    EXPECT_EQ(messages[0].content, mise_system_prompt(true));
    if (c.tree) {
      ASSERT_EQ(messages.size(), 3u);
      EXPECT_EQ(messages[1].role, "system");
      EXPECT_EQ(messages[1].content, *c.tree);
    } else {
      EXPECT_EQ(messages.size(), 2u);
    }
  }
  // A default context leaves only the system prompt and the user text.
  EXPECT_EQ(mise_messages(SideCallContext{}, "hi", false).size(), 2u);
}

TEST(MiseRequest, ReadingTheToolArguments) {
  // A row with an error expects a failed read; otherwise arguments is the text handed back and
  // record the fields taken from it.
  struct Case {
    std::vector<llm::ToolCall> calls;
    std::string error;  // empty: read
    std::string arguments;
    MiseJson record;
  };
  // A call with the expected name wins even in second place, but a lone call under another name is
  // still read. Missing fields stay empty, unknown ones are ignored, and an array fills the fields
  // in order. Error columns count from 1: in the duplicate row the second key ends at column 34,
  // and in the trailing row the object takes 20 columns and a space, so the stray text starts at
  // 22.
  const std::vector<Case> cases = {
      {{}, "mise tool_choice miss: no tool call", "", {}},
      {{call("agent_mise_en_place", "  \n ")}, "mise tool call had empty arguments", "", {}},
      {{call("agent_mise_en_place", R"( {"user_expects":"x","ui_work":"New Styles","other":1} )")},
       "",
       R"({"user_expects":"x","ui_work":"New Styles","other":1})",
       {"x", "New Styles", {}}},
      {{call("agent_mise_en_place", "{}")}, "", "{}", {}},
      {{call("agent_mise_en_place", R"(["x","both"])")}, "", R"(["x","both"])", {"x", "both", {}}},
      {{call("something_else", R"({"user_expects":"only one"})")}, "", R"({"user_expects":"only one"})",
       {"only one", "", {}}},
      {{call("other", R"({"user_expects":"no"})"), call("agent_mise_en_place", R"({"user_expects":"yes"})")},
       "",
       R"({"user_expects":"yes"})",
       {"yes", "", {}}},
      {{call("agent_mise_en_place", R"({"user_expects":"a","user_expects":"b"})")},
       "mise tool arguments parse failed: duplicate field `user_expects` at line 1 column 34", "", {}},
      {{call("agent_mise_en_place", R"({"ui_work":null})")},
       "mise tool arguments parse failed: invalid type: null, expected a string at line 1 column 15", "", {}},
      {{call("agent_mise_en_place", R"({"user_expects":"x"} trailing)")},
       "mise tool arguments parse failed: trailing characters at line 1 column 22", "", {}},
      {{call("agent_mise_en_place", "\"text\"")},
       "mise tool arguments parse failed: invalid type: string \"text\", expected struct MiseJson at line 1 column 6",
       "", {}},
  };
  for (const Case& c : cases) {
    auto read = parse_mise_tool_args(c.calls);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.error;
      EXPECT_EQ(read.error(), c.error);
      // A failed read holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // The returned text is trimmed at its ends but otherwise kept as sent, including fields that
    // the record drops.
    EXPECT_EQ(read->first, c.arguments);
    EXPECT_EQ(read->second.user_expects, c.record.user_expects);
    // ui_work is still the model's own wording here, such as "New Styles"; parse_mise_ui_work maps
    // it to a value separately.
    EXPECT_EQ(read->second.ui_work, c.record.ui_work);
    EXPECT_EQ(read->second.files_to_load, c.record.files_to_load);
  }
}

TEST(MiseRequest, PathsAndUiWorkAreNormalised) {
  // Duplicates are found after cleaning: "src\a.ts" and "  src/a.ts " both become "src/a.ts" and
  // leave one entry. Blank paths are dropped, and "src/A.ts" stays because case counts.
  EXPECT_EQ(normalize_files_to_load({"src\\a.ts", "  src/a.ts ", "", "   ", "src/A.ts"}),
            (std::vector<std::string>{"src/a.ts", "src/A.ts"}));
  // Case, outer spaces and a hyphen in place of a space make no difference, and empty text means
  // NotApplicable.
  const std::vector<std::pair<std::string, MiseUiWork>> cases = {
      {"Existing-Styles", MiseUiWork::Existing}, {" existing styles ", MiseUiWork::Existing},
      {"EXISTING", MiseUiWork::Existing},         {"new", MiseUiWork::New},
      {"New Styles", MiseUiWork::New},            {"both", MiseUiWork::Both},
      {"n/a", MiseUiWork::NotApplicable},         {"none", MiseUiWork::NotApplicable},
      {"", MiseUiWork::NotApplicable},            {"not applicable", MiseUiWork::NotApplicable},
  };
  for (const auto& [text, work] : cases) EXPECT_EQ(parse_mise_ui_work(text), work) << text;
}

TEST(MiseRequest, TextForTheCodingAgent) {
  EXPECT_EQ((MiseAnswer{"(unparsed)", {}, MiseUiWork::NotApplicable}).mint_user_expects_content(),
            "User expects: (unparsed)");
  // A blank expectation still yields a line, with "(none)" in place of the text.
  EXPECT_EQ((MiseAnswer{"  ", {}, MiseUiWork::NotApplicable}).mint_user_expects_content(), "User expects: (none)");
  const std::string both = (MiseAnswer{" ship it ", {}, MiseUiWork::Both}).mint_user_expects_content();
  // Both adds the design stance after a divider; the NotApplicable answers above end with the
  // expectation line.
  EXPECT_EQ(both, "User expects: ship it\n\n---\n\n" + std::string(DESIGN_STANCE));
  EXPECT_EQ(DESIGN_STANCE.size(), 2413u);
  EXPECT_TRUE(DESIGN_STANCE.starts_with("# Design Stance\n\nBefore any mutation that touches the UI"));
  EXPECT_TRUE(DESIGN_STANCE.ends_with("you're performing the question, not holding it."));
}

TEST(MiseRequest, InjectionUsesOneSeatAndWithdrawsWithoutContent) {
  const MiseTurnState state{MiseAnswer{"x", {}, MiseUiWork::NotApplicable}};
  // The tail starts with an old crumb in seat B, so the first injection has to clear a seat other
  // than the one it fills.
  std::vector<ChatMessage> tail = {ChatMessage::user("u"), seated("system", "old", WorldSeat::PreparationCrumbB)};

  // The number picks the seat: 1 gives A and 2 gives B. The size stays at two because the old
  // crumb is removed before or as the new one goes in.
  state.inject_into_messages(tail, 1, true);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].content, "User expects: x");
  EXPECT_EQ(tail[1].seat, WorldSeat::PreparationCrumbA);

  state.inject_into_messages(tail, 2, true);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].seat, WorldSeat::PreparationCrumbB);

  // With false the crumb is taken out and none is added, which leaves the user message alone.
  state.inject_into_messages(tail, 5, false);
  EXPECT_EQ(tail, std::vector<ChatMessage>{ChatMessage::user("u")});

  // Two texts become two messages, each trimmed, in the order given.
  insert_mise_crumbs(tail, " one ", " two ", WorldSeat::PreparationCrumbA);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[1].content, "one");
  EXPECT_EQ(tail[2].content, "two");
}

TEST(MiseRequest, TracesOfAFailedAndAnAnsweredCall) {
  const std::vector<ChatMessage> messages = {ChatMessage::bare("system", "p"), ChatMessage::bare("user", "u")};
  const Json tools = mise_tools(false);
  Json failed = failed_mise_trace("m", messages, tools, "2026-12-17T10:00:00+00:00", " ");
  EXPECT_TRUE(platform::time::parse_rfc3339(failed["endedAt"].get<std::string>()));
  // endedAt comes from the clock, so it is checked for form above and removed before the exact
  // comparison. The request body is compared in the sealed trace below.
  failed.erase("endedAt");
  failed.erase("requestBody");
  EXPECT_EQ(platform::dump_compact(failed),
            R"({"actor":"mise","content":"","createdAt":"2026-12-17T10:00:00+00:00","error":" ","iteration":0,)"
            R"("messageCount":2,"mode":"STRUCTURED_SIDE_CALL","response":{"content":"","error":" ","model":"m"},)"
            R"("sideCall":true,"sideCallSchemaName":"agent_mise_en_place","sideCallTitle":"MISE EN PLACE",)"
            R"("startedAt":"2026-12-17T10:00:00+00:00"})");

  Json sealed = sealed_mise_trace("m", messages, tools, "t0", "{\"user_expects\":\"x\"}",
                                  llm::LlmUsage{.prompt_tokens = 3, .completion_tokens = 1, .total_tokens = 4});
  EXPECT_EQ(platform::dump_compact(sealed["requestBody"]),
            R"({"messages":[{"content":"p","role":"system"},{"content":"u","role":"user"}],"model":"m",)"
            R"("tool_choice":{"function":{"name":"agent_mise_en_place"},"type":"function"},"tools":)" +
                platform::dump_compact(tools) + "}");
  // The arguments stay a string inside the JSON, hence the escaped quotes. Usage fields that were
  // not set appear as zeros.
  EXPECT_EQ(platform::dump_compact(sealed["response"]),
            R"({"content":"","model":"m","tool_calls":[{"function":{"arguments":"{\"user_expects\":\"x\"}",)"
            R"("name":"agent_mise_en_place"},"type":"function"}],"usage":{"cached_tokens":0,"completion_tokens":1,)"
            R"("cost":0.0,"prompt_tokens":3,"total_tokens":4}})");
  EXPECT_EQ(sealed["content"], "{\"user_expects\":\"x\"}");
  // An answered trace has no error key at all, so readers can test for its presence.
  EXPECT_FALSE(sealed.contains("error"));
}

}  // namespace
