/*
 * Binds chats to folders and tracks the one turn each chat may have running, with the shared maps
 * held by the supervisor behind their own locks. A turn enters the live map through
 * claim_free_chat_turn, which waits for a free lane, or reclaim_chat_turn, which pushes the
 * earlier turn out. It leaves through finish_turn, stop_turn or a reclaim, all by way of end_lane,
 * which wakes waiters and notes a turn not yet stored. Each change to the live map is followed,
 * once its lock is released, by emit_generating_changed.
 */
#include "chat_lanes/chat_lane_host.hpp"

#include <utility>

#include "chat_lanes/lane_texts.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "platform/text/text.hpp"

namespace chat_lanes {

namespace {

// A host owned by the application's state must not own the application
// back, so it keeps only a weak view of the window shell.
std::weak_ptr<app_shell::WindowShell> weak_shell_of(const app_shell::AppHandle& app) { return app.weak_shell(); }

}  // namespace

using workspace_files::paths::BoundFolder;
using workspace_files::paths::ChatBinding;
using registry::normalize_chat_id;
using registry::normalize_folder;

std::shared_ptr<ChatLaneHost> ChatLaneHost::create(platform::time::Clock& clock) {
  return std::make_shared<ChatLaneHost>(LaneSupervisor::load(), clock);
}

// The shell slot starts empty, so changes are not sent to a window until attach_app fills it. The
// clock is kept as a plain pointer and must outlive the host.
ChatLaneHost::ChatLaneHost(std::shared_ptr<LaneSupervisor> supervisor, platform::time::Clock& clock)
    : supervisor_(std::move(supervisor)),
      app_slot_(std::make_shared<platform::runtime::Guarded<std::weak_ptr<app_shell::WindowShell>>>()),
      clock_(&clock) {}

void ChatLaneHost::attach_app(app_shell::AppHandle app) {
  auto shell = weak_shell_of(app);
  auto slot = app_slot_->lock();
  if (!slot) return;
  **slot = std::move(shell);
}

// Takes the bindings lock itself and releases it on return, so `folder` must already be normalized
// and the caller can save outside the lock. `stored` is true only when a new binding was written,
// which spares a save when the chat was bound already.
platform::Result<ChatBinding> ChatLaneHost::bind_locked(const std::string& chat, const std::string& folder,
                                                        bool& stored) {
  stored = false;
  auto guard = supervisor_->bindings_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  auto found = (*guard)->find(chat);
  if (found != (*guard)->end()) {
    const std::string& existing = found->second.main.folder;
    // Binding the same folder again succeeds and returns the existing record with its attached
    // folders. A different folder is refused, so a chat changes its main folder only after
    // unbind_chat.
    if (existing == folder || workspace_files::paths::folders_equivalent(existing, folder)) {
      return found->second;
    }
    return platform::fail(texts::already_bound(chat, existing, folder));
  }
  ChatBinding binding{chat, BoundFolder{folder, true}, {}};
  (**guard)[chat] = binding;
  stored = true;
  return binding;
}

// Removes the whole record, attached folders included, and returns false when the chat had none.
// The chat's terminal folder and versions deposit are kept in other maps and stay.
platform::Result<bool> ChatLaneHost::unbind_chat(std::string_view chat_id) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  bool removed = false;
  {
    auto guard = supervisor_->bindings_.lock();
    if (!guard) return platform::fail(std::move(guard.error()));
    removed = (*guard)->erase(*chat) > 0;
  }
  // Saved only if something was erased, and after the inner scope has released the bindings lock.
  if (removed) supervisor_->persist_now();
  return removed;
}

platform::Result<ChatBinding> ChatLaneHost::bind_chat(std::string_view chat_id, std::string_view folder) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto wanted = normalize_folder(folder);
  if (!wanted) return platform::fail(std::move(wanted.error()));
  bool stored = false;
  auto binding = bind_locked(*chat, *wanted, stored);
  if (stored) supervisor_->persist_now();
  return binding;
}

// An existing main folder wins and `folder` is then ignored. With no binding and no usable folder
// the call still succeeds, with an empty optional.
platform::Result<std::optional<std::string>> ChatLaneHost::bind_chat_if_unbound(
    std::string_view chat_id, std::optional<std::string_view> folder) {
  if (auto existing = supervisor_->binding(chat_id); existing && !platform::text::is_blank(existing->main.folder)) {
    return std::optional<std::string>(existing->main.folder);
  }
  if (!folder || platform::text::is_blank(*folder)) return std::optional<std::string>();
  // Another caller may bind the chat after the lookup above. bind_chat checks again under the
  // lock, so a different folder bound meanwhile comes back as an error and is not overwritten.
  auto bound = bind_chat(chat_id, *folder);
  if (!bound) return platform::fail(std::move(bound.error()));
  return std::optional<std::string>(bound->main.folder);
}

