#pragma once

// The application-wide facade over the chat-lane registry: folder bindings,
// live lanes with their cancellation tokens, the per-chat terminal directory
// and CURRENT VERSIONS deposit, and the window-view operations that span
// several tables. One host exists per process; any thread may call it.
//
// A turn uses it in this order: bind_chat_if_unbound, reclaim_chat_turn (run
// under the returned token), current_versions_deposit, and at the end
// set_current_versions_deposit and finish_turn with the returned turn_seq,
// and turn_stored once its last store is done.
// The live-lane operations take the chat id exactly as passed (no trimming),
// so a turn passes the identical id to all of them.
//
// A lane's token is cancelled while the live-lane lock is held, so a cancel
// callback registered on it must not call back into the host's live-lane
// operations (it would wait on that lock).
//
// A turn's lane may end before its last store is done (a Stop, a newer turn,
// the seal of a turn whose huge answer takes long to store). Until then the
// store is settling: wait_for_stored_turns waits for it. The settling stores'
// lock is taken under the live-lane lock, never the other way round.
//
// The application's state owns the host, so the host keeps only a weak way
// to the windows: it never keeps the application alive, and once the shell
// is gone the generating-changed event is skipped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_lanes/identity/lane_id.hpp"
#include "chat_lanes/registry/lane_snapshot.hpp"
#include "chat_lanes/registry/lane_supervisor.hpp"
#include "chat_lanes/registry/settling_stores.hpp"
#include "app_shell/app_handle.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "platform/time/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/wait_error.hpp"

namespace chat_lanes {

inline constexpr std::string_view GENERATING_CHANGED_EVENT = "virelo://chat-lane-generating-changed";

// The longest anything waits for a chat's settling stores before it goes on
// without them: beyond the history file's own wait for its lock, which a
// slow store may spend.
inline constexpr std::chrono::milliseconds STORED_TURNS_WAIT{10000};

// What a new turn on a chat's lane gets.
struct BeginTurnOutcome {
  std::string chat_id;                // exactly as passed
  std::optional<std::string> folder;  // the main folder at the reclaim, when bound
  platform::runtime::CancellationToken token;  // the live lane holds the same token
  std::uint64_t started_at_ms = 0;
  std::uint64_t turn_seq = 0;         // hand back to finish_turn
};

// Whether stop_turn found a running turn. A named result, since callers in
// other subsystems have read a bare boolean both ways round.
enum class StopTurnOutcome { stopped, nothing_running };

class ChatLaneHost {
 public:
  // Loads the bindings file; the app slot starts empty.
  static std::shared_ptr<ChatLaneHost> create(platform::time::Clock& clock = platform::time::system_clock());
  ChatLaneHost(std::shared_ptr<LaneSupervisor> supervisor, platform::time::Clock& clock);

  // Until this runs no generating-changed event is sent; everything else works.
  // The handle's shell is remembered weakly, replacing an earlier one.
  void attach_app(app_shell::AppHandle app);

  const std::shared_ptr<LaneSupervisor>& supervisor() const { return supervisor_; }

  // --- bindings ---------------------------------------------------------
  platform::Result<workspace_files::paths::ChatBinding> bind_chat(std::string_view chat_id, std::string_view folder);
  // The existing main folder, else the folder just bound, else none when no
  // folder was given.
  platform::Result<std::optional<std::string>> bind_chat_if_unbound(std::string_view chat_id,
                                                                    std::optional<std::string_view> folder);
  platform::Result<workspace_files::paths::ChatBinding> attach_folder(std::string_view chat_id, std::string_view folder,
                                                        bool writable);
  // Forgets the chat's binding, attached folders included, and persists when
  // there was one. Returns whether a binding was removed.
  platform::Result<bool> unbind_chat(std::string_view chat_id);
  // Chats whose main folder is equivalent to `folder` (attached folders are
  // not considered).
  std::vector<std::string> chats_bound_to_folder(std::string_view folder) const;

