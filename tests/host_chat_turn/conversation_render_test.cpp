/*
 * Checks how stored turn records become what is shown and what the model reads: the turns that
 * count as history, the timeline of one turn, its final answer, and the text and images of a user
 * message. Each test feeds JSON in the stored shapes, including blank, missing and wrongly typed
 * values, and compares the result. Bad entries are expected to be skipped or replaced by a
 * fallback, not to raise an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_chat_turn/render/conversation_render.hpp"
#include "support/parsed_json.hpp"

namespace {

using namespace host_chat_turn::render;
using platform::Json;

// An unfinished turn is marked by leaving completedAt out altogether, not by a null.
Json turn(std::string id, bool completed = true) {
  Json out = {{"id", id}, {"rawEvents", Json::array()}};
  if (completed) out["completedAt"] = "2026-12-17T10:00:00+00:00";
  return out;
}

std::vector<std::string> ids(const std::vector<Json>& turns) {
  std::vector<std::string> out;
  for (const Json& t : turns) out.push_back(t.value("id", ""));
  return out;
}

TEST(ConversationRender, HistoricalTurnsTable) {
  // "b" is unfinished but has later turns after it, so it stays in the history; "live" is
  // unfinished and last, so it is dropped. "d" and "s" carry the driven flag in its two possible
  // places and both go, which leaves a, b, c, e.
  Json running_middle = turn("b", false);
  Json driven = turn("d");
  driven["userMessage"] = {{"metadata", {{"tavrinDriven", true}}}};
  Json stored_driven = turn("s");  // as the brain reads it back: metadata flattened into the turn
  stored_driven["tavrinDriven"] = true;
  const Json thread = {{"turns", Json::array({turn("a"), running_middle, driven, turn("c"), stored_driven, turn("e"),
                                              turn("live", false)})}};
  struct Case {
    std::uint64_t skip;
    std::vector<std::string> expected;
  };
  // The skip is counted after that filtering: 1 removes only "a", 4 removes all that is left, and
  // 9 runs past the end and still gives an empty list.
  for (const Case& c : std::vector<Case>{{0, {"a", "b", "c", "e"}}, {1, {"b", "c", "e"}}, {4, {}}, {9, {}}}) {
    EXPECT_EQ(ids(historical_turns_for_projection(thread, c.skip)), c.expected) << c.skip;
  }
  EXPECT_TRUE(historical_turns_for_projection(Json{{"turns", "x"}}, 0).empty());
}

// A call and its result share a toolCallId and must come out as one row, placed where the call
// stood.
TEST(ConversationRender, TimelineMergesResultsAndDropsEmptyText) {
  const Json record = support::parsed_json(R"({"rawEvents": [
    {"id": "u", "type": "message", "role": "user", "content": "hi"},
    {"id": "a1", "type": "message", "role": "assistant", "content": "\r\n  \n"},
    {"id": "a2", "type": "message", "role": "assistant", "content": " ", "metadata": {"streaming": true}},
    {"id": "c1", "type": "tool_call", "toolCallId": "k1", "name": "read_file", "args": {"p": 1}, "createdAt": "T1"},
    {"id": "r1", "type": "tool_result", "toolCallId": "k1", "name": "read_file", "result": "ok", "createdAt": "T2"},
    {"id": "r2", "type": "tool_result", "toolCallId": "k2", "name": "grep", "error": null, "createdAt": "T3"},
    {"type": 5},
    {"id": "s", "type": "system", "content": "note"}
  ]})");
  const std::vector<Json> timeline = timeline_from_raw_events(record);
  // Eight events give four rows. The user message, the blank assistant text and the entry with a
  // numeric type are dropped, and the call merges with its result. The blank "a2" survives because
  // it is still streaming.
  ASSERT_EQ(timeline.size(), 4u);
  EXPECT_EQ(timeline[0]["id"], "a2");
  // The merged row takes the toolCallId as its id and keeps the call's time T1, not the result's
  // T2.
  EXPECT_EQ(timeline[1], support::parsed_json(R"({"id": "k1", "type": "tool", "name": "read_file", "args": {"p": 1}, "status": "done",
      "metadata": null, "createdAt": "T1", "result": "ok", "error": null, "observation": null})"));
  // A result without a call still gets a row, but one with no args. Its status is "error" because
  // the error key is present, even though its value is null.
  EXPECT_EQ(timeline[2], support::parsed_json(R"({"id": "k2", "type": "tool", "name": "grep", "status": "error", "result": null,
      "error": null, "observation": null, "metadata": null, "createdAt": "T3"})"));
  EXPECT_EQ(timeline[3], support::parsed_json(R"({"id": "s", "type": "system", "content": "note", "metadata": null})"));
}

// The last assistant row is blank and pending and the one before it is reasoning, so the answer
// comes from the first row, trimmed.
TEST(ConversationRender, FinalTextSkipsEmptyAndReasoningRows) {
  const Json record = support::parsed_json(R"({"rawEvents": [
    {"type": "message", "role": "assistant", "content": " First answer\r\n"},
    {"type": "message", "role": "assistant", "content": "thinking", "metadata": {"reasoning": true}},
    {"type": "message", "role": "assistant", "content": "  ", "metadata": {"pending": true}}
  ]})");
  EXPECT_EQ(final_assistant_user_facing_text_from_turn(record), "First answer");
  EXPECT_EQ(final_assistant_user_facing_text_from_turn(Json::object()), "");
}

TEST(ConversationRender, UserMessageAndModelContent) {
  const Json with_row = support::parsed_json(R"({"rawEvents": [{"type": "message", "role": "user", "content": "row",
      "metadata": {"liteInterject": true}}], "userMessage": {"content": "stored"}})");
  // The row in rawEvents wins over the stored userMessage, which is used only when there is no
  // such row.
  EXPECT_EQ(user_message_for_turn(with_row)->value("content", ""), "row");
  EXPECT_TRUE(is_lite_interject_turn(with_row));
  EXPECT_EQ(user_message_for_turn(support::parsed_json(R"({"userMessage": {"content": "stored"}})"))->value("content", ""), "stored");
  EXPECT_EQ(user_message_for_turn(Json::object()), std::nullopt);
  // The flag has to be a real boolean; the text "yes" does not count.
  EXPECT_FALSE(is_lite_interject_turn(support::parsed_json(R"({"metadata": {"liteInterject": "yes"}})")));

  EXPECT_EQ(model_content_for_user_message(support::parsed_json(R"({"content": " c ", "metadata": {"modelContent": " m\r\n"}})")), "m");
  // Blanks in modelContent still count as given and trim to an empty result. Only a truly empty
  // string falls back to the content, as the next line shows.
  EXPECT_EQ(model_content_for_user_message(support::parsed_json(R"({"content": " c ", "metadata": {"modelContent": "   "}})")), "");
  EXPECT_EQ(model_content_for_user_message(support::parsed_json(R"({"content": " c ", "metadata": {"modelContent": ""}})")), "c");
}

TEST(ConversationRender, LiveUserContentAndImageParts) {
  const Json images = support::parsed_json(R"(["data:image/png;base64,AA", {"url": "", "name": "lost"}, {"src": "http://x/b.png", "name": "  b.png "}, ""])");
  // The expanded text is blank, so the trimmed message is used. Numbers follow the position in the
  // list: the empty string is still named as image-4, while the object with an empty url is left
  // out, although it has a name.
  EXPECT_EQ(live_user_message_content(" Look ", images, std::string("   ")),
            "Look\n\nUser has attached images: [image-1], [b.png], [image-4]");
  // Parts need an address that is not empty, so only two of the four entries are sent, fewer than
  // the text above mentions.
  EXPECT_EQ(user_image_parts_from_value(images),
            (std::vector<llm::ImagePart>{{"data:image/png;base64,AA"}, {"http://x/b.png"}}));
  // Expanded text that is not blank replaces the typed message, and a single image takes the
  // singular wording.
  EXPECT_EQ(live_user_message_content("hi", Json::array({Json{{"dataUrl", "d"}}}), std::string(" expanded ")),
            "expanded\n\nUser has attached image: [image-1]");
  EXPECT_EQ(live_user_message_content("  ", std::nullopt, std::nullopt), "");
  // A lone image object is not a list and yields no parts.
  EXPECT_TRUE(user_image_parts_from_value(Json{{"url", "x"}}).empty());
}

}  // namespace