platform::Result<ChatBinding> ChatLaneHost::attach_folder(std::string_view chat_id, std::string_view folder,
                                                          bool writable) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto wanted = normalize_folder(folder);
  if (!wanted) return platform::fail(std::move(wanted.error()));
  ChatBinding updated;
  {
    auto guard = supervisor_->bindings_.lock();
    if (!guard) return platform::fail(std::move(guard.error()));
    auto found = (*guard)->find(*chat);
    if (found == (*guard)->end()) return platform::fail(texts::no_main_bind_for_attach(*chat));
    ChatBinding& binding = found->second;
    // The main folder is never listed as attached as well; asking for it changes nothing, whatever
    // `writable` says, and saves nothing.
    if (binding.main.folder == *wanted) return binding;
    bool updated_flag = false;
    // Attaching a folder a second time only updates its write flag, so the list holds no duplicate
    // of it.
    for (BoundFolder& entry : binding.attached) {
      if (entry.folder == *wanted) {
        entry.is_writable = writable;
        updated_flag = true;
        break;
      }
    }
    if (!updated_flag) binding.attached.push_back(BoundFolder{*wanted, writable});
    // Copied while the lock is held, because `binding` refers into the map and another thread may
    // change or erase it afterwards.
    updated = binding;
  }
  supervisor_->persist_now();
  return updated;
}

// Matches main folders only; a chat that merely has the folder attached is not listed. A failed
// lock gives an empty list.
std::vector<std::string> ChatLaneHost::chats_bound_to_folder(std::string_view folder) const {
  std::vector<std::string> chats;
  auto guard = supervisor_->bindings_.lock();
  if (!guard) return chats;
  for (const auto& [key, binding] : **guard) {
    if (workspace_files::paths::folders_equivalent(binding.main.folder, std::string(folder))) {
      chats.push_back(binding.chat_id);
    }
  }
  return chats;
}

// Starts a turn only when the chat has none, waiting up to `timeout` for the running one to end.
// Running out of time is a success with an empty optional; an error means the live-lane lock
// failed. The lane is looked at once before any waiting, so a free chat is claimed even with a
// zero timeout.
platform::Result<std::optional<BeginTurnOutcome>> ChatLaneHost::claim_free_chat_turn(
    std::string_view chat_id, std::optional<platform::runtime::CancellationToken> parent,
    std::chrono::milliseconds timeout) {
  std::optional<std::string> folder;
  if (auto binding = supervisor_->binding(chat_id); binding && !platform::text::is_blank(binding->main.folder)) {
    folder = binding->main.folder;
  }
  const std::string key = identity::LaneId::chat(chat_id).lane_key();
  // One deadline covers all rounds of the loop, so repeated wakeups do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  BeginTurnOutcome outcome;
  std::unique_lock counted(ended_mutex_);
  while (true) {
    // The count is read before the lane is checked. If the turn ends between that check and the
    // wait, lanes_ended_ already differs from `seen` and the wait returns at once; read after the
    // check, that ending would be missed.
    const std::uint64_t seen = lanes_ended_;
    // Released before the live-lane lock is taken: end_lane takes ended_mutex_ while its caller
    // holds the live-lane lock, so holding both here in the opposite order could deadlock.
    counted.unlock();
    {
      auto live = supervisor_->live_.lock();
      if (!live) return platform::fail(std::move(live.error()));
      // Check and insert happen under one lock, so of two callers waiting for the same chat only
      // one gets the lane and the other goes back to waiting.
      if (!(*live)->contains(key)) {
        std::int64_t now = clock_->now_ms();
        // A clock reading below zero is stored as 0, since a cast to unsigned would turn it into a
        // huge time.
        outcome.started_at_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
        outcome.turn_seq = supervisor_->turn_counter_.fetch_add(1) + 1;
        outcome.token = parent ? parent->child() : platform::runtime::CancellationToken();
        (**live)[key] = registry::LiveLane{outcome.token, outcome.turn_seq};
        ++supervisor_->live_changes_;
        break;
      }
    }
    counted.lock();
    // The count covers all chats, so the end of another chat's turn wakes this one too; the loop
    // then finds the lane still taken and waits again.
    if (!lane_ended_.wait_until(counted, deadline, [&] { return lanes_ended_ != seen; })) {
      return std::optional<BeginTurnOutcome>();
    }
  }
  outcome.chat_id = std::string(chat_id);
  outcome.folder = std::move(folder);
  emit_generating_changed();
  return std::optional<BeginTurnOutcome>(std::move(outcome));
}

