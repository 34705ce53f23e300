// The pure pieces a wake uses to read and sum up a tool batch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrin/wake/batch_texts.hpp"

namespace {

using platform::Json;
using namespace tavrin::wake;

TEST(TavrinWakeBatchTexts, ArgumentsThatDoNotParseAreAnEmptyObject) {
  // Blank, cut-off and non-JSON text all fall back to an empty object. Text that does parse keeps
  // its shape, so an array stays an array and callers cannot count on getting an object.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"", Json::object()},
      {"  \n", Json::object()},
      {"{\"path\":", Json::object()},
      {"not json", Json::object()},
      {" {\"path\":\"/a\"} ", Json{{"path", "/a"}}},
      {"[1,2]", Json::array({1, 2})},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_tool_arguments(text), expected);
  }
}

TEST(TavrinWakeBatchTexts, SummaryNamesTheCallsAsTheModelWroteThem) {
  std::vector<llm::ToolCall> calls(4);
  // Names are trimmed and a blank one is left out together with its separator, so four calls give
  // three names in call order.
  calls[0].function.name = "  inspect_file ";
  calls[1].function.name = " ";
  calls[2].function.name = "research_codebase";
  calls[3].function.name = "search_repo";
  EXPECT_EQ(tavrin_tool_calls_summary(calls), "inspect_file, research_codebase, search_repo");
  EXPECT_EQ(tavrin_tool_calls_summary({}), "");
}

TEST(TavrinWakeBatchTexts, ToolChoiceMissesAreRecognisedOnlyAtTheStart) {
  // Leading blanks are skipped before the marker is looked for, but the same marker further into a
  // sentence does not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"virelo.empty_completion", true},
      {"  virelo.lost_tool_calls: 2 calls dropped", true},
      {"provider said virelo.lost_tool_calls", false},
      {"OpenRouter 500 Internal Server Error", false},
      {"", false},
  };
  for (const auto& [error, miss] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(is_tavrin_tool_choice_miss(error), miss);
  }
}

TEST(TavrinWakeBatchTexts, CloseToolDecisions) {
  auto blocked = decision_from_close_tool("blocked", Json{{"summary", " stuck "}, {"blocker", " no key "}});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(*blocked, (TavrinDecision{"blocked", std::nullopt, {}, "stuck", "no key"}));
  // Arguments that are not an object still close the job, with an empty summary and no blocker.
  auto done = decision_from_close_tool("mark_outcome_as_fully_delivered", Json::array());
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (TavrinDecision{"done", std::nullopt, {}, "", std::nullopt}));
  // Tool names match by exact case, so a capital B is enough to be refused.
  auto unknown = decision_from_close_tool("Blocked", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown close tool `Blocked`.");
}

}  // namespace