  // --- live lanes -------------------------------------------------------
  // Starts a new turn on the chat's lane; an earlier turn of the chat is
  // cancelled. The token is a child of `parent` when one is given.
  platform::Result<BeginTurnOutcome> reclaim_chat_turn(std::string_view chat_id,
                                                       std::optional<platform::runtime::CancellationToken> parent);
  // Starts a new turn on the chat's lane only when no turn runs on it: the
  // look and the claim are one step under the live-lane lock, so of messages
  // that arrive together one claims the chat and the rest wait. Waits up to
  // `timeout` for a running turn's lane to end; none when it still runs
  // then. Nothing running is cancelled.
  platform::Result<std::optional<BeginTurnOutcome>> claim_free_chat_turn(
      std::string_view chat_id, std::optional<platform::runtime::CancellationToken> parent,
      std::chrono::milliseconds timeout);
  // Ends the lane only while it still belongs to that turn; true when it did.
  bool finish_turn(std::string_view chat_id, std::uint64_t turn_seq);
  // Cancels and removes the chat's live lane, whichever turn owns it.
  StopTurnOutcome stop_turn(std::string_view chat_id);
  // The turn's last store is done, or it ends without one: what waits for
  // the chat's history goes on.
  void turn_stored(std::string_view chat_id, std::uint64_t turn_seq);
  // Until every turn of the chat older than `before_seq` whose lane has
  // ended has made its last store. TimedOut after `timeout`, Cancelled once
  // `token` is; the caller goes on either way. The chat id is trimmed.
  std::expected<void, platform::runtime::WaitError> wait_for_stored_turns(
      std::string_view chat_id, const platform::runtime::CancellationToken& token,
      std::uint64_t before_seq = registry::EVERY_TURN,
      std::chrono::milliseconds timeout = STORED_TURNS_WAIT) const;
  bool is_generating(const identity::LaneId& lane) const;
  // Until the chat has no live turn, or `timeout` passes: true when it has
  // none. A turn ends its lane a moment after its window has heard it end.
  bool wait_for_no_live_turn(std::string_view chat_id, std::chrono::milliseconds timeout) const;
  void emit_generating_changed();

  // --- per-chat memories ------------------------------------------------
  std::optional<std::filesystem::path> terminal_cwd(std::string_view chat_id) const;
  platform::Result<void> set_terminal_cwd(std::string_view chat_id, std::optional<std::filesystem::path> path);
  // Only ever a JSON object.
  std::optional<platform::Json> current_versions_deposit(std::string_view chat_id) const;
  // An object is stored; anything else, or nothing, clears the deposit.
  platform::Result<void> set_current_versions_deposit(std::string_view chat_id, std::optional<platform::Json> value);

  // --- window views -----------------------------------------------------
  platform::Result<void> focus_column(std::string_view window_label, std::string_view chat_id);
  platform::Result<std::vector<std::string>> unseat_column(std::string_view window_label, std::string_view chat_id);
  platform::Result<PromoteOutcome> open_desk_folder(std::string_view window_label, std::string_view desk_chat_id,
                                                    std::string_view folder);
  platform::Result<PromoteOutcome> promote_to_main(std::string_view window_label, std::string_view chat_id);
  LaneSnapshot snapshot_for_window(std::string_view window_label) const;
  // The chat a message typed into the window belongs to.
  std::string resolve_human_desk_thread(std::string_view window_label, std::string_view thread_id) const;
  std::optional<std::string> window_label_for_open_chat(std::string_view chat_id) const;

 private:
  // Binds under the binding lock; `persisted` says whether a new binding was
  // stored (and so must be written once the lock is released).
  platform::Result<workspace_files::paths::ChatBinding> bind_locked(const std::string& chat, const std::string& folder,
                                                      bool& stored);
  // Under the live-lane lock, as the lane `key` goes: a turn that has not
  // made its last store leaves it settling.
  void end_lane(const std::string& key, const registry::LiveLane& lane);

  std::shared_ptr<LaneSupervisor> supervisor_;
  // Empty until attach_app; expired once the application's shell is gone.
  std::shared_ptr<platform::runtime::Guarded<std::weak_ptr<app_shell::WindowShell>>> app_slot_;
  platform::time::Clock* clock_;
  registry::SettlingStores settling_;
  // Counts lanes ended, for wait_for_no_live_turn; never taken under the
  // live-lane lock's callers' other locks.
  mutable std::mutex ended_mutex_;
  mutable std::condition_variable lane_ended_;
  std::uint64_t lanes_ended_ = 0;
  // Serialises reading the generating list with sending it, so the last
  // event a window hears always matches the lanes after the last change.
  std::mutex emit_order_mutex_;
};

}  // namespace chat_lanes
