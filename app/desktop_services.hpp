#pragma once

// The program's application state and the services that the libraries ask
// for through their small interfaces, bound here to the subsystems that
// implement them. Free of GTK, so that a test builds the same state the
// program runs on.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_shell/managed_state.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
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

// The chat lane registry for services registered with the command table,
// which is built before the application state exists: lookups answer "no
// binding" until the registry is attached.
class LaneBindingsSlot final : public workspace_files::paths::LaneBindingLookup {
 public:
  void attach(std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes);
  std::optional<workspace_files::paths::ChatBinding> binding(std::string_view chat_id) const override;
  std::optional<std::string> desk_chat_id(std::string_view window_label) const override;

 private:
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> current() const;
  mutable std::mutex mutex_;
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes_;
};

// The process's one slot.
std::shared_ptr<LaneBindingsSlot> lane_bindings_slot();

// Attaches the lane registry to the slot, gives every window's file watcher
// the code index (so that changed files are re-indexed) and puts the code
// index's workspace tools in the state for the turn's CURRENT VERSIONS resync.
// In this header so that a test can wire a harness's state as the program does.
void attach_code_index_services(app_shell::ManagedState& state,
                                std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes);

// The tool dispatcher's routes for the turn loop, with the turn's side-call
// traces for the tools that ask the model themselves, and what the loop's
// tool-round upkeep asks of the tool families.
// In this header so that a test can wire a harness's state as the program does.
void attach_dispatch_routes(app_shell::ManagedState& state);

// The application-wide state after the shell's own (app_shell's
// register_managed_state), in its fixed order; `folder_chooser` is the
// window shell's dialog. Gives back the chat lane host, which attaches to
// the application once its main window exists.
std::shared_ptr<chat_lanes::ChatLaneHost> manage_desktop_state(app_shell::ManagedState& state,
                                                               std::shared_ptr<desktop::FolderChooser> folder_chooser);

}  // namespace app
