/*
 * Rebuilds a message list in a fixed order by first sorting the messages into groups and then
 * appending the groups one by one. sort_into_groups moves each message by its seat, or by its role
 * if it has none, and keeps the arrival order inside a group. The orchestrator's order takes two
 * seats out first and leaves the rest to the coding order, which would drop them.
 */
#include "tavrin/wake_order/wake_order.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace tavrin::wake_order {

namespace {

using llm::ChatMessage;
using llm::WorldSeat;
using Messages = std::vector<ChatMessage>;

// Seats are array indexes. A larger seat value is dropped while sorting, but seat() does not
// check, so the seats it is asked for must lie below this count.
constexpr std::size_t SEAT_COUNT = 14;

bool is_conversation_role(const std::string& role) { return role == "user" || role == "assistant" || role == "tool"; }

struct Groups {
  Messages system;
  Messages conversation;
  Messages other_roles;
  std::array<Messages, SEAT_COUNT> seats;
};

Groups sort_into_groups(Messages messages) {
  Groups groups;
  for (ChatMessage& message : messages) {
    // Role matters only for messages without a seat; a seated system message does not join the
    // system group.
    if (!message.seat) {
      if (message.role == "system") {
        groups.system.push_back(std::move(message));
      } else if (is_conversation_role(message.role)) {
        groups.conversation.push_back(std::move(message));
      } else {
        groups.other_roles.push_back(std::move(message));
      }
      continue;
    }
    switch (*message.seat) {
      case WorldSeat::ToolRound:
      case WorldSeat::Seat6:
      case WorldSeat::CurrentVersions:
      case WorldSeat::PolishDirectives:
        break;
      case WorldSeat::TurnToolWire:
        // The tool wire: this turn's rounds, in their own order behind the
        // messages they answer.
        groups.conversation.push_back(std::move(message));
        break;
      default: {
        const auto index = static_cast<std::size_t>(*message.seat);
        if (index < SEAT_COUNT) groups.seats[index].push_back(std::move(message));
        break;
      }
    }
  }
  return groups;
}

void append_all(Messages& out, Messages& group) {
  for (ChatMessage& message : group) out.push_back(std::move(message));
}

// Earlier messages of the seat are left behind and vanish with the groups.
void append_latest(Messages& out, Messages& group) {
  if (!group.empty()) out.push_back(std::move(group.back()));
}

Messages& seat(Groups& groups, WorldSeat which) { return groups.seats[static_cast<std::size_t>(which)]; }

}  // namespace

Messages order_coding_wake_messages(Messages messages) {
  Groups groups = sort_into_groups(std::move(messages));
  Messages out;
  append_all(out, groups.system);
  append_latest(out, seat(groups, WorldSeat::LastWakeHang));

  // The conversation up to its last user message, the first crumbs, the rest.
  std::size_t split = 0;
  // Searches backwards for the last user message. For user, assistant, user, tool it stops at
  // index 2 and split becomes 3, so the crumbs land between the second user message and the tool
  // result. Without a user message split stays 0 and the crumbs precede the conversation.
  for (std::size_t i = groups.conversation.size(); i-- > 0;) {
    if (groups.conversation[i].role == "user") {
      split = i + 1;
      break;
    }
  }
  for (std::size_t i = 0; i < split; ++i) out.push_back(std::move(groups.conversation[i]));
  append_all(out, seat(groups, WorldSeat::MiseCrumbsAtUser));
  for (std::size_t i = split; i < groups.conversation.size(); ++i) out.push_back(std::move(groups.conversation[i]));

  append_latest(out, seat(groups, WorldSeat::WorkspaceMap));
  append_latest(out, seat(groups, WorldSeat::TerminalBoard));
  append_all(out, seat(groups, WorldSeat::QualityGate));
  append_all(out, seat(groups, WorldSeat::MiseCrumbsAtTail));
  append_latest(out, seat(groups, WorldSeat::Skills));
  append_all(out, seat(groups, WorldSeat::ActionsTaken));
  append_latest(out, seat(groups, WorldSeat::BrowserLive));
  append_all(out, groups.other_roles);
  return out;
}

Messages order_tavrin_wake_messages(Messages messages) {
  std::optional<ChatMessage> current_versions;
  std::optional<ChatMessage> polish;
  Messages kept;
  kept.reserve(messages.size());
  for (ChatMessage& message : messages) {
    // A message without a seat compares unequal here and is kept. Each later match overwrites the
    // one before, which leaves the latest.
    if (message.seat == WorldSeat::CurrentVersions) {
      current_versions = std::move(message);
    } else if (message.seat == WorldSeat::PolishDirectives) {
      polish = std::move(message);
    } else {
      kept.push_back(std::move(message));
    }
  }
  Messages ordered = order_coding_wake_messages(std::move(kept));
  Messages out;
  out.reserve(ordered.size() + 2);
  if (current_versions) out.push_back(std::move(*current_versions));
  if (polish) out.push_back(std::move(*polish));
  for (ChatMessage& message : ordered) out.push_back(std::move(message));
  return out;
}

}  // namespace tavrin::wake_order
