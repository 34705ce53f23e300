#pragma once

// The neighbours' services that lib_sections asks for through its small
// interfaces, bound here to the subsystems that implement them.

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_files/paths/services.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "platform/result.hpp"

namespace app {

// The brain store's per-workspace data folder.
class BrainStoreDataFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override;
};

// The desk's route for a chat's turn traffic: the turn bus itself.
class TurnBusDeskLink final : public workspace_windows::desk::DeskTurnBus {
 public:
  explicit TurnBusDeskLink(std::shared_ptr<turn_bus::HostTurnDispatch> bus)
      : bus_(std::move(bus)) {}
  void bind_chat_window(std::string_view chat_id, std::string_view window_label) override {
    bus_->bind_chat_window(chat_id, window_label);
  }

 private:
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
};

}  // namespace app