// Starts a turn without waiting: a running one is cancelled and replaced. The replaced turn may
// still be unwinding when this returns, and its late finish_turn no longer matches the lane's
// number.
platform::Result<BeginTurnOutcome> ChatLaneHost::reclaim_chat_turn(
    std::string_view chat_id, std::optional<platform::runtime::CancellationToken> parent) {
  std::optional<std::string> folder;
  if (auto binding = supervisor_->binding(chat_id); binding && !platform::text::is_blank(binding->main.folder)) {
    folder = binding->main.folder;
  }
  const std::string key = identity::LaneId::chat(chat_id).lane_key();
  BeginTurnOutcome outcome;
  {
    auto live = supervisor_->live_.lock();
    if (!live) return platform::fail(std::move(live.error()));
    // Replaced and cancelled under one lock: once any later operation on the
    // lane gets the lock, the earlier turn is already told to stop.
    if (auto found = (*live)->find(key); found != (*live)->end()) {
      found->second.token.cancel();
      // Has to come before the erase, as end_lane reads the lane through a reference into the map.
      end_lane(key, found->second);
      (*live)->erase(found);
    }
    std::int64_t now = clock_->now_ms();
    outcome.started_at_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    outcome.turn_seq = supervisor_->turn_counter_.fetch_add(1) + 1;
    outcome.token = parent ? parent->child() : platform::runtime::CancellationToken();
    (**live)[key] = registry::LiveLane{outcome.token, outcome.turn_seq};
    // Counted once for removal and insertion together, since both happen under this lock and no
    // reader of the map sees the state between them.
    ++supervisor_->live_changes_;
  }
  outcome.chat_id = std::string(chat_id);
  outcome.folder = std::move(folder);
  emit_generating_changed();
  return outcome;
}

// Ends the lane only if it still belongs to the turn that asks. If turn 7 was replaced by turn 8,
// finish_turn with 7 returns false and leaves 8 running.
bool ChatLaneHost::finish_turn(std::string_view chat_id, std::uint64_t turn_seq) {
  const std::string key = identity::LaneId::chat(chat_id).lane_key();
  {
    auto live = supervisor_->live_.lock();
    if (!live) return false;
    auto found = (*live)->find(key);
    if (found == (*live)->end() || found->second.turn_seq != turn_seq) return false;
    end_lane(key, found->second);
    (*live)->erase(found);
    ++supervisor_->live_changes_;
  }
  emit_generating_changed();
  return true;
}

// Stops whichever turn is live, with no number to match. The lane is free as soon as this returns,
// though the cancelled turn's own code may still be running.
StopTurnOutcome ChatLaneHost::stop_turn(std::string_view chat_id) {
  const std::string key = identity::LaneId::chat(chat_id).lane_key();
  {
    auto live = supervisor_->live_.lock();
    if (!live) return StopTurnOutcome::nothing_running;
    auto found = (*live)->find(key);
    if (found == (*live)->end()) return StopTurnOutcome::nothing_running;
    found->second.token.cancel();
    end_lane(key, found->second);
    (*live)->erase(found);
    ++supervisor_->live_changes_;
  }
  emit_generating_changed();
  return StopTurnOutcome::stopped;
}

// Must be called with the live-lane lock held and before the lane is erased. A turn whose result
// is not stored yet goes into settling_, where it stays until turn_stored removes it, so
// wait_for_stored_turns can still wait for a turn that has left the live map.
void ChatLaneHost::end_lane(const std::string& key, const registry::LiveLane& lane) {
  if (!lane.stored) settling_.add(key, lane.turn_seq);
  {
    std::lock_guard counted(ended_mutex_);
    ++lanes_ended_;
  }
  // The lane is erased right after this, under the live-lane lock a waiter
  // takes before it looks again.
  lane_ended_.notify_all();
}

// Uses the same count-then-check loop as claim_free_chat_turn but claims nothing, so a new turn
// may start right after it returns true. False means the deadline passed.
bool ChatLaneHost::wait_for_no_live_turn(std::string_view chat_id, std::chrono::milliseconds timeout) const {
  const auto lane = identity::LaneId::chat(chat_id);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock counted(ended_mutex_);
  while (true) {
    const std::uint64_t seen = lanes_ended_;
    counted.unlock();
    if (!is_generating(lane)) return true;
    counted.lock();
    if (!lane_ended_.wait_until(counted, deadline, [&] { return lanes_ended_ != seen; })) return false;
  }
}

