#pragma once

// The one registry of chat-lane state: bindings, window views, live lanes,
// the turn counter and two small per-chat memories. Each table has a mutex of
// its own and an operation holds one at a time; the one exception, listing
// the generating lanes, takes the live-lane lock before the binding lock, so
// no code may take the live-lane lock while it holds the binding lock.
// Persisting takes the table locks itself and must be called with none held.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat_lanes/desk/window_layout.hpp"
#include "chat_lanes/identity/lane_id.hpp"
#include "chat_lanes/registry/persist_file.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace chat_lanes {
class ChatLaneHost;
}

namespace chat_lanes::registry {

// One generating lane: the running turn's token and its sequence number.
struct LiveLane {
  platform::runtime::CancellationToken token;
  std::uint64_t turn_seq = 0;
  // The turn has made its last store; a lane that ends before then leaves
  // the store among the settling ones.
  bool stored = false;
};

// The lanes with a running turn, and which change of the live-lane table
// they reflect: `seq` grows with every turn that starts or ends, so a reader
// holding two lists keeps the one with the higher number.
struct GeneratingLanes {
  std::vector<identity::LaneId> lanes;
  std::uint64_t seq = 0;
};

class LaneSupervisor final : public workspace_files::paths::LaneBindingLookup {
 public:
  // Loads the bindings file. Never fails: any trouble leaves the persisted
  // tables empty. A file that exists but cannot be read as a bindings file is
  // moved aside before anything is written over it, so the user's bindings
  // are never lost to a parse error.
  static std::shared_ptr<LaneSupervisor> load();

  LaneSupervisor(const LaneSupervisor&) = delete;
  LaneSupervisor& operator=(const LaneSupervisor&) = delete;

  // Writes the four persisted tables. Reports nothing; memory stays as it is
  // when the write fails and the next persist tries again. Writes are
  // serialised and each snapshots the tables after the previous one was
  // written, so an older snapshot never lands over a newer one.
  void persist_now();

  // --- bindings ---------------------------------------------------------
  // A copy of the chat's binding; none for a blank id, an unbound chat or a
  // poisoned lock.
  std::optional<workspace_files::paths::ChatBinding> binding(std::string_view chat_id) const override;
  // Copies of every binding, in table order; empty when the lock is poisoned.
  std::vector<workspace_files::paths::ChatBinding> all_bindings() const;
  // Removes an attached folder (byte-equal texts only) and persists.
  platform::Result<workspace_files::paths::ChatBinding> detach_folder(std::string_view chat_id,
                                                                      std::string_view folder);

  // --- live lanes -------------------------------------------------------
  // The lanes with a running turn, in table order; empty when either lock is
  // poisoned.
  std::vector<identity::LaneId> generating_lane_ids() const;
  // The same list with the change it reflects, both read under one lock.
  GeneratingLanes generating_lanes() const;

  // --- window views: queries (a poisoned table reads as empty) ----------
  std::optional<std::string> desk_chat_id(std::string_view window_label) const override;
  desk::WindowLayout window_layout(std::string_view window_label) const;
  // Empty unless the window is in split view.
  std::vector<std::string> columns(std::string_view window_label) const;
  std::optional<std::string> focused_column(std::string_view window_label) const;
  std::vector<std::string> seated_side_chats(std::string_view window_label) const;
  std::vector<std::string> window_labels_with_open_lanes() const;

  // --- window views: table writers (labels taken exactly as passed) -----
  platform::Result<void> focus_chat(std::string_view window_label, std::string_view chat_id);
  platform::Result<void> write_layout(std::string_view window_label, desk::WindowLayout layout);
  platform::Result<void> write_columns(std::string_view window_label, const std::vector<std::string>& chat_ids);

  // --- window views: operations ----------------------------------------
  platform::Result<std::optional<std::string>> set_desk_chat(std::string_view window_label,
                                                             std::optional<std::string_view> chat_id);
  platform::Result<void> seat_side_chat(std::string_view window_label, std::string_view chat_id);
  platform::Result<void> unseat_side_chat(std::string_view window_label, std::string_view chat_id);
  // Does not persist; its callers do.
  platform::Result<void> drop_from_columns(std::string_view window_label, std::string_view chat_id);
  platform::Result<std::vector<std::string>> add_column(std::string_view window_label, std::string_view chat_id);
  platform::Result<std::vector<std::string>> rotate_into_column(std::string_view window_label,
                                                                std::string_view chat_id);
  platform::Result<desk::WindowLayout> set_window_layout(std::string_view window_label, desk::WindowLayout layout);

 private:
  friend class chat_lanes::ChatLaneHost;

  LaneSupervisor();
  void load_persisted_lane_file();
  PersistedTables copy_persisted_tables();

  mutable platform::runtime::Guarded<std::map<std::string, workspace_files::paths::ChatBinding>> bindings_;
  mutable platform::runtime::Guarded<std::map<std::string, LiveLane>> live_;
  mutable platform::runtime::Guarded<std::map<std::string, std::string>> desks_;
  mutable platform::runtime::Guarded<std::map<std::string, std::set<std::string>>> seated_side_;
  mutable platform::runtime::Guarded<std::map<std::string, desk::WindowLayout>> layouts_;
  mutable platform::runtime::Guarded<std::map<std::string, std::vector<std::string>>> columns_;
  std::atomic<std::uint64_t> turn_counter_{0};
  // Changes of the live-lane table (a lane added or removed); written only
  // under its lock.
  std::uint64_t live_changes_ = 0;
  mutable platform::runtime::Guarded<std::map<std::string, platform::Json>> current_versions_;
  mutable platform::runtime::Guarded<std::map<std::string, std::filesystem::path>> terminal_cwds_;

  // Held for the whole of one persist, before any table lock.
  std::mutex persist_mutex_;
  // A file that failed to load and could not be moved aside yet: nothing is
  // written over it until it is out of the way.
  std::optional<std::filesystem::path> unsaved_bad_file_;
};

}  // namespace chat_lanes::registry

namespace chat_lanes {
using registry::LaneSupervisor;
}
