// What one Designer wake makes of its model's tool calls, the messages it
// sends, and the transcript it reads from a stored thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "tavrin_host/designer/fight.hpp"
#include "tavrin_host/designer/mandates.hpp"

namespace {

using platform::Json;
using tavrin_host::designer::apply_designer_tool_calls;
using tavrin_host::designer::designer_transcript;
using tavrin_host::designer::designer_wake_messages;
using tavrin_host::designer::DesignerFightState;

// The id is derived from the tool name, so two calls of one tool share an id. Arguments stay raw
// text, which lets a case hand over JSON that does not parse.
llm::ToolCall designer_call(const std::string& name, const std::string& arguments) {
  llm::ToolCall call;
  call.id = "c-" + name;
  call.function.name = name;
  call.function.arguments = arguments;
  return call;
}

// One wake reports through three channels: the returned struct, the state changed in place, and
// the summary filled by reference. Each case checks all of them, so a change to one cannot hide
// behind the others.
TEST(DesignerToolCalls, WhatOneWakeDecides) {
  struct Case {
    const char* name;
    std::string design_system;
    std::vector<llm::ToolCall> calls;
    std::string must_change;
    bool signed_off;
    std::string design_system_after;
    std::string summary;
  };
  // A stance is trimmed and framed: " Calm. " becomes "# Design system\n\nCalm.\n". Of two
  // challenges in one wake the last counts: C is appended to A after a rule, and B leaves no
  // trace. Tool names match after trimming. A design system of " \n" counts as none, so the
  // sign-off summary is framed in its place, while the reported summary keeps its spaces. A
  // sign-off with the broken arguments "{cut" still signs off, with an empty summary.
  const Case cases[] = {
      {"a challenge merges its stance",
       "",
       {designer_call("issue_design_challenge", R"({"findings":"f","proposed_stance":" Calm. ","must_change":"Grey it."})")},
       "Grey it.", false, "# Design system\n\nCalm.\n", ""},
      {"a later challenge replaces an earlier one",
       "# Design system\n\nA\n",
       {designer_call("issue_design_challenge", R"({"proposed_stance":"B","must_change":"first"})"),
        designer_call(" issue_design_challenge ", R"({"proposed_stance":"C","must_change":"second"})")},
       "second", false, "# Design system\n\nA\n\n---\n\nC", ""},
      {"a sign-off over an existing system keeps it",
       "# Design system\n\nA\n",
       {designer_call("mark_design_signed_off", R"({"summary":"Done."})")},
       "", true, "# Design system\n\nA\n", "Done."},
      {"a sign-off with nothing yet frames its summary",
       " \n",
       {designer_call("mark_design_signed_off", R"({"summary":" Calm greys. "})")},
       "", true, "# Design system\n\nCalm greys.\n", " Calm greys. "},
      {"arguments that are not an object, and other tools, count for nothing",
       "",
       {designer_call("issue_design_challenge", "[1,2]"), designer_call("workspace_read_files", "{}"),
        designer_call("mark_design_signed_off", "{cut")},
       "", true, "", ""},
  };
  for (const Case& c : cases) {
    DesignerFightState state;
    state.design_system = c.design_system;
    // Seeded with a stale text, so that a wake which fails to overwrite the challenge is caught
    // below.
    state.last_challenge = "older";
    std::string summary;
    const auto wake = apply_designer_tool_calls(state, c.calls, summary);
    EXPECT_EQ(wake.must_change, c.must_change) << c.name;
    EXPECT_EQ(wake.signed_off, c.signed_off) << c.name;
    EXPECT_EQ(state.design_system, c.design_system_after) << c.name;
    EXPECT_EQ(summary, c.summary) << c.name;
    EXPECT_EQ(state.last_challenge, c.must_change) << c.name << ": replaced even when empty";
  }
}

TEST(DesignerWakeMessages, FirstLookThenRelookWithTheirSeats) {
  DesignerFightState state;
  state.brief = "make it calm";
  // A transcript of blanks and an empty design system each add no message, which leaves the
  // mandate and the opening line.
  auto first = designer_wake_messages(state, "  ");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].role, "system");
  EXPECT_EQ(first[0].content, tavrin_host::designer::DESIGNER_MANDATE);
  EXPECT_FALSE(first[0].cache_ephemeral);
  EXPECT_EQ(first[1].role, "user");
  EXPECT_EQ(first[1].content, "Begin the design fight. The WHAT: make it calm");

  // With a design system and a transcript present, both take seats between the mandate and the
  // user line, giving four messages. Those two carry the cache mark; the mandate is checked above
  // to go without it.
  state.design_system = "# Design system\n\nCalm.\n";
  state.relook = true;
  state.last_challenge = "Grey it.";
  auto relook = designer_wake_messages(state, "[USER]\nhello");
  ASSERT_EQ(relook.size(), 4u);
  EXPECT_EQ(relook[1].content, "# Design system\n\nCalm.\n");
  EXPECT_TRUE(relook[1].cache_ephemeral);
  EXPECT_EQ(relook[2].content, "[USER]\nhello");
  EXPECT_TRUE(relook[2].cache_ephemeral);
  // The closing line now quotes the last challenge, and the brief no longer appears in it.
  EXPECT_EQ(relook[3].content,
            "Re-look the live surface against the design system. The Coder has shipped an iteration. Run the three "
            "layers against what is now on the surface. Last challenge: Grey it.");
}

TEST(DesignerTranscript, AMessageListOrTheStoredTurns) {
  // The 7 is not a string and is skipped without leaving an empty paragraph between its
  // neighbours.
  const Json listed = Json::parse(R"({"messages":[{"content":"one"},{"content":7},{"content":"two"}]})");
  EXPECT_EQ(designer_transcript(listed), "one\n\ntwo");
  const Json stored = Json::parse(R"({"id":"t","turns":[
    {"id":"a","userMessage":{"role":"user","content":"Make the page calm"},"completedAt":"2026-01-01T00:00:00Z",
     "rawEvents":[{"type":"message","role":"assistant","content":"Done, it is calm."}]}]})");
  const std::string transcript = designer_transcript(stored);
  // Looks for the user's text alone, so the layout of a transcript built from stored turns may
  // change without breaking this.
  EXPECT_NE(transcript.find("Make the page calm"), std::string::npos) << transcript;
  EXPECT_EQ(designer_transcript(Json()), "");
}

}  // namespace
