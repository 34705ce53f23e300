#pragma once

// The brain store keeps each chat's history with the folder the chat works
// in. This answers its question "which folder?" from the lane bindings: the
// chat's main folder, never an attached one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat_lanes/registry/lane_supervisor.hpp"
#include "workspace_brain/file_locations.hpp"

namespace chat_lanes::registry {

class ChatMainFolders final : public workspace_brain::ChatFolderLookup {
 public:
  explicit ChatMainFolders(std::shared_ptr<const LaneSupervisor> supervisor);

  // None for a blank id, an unbound chat or a poisoned bindings lock; the
  // folder exactly as bound otherwise (the brain store trims it).
  std::optional<std::string> main_folder(std::string_view chat_id) const override;

 private:
  std::shared_ptr<const LaneSupervisor> supervisor_;
};

}  // namespace chat_lanes::registry
