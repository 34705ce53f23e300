#pragma once

// The neighbours' services that lib_sections asks for through its small
// interfaces, bound here to the subsystems that implement them.

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "host_chat_turn/coding_dispatch/host_turn_dispatch.hpp"
#include "lib_sections/path_services.hpp"
#include "workspace_brain/commands_desk_folder.hpp"
#include "platform/result.hpp"

namespace app {

// The brain store's per-workspace data folder.
class BrainStoreDataFolders final : public lib_sections::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override;
};

// The desk's route for a chat's turn traffic: the turn bus itself.
class TurnBusDeskLink final : public lib_sections::commands_desk_folder::DeskTurnBus {
 public:
  explicit TurnBusDeskLink(std::shared_ptr<host_chat_turn::coding_dispatch::HostTurnDispatch> bus)
      : bus_(std::move(bus)) {}
  void bind_chat_window(std::string_view chat_id, std::string_view window_label) override {
    bus_->bind_chat_window(chat_id, window_label);
  }

 private:
  std::shared_ptr<host_chat_turn::coding_dispatch::HostTurnDispatch> bus_;
};

}  // namespace app
