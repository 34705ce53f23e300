// The fixed order of a wake's messages, in both orders.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/wake_order/wake_order.hpp"

namespace {

using llm::ChatMessage;
using llm::WorldSeat;
using tavrin::wake_order::order_coding_wake_messages;
using tavrin::wake_order::order_tavrin_wake_messages;

// A message whose content names it, so an order reads as a list of names.
ChatMessage msg(std::string role, std::string name, std::optional<WorldSeat> seat = std::nullopt) {
  // Without a seat the message is placed by its role alone, which is how the cases below build
  // plain system and conversation messages.
  ChatMessage message = ChatMessage::bare(std::move(role), std::move(name));
  message.seat = seat;
  return message;
}

// Only the content is compared, so a lost or altered seat would not show in a list of names.
std::vector<std::string> names(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.content);
  return out;
}

TEST(WakeOrder, CodingOrderTable) {
  struct Case {
    std::string name;
    std::vector<ChatMessage> input;
    std::vector<std::string> expected;
  };
  // Unseated system messages come first, then the previous turns, the conversation, the turn's
  // tool wire and the remaining seats. First crumbs are the exception, placed inside the
  // conversation right after its last user message: u2, crumb, a2. Within a group the input order
  // holds, so gate1 stays ahead of gate2, while of p1, p2 and p3 only p3 survives. Tool results
  // keep their place behind the call they answer. An unmatched role is kept rather than dropped,
  // so "System" and "developer" end up last.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"seated context behind the conversation, in seat order",
       {msg("system", "map", WorldSeat::WorkspaceMap), msg("system", "next", WorldSeat::NextMove),
        msg("user", "ask"), msg("system", "board", WorldSeat::TerminalBoard), msg("system", "sys"),
        msg("system", "skills", WorldSeat::Skills), msg("system", "browser", WorldSeat::LiveBrowser),
        msg("system", "gate", WorldSeat::QualityGate), msg("system", "later crumb", WorldSeat::PreparationCrumbB),
        msg("system", "previous", WorldSeat::PreviousTurns)},
       {"sys", "previous", "ask", "map", "board", "gate", "later crumb", "skills", "next", "browser"}},
      {"first crumbs after the last user message",
       {msg("user", "u1"), msg("assistant", "a1"), msg("tool", "t1"), msg("user", "u2"),
        msg("system", "crumb", WorldSeat::PreparationCrumbA), msg("assistant", "a2")},
       {"u1", "a1", "t1", "u2", "crumb", "a2"}},
      {"first crumbs lead a conversation without a user message",
       {msg("assistant", "a1"), msg("system", "crumb", WorldSeat::PreparationCrumbA)},
       {"crumb", "a1"}},
      {"single seats keep their latest message, repeating seats keep all",
       {msg("system", "p1", WorldSeat::PreviousTurns), msg("system", "p2", WorldSeat::PreviousTurns),
        msg("system", "p3", WorldSeat::PreviousTurns), msg("system", "sys"),
        msg("system", "gate1", WorldSeat::QualityGate), msg("system", "gate2", WorldSeat::QualityGate)},
       {"sys", "p3", "gate1", "gate2"}},
      {"CURRENT VERSIONS, polish directives and the unused seats are dropped",
       {msg("system", "cv", WorldSeat::CurrentVersions), msg("system", "polish", WorldSeat::PolishDirectives),
        msg("system", "five", WorldSeat::ToolRound), msg("system", "six", WorldSeat::Seat6), msg("user", "ask")},
       {"ask"}},
      {"the turn's tool wire stays whole, in order, behind the question",
       {msg("system", "sys"), msg("user", "ask"), msg("system", "map", WorldSeat::WorkspaceMap),
        msg("assistant", "call 1", WorldSeat::Seat7), msg("tool", "result 1", WorldSeat::Seat7),
        msg("assistant", "call 2", WorldSeat::Seat7), msg("tool", "result 2", WorldSeat::Seat7),
        msg("system", "next", WorldSeat::NextMove)},
       {"sys", "ask", "call 1", "result 1", "call 2", "result 2", "map", "next"}},
      {"roles are compared exactly; others go last",
       {msg("System", "odd"), msg("developer", "dev"), msg("system", "sys"), msg("user", "ask")},
       {"sys", "ask", "odd", "dev"}},
  };
  // The case name is printed on failure, since the lists alone do not say which rule broke.
  for (const auto& c : cases) {
    EXPECT_EQ(names(order_coding_wake_messages(c.input)), c.expected) << c.name;
  }
}

TEST(WakeOrder, TavrinOrderLeadsWithCurrentVersionsThenPolish) {
  // Both leading seats appear twice, with the older message first, and stand behind the system
  // prompt and the brief. The result therefore shows two things at once: the latest message of
  // each seat is the one kept, and it moves to the front wherever it stood. The coding order drops
  // these same two seats entirely.
  const std::vector<ChatMessage> input = {
      msg("system", "sys"),
      msg("system", "polish old", WorldSeat::PolishDirectives),
      msg("user", "brief"),
      msg("system", "cv old", WorldSeat::CurrentVersions),
      msg("system", "polish", WorldSeat::PolishDirectives),
      msg("system", "cv", WorldSeat::CurrentVersions),
      msg("system", "map", WorldSeat::WorkspaceMap),
  };
  EXPECT_EQ(names(order_tavrin_wake_messages(input)),
            (std::vector<std::string>{"cv", "polish", "sys", "brief", "map"}));
  // An empty input stays empty: no leading message is made up when neither seat is present.
  EXPECT_TRUE(order_tavrin_wake_messages({}).empty());
  // The seats survive the order: the next wake's producers still find them.
  const auto ordered = order_tavrin_wake_messages(input);
  // Seats are checked directly because the name lists above cannot show them. Were they cleared by
  // ordering, a later pass could not tell these two from plain system messages, and would neither
  // replace nor move them.
  EXPECT_EQ(ordered[0].seat, WorldSeat::CurrentVersions);
  EXPECT_EQ(ordered[1].seat, WorldSeat::PolishDirectives);
}

}  // namespace
