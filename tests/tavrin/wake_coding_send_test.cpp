// The helpers the wake and the coding sends share: slots, handoff
// arguments, the CURRENT VERSIONS message and the recorded reply text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/wake_texts/coding_send.hpp"

namespace {

using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;
using namespace tavrin::wake_texts;

// Spelled out in full here, so a change to the wording in the library fails the exhausted rows
// below. The three literals join into one string with nothing between them, which is why the first
// two end in a space.
const std::string TOO_LARGE =
    "This step was TOO LARGE for one step. Review the work to ensure it aligns, and in the future, make SMALLER STEPS "
    "for each coding agent. You operate in bite size turns so quality and adherence to the outcome intent is "
    "maintained.";

TEST(WakeCodingSend, NormalizeSlotTable) {
  // Trimming and lowercasing come first, then only an exact "b" selects slot b. Everything else
  // falls back to "a", including the empty string and near misses such as "bb" or "b.", so neither
  // a prefix nor a suffix match would pass.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b", "b"}, {"B", "b"}, {"  B\t", "b"}, {" b ", "b"},
      {"bb", "a"}, {"CodingAgentB", "a"}, {"", "a"}, {"a", "a"}, {"A", "a"}, {"c", "a"}, {"b.", "a"},
  };
  for (const auto& [slot, expected] : cases) EXPECT_EQ(normalize_slot(slot), expected) << "[" << slot << "]";
}

TEST(WakeCodingSend, HandoffArguments) {
  struct Case {
    Json args;
    std::string expected;
  };
  // The message key is read only when the instructions key is absent. A present but non-string
  // value, such as 3, yields an empty string instead of the fallback. An array holding the key's
  // name as an element is not an object, so it yields an empty string too.
  const std::vector<Case> cases = {
      {{{"instructions_to_coding_agent_this_turn", "  wire the form  "}, {"message", "other"}}, "wire the form"},
      {{{"instructions_to_coding_agent_this_turn", 3}, {"message", "fallback"}}, ""},
      {{{"message", "  fallback \n"}}, "fallback"},
      {{{"message", false}}, ""},
      {Json::array({"instructions_to_coding_agent_this_turn", "x"}), ""},
      {Json("text"), ""},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(instructions_to_coding_agent_this_turn_from_args(c.args), c.expected) << c.args;
  // A handoff goes to coding agent A whatever its arguments name.
  EXPECT_EQ(slot_from_tool_args({{"slot", "b"}}), "a");
}

ChatMessage seated(std::string content, WorldSeat seat) {
  ChatMessage message = ChatMessage::bare("system", std::move(content));
  message.seat = seat;
  return message;
}

TEST(WakeCodingSend, CurrentVersionsMessageRefreshAndRemove) {
  std::vector<ChatMessage> messages = {ChatMessage::bare("system", "sys"), ChatMessage::user("ask")};
  // The copy lets the whole list be compared, showing that removal does nothing when no message
  // holds the seat.
  const auto untouched = messages;
  remove_current_versions_message(messages);
  EXPECT_EQ(messages, untouched);

  // The second refresh replaces the first message instead of adding another, and the text is
  // trimmed. The list is then sys, ask, second, later, which gives the size of 4 and puts the
  // refreshed message at index 2.
  refresh_current_versions_message(messages, "  first  ");
  refresh_current_versions_message(messages, "\n second \n");
  messages.push_back(ChatMessage::user("later"));
  refresh_current_versions_message(messages, "  \t ");  // blank: the old message stays
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2].content, "second");
  EXPECT_EQ(messages[2].role, "system");
  EXPECT_TRUE(messages[2].cache_ephemeral);
  EXPECT_EQ(messages[2].seat, WorldSeat::CurrentVersions);

  // Two messages now hold the seat, at indexes 0 and 3, so a removal that stopped at the first
  // match would leave "second" behind.
  messages.insert(messages.begin(), seated("stale", WorldSeat::CurrentVersions));
  remove_current_versions_message(messages);
  std::vector<std::string> contents;
  for (const auto& message : messages) contents.push_back(message.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"sys", "ask", "later"}));
}

TEST(WakeCodingSend, RecordedReplyTextTable) {
  struct Case {
    std::string name;
    std::string reply;
    bool failed;
    std::optional<std::string> error;
    bool exhausted;
    std::string expected;
  };
  // A reply keeps its outer whitespace only when nothing is appended. Otherwise it is trimmed, and
  // the failure note and then the size warning follow, each after a blank line. The placeholder
  // for a silent agent appears only without a failure, since the failure note already fills an
  // empty reply. A blank error counts as a missing one.
  const std::vector<Case> cases = {
      {"reply kept unchanged", "  done it \n", false, std::nullopt, false, "  done it \n"},
      {"no reply", " \n", false, std::nullopt, false, "(coding agent returned no user-facing text)"},
      {"failed with reply", "  half done ", true, "timeout", false, "half done\n\n(coding agent failed: timeout)"},
      {"failed, blank error, no reply", "", true, "  ", false,
       "(coding agent failed: Coding backend failed without an error receipt.)"},
      {"failed, no error", "", true, std::nullopt, false,
       "(coding agent failed: Coding backend failed without an error receipt.)"},
      {"budget exhausted", "  did a lot \n", false, std::nullopt, true, "did a lot\n\n" + TOO_LARGE},
      {"failed and exhausted", "part", true, "boom", true, "part\n\n(coding agent failed: boom)\n\n" + TOO_LARGE},
      {"exhausted, nothing said", "", false, std::nullopt, true,
       "(coding agent returned no user-facing text)\n\n" + TOO_LARGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assistant_text_for_tavrin(c.reply, c.failed, c.error, c.exhausted), c.expected) << c.name;
  }
}

}  // namespace