// Storing and ending can come in either order. If the turn is still live, the flag set here keeps
// end_lane from adding it to settling_; if it has ended, its entry is there already and is
// removed.
void ChatLaneHost::turn_stored(std::string_view chat_id, std::uint64_t turn_seq) {
  const std::string key = identity::LaneId::chat(chat_id).lane_key();
  // Held to the end of the function, so end_lane cannot run between the lookup and the removal.
  auto live = supervisor_->live_.lock();
  if (live) {
    if (auto found = (*live)->find(key); found != (*live)->end() && found->second.turn_seq == turn_seq) {
      found->second.stored = true;
      return;
    }
  }
  settling_.remove(key, turn_seq);
}

std::expected<void, platform::runtime::WaitError> ChatLaneHost::wait_for_stored_turns(
    std::string_view chat_id, const platform::runtime::CancellationToken& token, std::uint64_t before_seq,
    std::chrono::milliseconds timeout) const {
  const std::string key = identity::LaneId::chat(platform::text::trim(chat_id)).lane_key();
  return settling_.wait_for(key, before_seq, timeout, &token);
}

bool ChatLaneHost::is_generating(const identity::LaneId& lane) const {
  auto live = supervisor_->live_.lock();
  if (!live) return false;
  return (*live)->contains(lane.lane_key());
}

void ChatLaneHost::emit_generating_changed() {
  // Held from reading the lanes until the event is sent; otherwise a thread with an older list
  // could send it after a newer one.
  std::lock_guard in_order(emit_order_mutex_);
  std::shared_ptr<app_shell::WindowShell> shell;
  {
    auto slot = app_slot_->lock();
    if (!slot) return;
    // The shared pointer keeps the shell alive during the send, while the slot's own lock is
    // released first.
    shell = (*slot)->lock();
  }
  if (!shell) return;  // not attached yet, or the application is gone
  platform::Json generating = platform::Json::array();
  platform::Json chat_ids = platform::Json::array();
  const registry::GeneratingLanes lanes = supervisor_->generating_lanes();
  for (const identity::LaneId& lane : lanes.lanes) {
    generating.push_back(identity::to_json(lane));
    chat_ids.push_back(lane.chat_id);
  }
  platform::Json payload = platform::Json::object();
  payload["generating"] = std::move(generating);
  payload["chatIds"] = std::move(chat_ids);
  // A window holding a list read later (a lane snapshot) keeps that one.
  payload["generatingSeq"] = lanes.seq;
  // A window that cannot be reached misses this one; the next change resends
  // the whole list.
  (void)shell->emit(GENERATING_CHANGED_EVENT, payload);
}

std::optional<std::filesystem::path> ChatLaneHost::terminal_cwd(std::string_view chat_id) const {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return std::nullopt;
  auto guard = supervisor_->terminal_cwds_.lock();
  if (!guard) return std::nullopt;
  auto found = (*guard)->find(*chat);
  if (found == (*guard)->end()) return std::nullopt;
  return found->second;
}

// An empty `path` forgets the chat's folder, after which terminal_cwd returns nothing.
platform::Result<void> ChatLaneHost::set_terminal_cwd(std::string_view chat_id,
                                                      std::optional<std::filesystem::path> path) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto guard = supervisor_->terminal_cwds_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  if (path) {
    (**guard)[*chat] = std::move(*path);
  } else {
    (*guard)->erase(*chat);
  }
  return {};
}

std::optional<platform::Json> ChatLaneHost::current_versions_deposit(std::string_view chat_id) const {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return std::nullopt;
  auto guard = supervisor_->current_versions_.lock();
  if (!guard) return std::nullopt;
  auto found = (*guard)->find(*chat);
  if (found == (*guard)->end() || !found->second.is_object()) return std::nullopt;
  return found->second;
}

// Only a JSON object is kept. No value, or one of another kind such as an array or null, clears
// the earlier deposit.
platform::Result<void> ChatLaneHost::set_current_versions_deposit(std::string_view chat_id,
                                                                  std::optional<platform::Json> value) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto guard = supervisor_->current_versions_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  if (value && value->is_object()) {
    (**guard)[*chat] = std::move(*value);
  } else {
    (*guard)->erase(*chat);
  }
  return {};
}

}  // namespace chat_lanes
