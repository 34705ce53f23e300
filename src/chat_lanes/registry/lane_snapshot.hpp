#pragma once

// The records that describe one window's view to the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat_lanes/desk/window_layout.hpp"
#include "chat_lanes/identity/lane_id.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "platform/json.hpp"

namespace chat_lanes::registry {

struct DeskState {
  std::optional<std::string> desk_chat_id;
  friend bool operator==(const DeskState&, const DeskState&) = default;
};

struct LaneSnapshot {
  DeskState desk;
  std::vector<workspace_files::paths::ChatBinding> bindings;  // every bound chat, not only this window's
  std::vector<identity::LaneId> generating;
  // Which change of the running turns `generating` reflects, as the
  // generating-changed event numbers them: a window that has heard a later
  // event keeps the event's list.
  std::uint64_t generating_seq = 0;
  std::vector<std::string> seated_side;
  desk::WindowLayout layout = desk::WindowLayout::classic;
  std::vector<std::string> columns;  // empty in the classic layout
};

// The result of making a chat a window's desk chat.
struct PromoteOutcome {
  std::string desk_chat_id;
  std::string folder;  // the chat's main folder
  workspace_files::paths::ChatBinding binding;
};

// {"deskChatId": text or null}
platform::OrderedJson to_ordered_json(const DeskState& desk);
// {"desk", "bindings", "generating", "seatedSide", "layout", "columns", "generatingSeq"}
platform::OrderedJson to_ordered_json(const LaneSnapshot& snapshot);
// {"deskChatId", "folder", "binding"}
platform::OrderedJson to_ordered_json(const PromoteOutcome& outcome);

}  // namespace chat_lanes::registry

namespace chat_lanes {
using registry::DeskState;
using registry::LaneSnapshot;
using registry::PromoteOutcome;
}  // namespace chat_lanes
