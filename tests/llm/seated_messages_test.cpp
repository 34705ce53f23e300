// Putting context messages on their seats: one message per seat, except the
// two crumb seats, which collect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/chat_wire.hpp"

namespace {

using llm::ChatMessage;
using llm::WorldSeat;

// Gives every message the same system role, so the tests tell messages apart by content and seat
// alone; with no seat given, the message belongs to none and must survive both operations.
ChatMessage named(std::string content, std::optional<WorldSeat> seat = std::nullopt) {
  ChatMessage message = ChatMessage::bare("system", std::move(content));
  message.seat = seat;
  return message;
}

std::vector<std::string> contents(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.content);
  return out;
}

// A replaced message does not keep its position. "map 2" removes "map 1" from index 2 and goes to
// the end, behind "crumb 1", so the crumb seat's second message lands after it.
TEST(SeatedMessages, UpsertReplacesExceptOnTheCrumbSeats) {
  std::vector<ChatMessage> messages = {named("sys"), named("user")};
  llm::upsert_seated_message(messages, WorldSeat::WorkspaceMap, named("map 1"));
  llm::upsert_seated_message(messages, WorldSeat::MiseCrumbsAtUser, named("crumb 1"));
  llm::upsert_seated_message(messages, WorldSeat::WorkspaceMap, named("map 2"));
  llm::upsert_seated_message(messages, WorldSeat::MiseCrumbsAtUser, named("crumb 2"));
  EXPECT_EQ(contents(messages), (std::vector<std::string>{"sys", "user", "crumb 1", "map 2", "crumb 2"}));
  // The new message was passed without a seat, so this proves that upsert stamps the seat itself.
  EXPECT_EQ(messages[3].seat, WorldSeat::WorkspaceMap);
}

TEST(SeatedMessages, ReplaceEmptiesTheSeatThenAppendsInOrder) {
  std::vector<ChatMessage> messages = {named("old 1", WorldSeat::MiseCrumbsAtTail), named("sys"),
                                       named("old 2", WorldSeat::MiseCrumbsAtTail),
                                       named("gate", WorldSeat::QualityGate)};
  // The old holders stand on both sides of "sys", so every holder must go, not just the first or
  // last.
  llm::replace_seated_messages(messages, WorldSeat::MiseCrumbsAtTail, {named("new 1"), named("new 2")});
  EXPECT_EQ(contents(messages), (std::vector<std::string>{"sys", "gate", "new 1", "new 2"}));
  EXPECT_EQ(messages[2].seat, WorldSeat::MiseCrumbsAtTail);
  EXPECT_EQ(messages[3].seat, WorldSeat::MiseCrumbsAtTail);

  // An empty list clears the seat and leaves nothing in its place.
  llm::replace_seated_messages(messages, WorldSeat::MiseCrumbsAtTail, {});
  EXPECT_EQ(contents(messages), (std::vector<std::string>{"sys", "gate"}));
}

}  // namespace
