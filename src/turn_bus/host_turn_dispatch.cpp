/*
 * Routes turn and job traffic to the window that owns it by looking up ids in the request body,
 * and mirrors most of it to the gateway. A request goes through dispatch, which finds the window,
 * waits for its front end, files a pending entry, emits the event and blocks on a one-shot
 * channel; reply, called from another thread, takes that entry out and wakes the waiter. Feed
 * items are numbered and kept before they are emitted, so a reloaded page can join what
 * live_feeds_for returns to the live stream. The tables are shared between threads, and no method
 * holds two of their locks at once, so the locks cannot deadlock among themselves.
 */
#include "turn_bus/host_turn_dispatch.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <thread>
#include <utility>

#include "turn_bus/bus_texts.hpp"
#include "turn_bus/gateway_link.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/text.hpp"

namespace turn_bus {

namespace {

using platform::Json;

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// The value of the first of `keys` that the object holds, whatever its type.
const Json* first_present(const Json& body, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const Json* found = platform::find_member(body, key)) return found;
  }
  return nullptr;
}

// The trimmed id under the first present key; a non-string or blank value
// counts as none, and later keys are then not consulted.
std::string first_id(const Json& body, std::initializer_list<std::string_view> keys) {
  // Presence decides, not usability: {"turnId": 5, "turn_id": "t1"} gives an empty id, because the
  // number under the first key ends the search.
  const Json* found = first_present(body, keys);
  if (found == nullptr || !found->is_string()) return {};
  return trimmed(found->get_ref<const std::string&>());
}

// The labels are a snapshot, so the window may close right after this returns true; callers still
// get the result of the emission itself.
bool window_exists(const app_shell::AppHandle& app, std::string_view label) {
  auto labels = app.shell().window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Only the target window is sent the event, so other windows never see a
// request they could not answer; the payload still names its window for the
// front end and the gateway mirror.
platform::Result<void> emit_to_window(const app_shell::AppHandle& app, std::string_view label,
                                      std::string_view event, const Json& payload) {
  if (!window_exists(app, label)) return platform::fail(window_not_available_text(label));
  return app.emit_to(label, event, payload);
}

// Without a registered gateway this does nothing, so callers need no check of their own.
void fan_out(const app_shell::AppHandle& app, std::string_view action, const Json& body) {
  if (auto gateway = gateway_link(app)) gateway->fanout_host_turn(action, body);
}

// A label already in the payload wins over the one passed in, and a payload that is not an object
// comes back unchanged, since a key cannot be added to it.
Json with_window_label(Json payload, std::string_view label) {
  if (payload.is_object() && !payload.contains("windowLabel")) payload["windowLabel"] = std::string(label);
  return payload;
}

// Turns the caller's milliseconds into the steady clock's duration without overflow. If that
// duration counts 64-bit nanoseconds, the limit is about 4.6e12 ms, some 146 years; anything from
// there up becomes the longest duration instead of wrapping to a negative one.
platform::runtime::SteadyDuration reply_timeout(std::uint64_t timeout_ms) {
  constexpr auto max_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::runtime::SteadyDuration::max()).count() / 2);
  if (timeout_ms >= max_ms) return platform::runtime::SteadyDuration::max();
  return std::chrono::milliseconds(timeout_ms);
}

}  // namespace

// The id is trimmed once and stored, so that release ends the same turn that was started here. A
// null bus gives a keep that does nothing.
LiveFeedKeep::LiveFeedKeep(std::shared_ptr<HostTurnDispatch> bus, std::string_view thread_id,
                           std::string_view turn_id)
    : bus_(std::move(bus)), turn_id_(trimmed(turn_id)) {
  if (bus_) bus_->start_live_feed(thread_id, turn_id_);
}

// The turn held so far is ended before the other one is taken over; otherwise its feed would stay
// on the bus with nobody left to end it. The self-assignment check keeps a keep from ending its
// own turn.
LiveFeedKeep& LiveFeedKeep::operator=(LiveFeedKeep&& other) noexcept {
  if (this != &other) {
    release();
    bus_ = std::move(other.bus_);
    turn_id_ = std::move(other.turn_id_);
  }
  return *this;
}

LiveFeedKeep::~LiveFeedKeep() { release(); }

// Emptying bus_ first makes a second call harmless. A moved-from keep has a null bus_ as well, so
// its destructor does not end the turn that its new holder keeps.
void LiveFeedKeep::release() {
  if (auto bus = std::exchange(bus_, nullptr)) bus->end_live_feed(turn_id_);
}

// The clock is held by reference and must outlive the bus.
HostTurnDispatch::HostTurnDispatch(BusTimings timings, const platform::time::Clock& clock)
    : timings_(timings), clock_(clock) {}

// Starting a turn that is already kept changes nothing: try_emplace leaves its items, window and
// chat id as they are. Keeps are not counted, so the first end_live_feed for the id drops the
// feed, however many keeps name it.
void HostTurnDispatch::start_live_feed(std::string_view thread_id, std::string_view turn_id) {
  auto turn = trimmed(turn_id);
  if (turn.empty()) return;
  auto guard = live_feeds_.lock();
  if (!guard) return;
  (*guard)->turns.try_emplace(std::move(turn), KeptTurn{trimmed(thread_id), {}, {}});
}

void HostTurnDispatch::end_live_feed(std::string_view turn_id) {
  auto turn = trimmed(turn_id);
  if (turn.empty()) return;
  if (auto guard = live_feeds_.lock()) (*guard)->turns.erase(turn);
}

// Changes the caller's item: the number is written into it before it is emitted, so the window
// receives the same feedSeq that the kept copy carries. Items of turns that are not kept pass
// through without a number and do not advance the counter.
void HostTurnDispatch::keep_fed(Json& item, const std::string& window_label) {
  auto turn = first_id(item, {"turnId", "turn_id"});
  if (turn.empty()) return;
  auto guard = live_feeds_.lock();
  if (!guard) return;
  auto found = (*guard)->turns.find(turn);
  if (found == (*guard)->turns.end()) return;
  // Numbered and kept under one lock: a page that reads the kept feed knows
  // exactly which live items it already holds.
  item["feedSeq"] = ++(*guard)->seq;
  found->second.window_label = window_label;
  found->second.feed.keep(item);
}

// Builds the snapshot a reloaded page starts from. If it reports feedSeq 7, the page already has
// the items numbered up to 7 and takes live items from 8 on. Turn order follows the hash table and
// carries no meaning.
Json HostTurnDispatch::live_feeds_for(std::string_view window_label) {
  const auto label = trimmed(window_label);
  Json turns = Json::array();
  std::uint64_t seq = 0;
  std::vector<KeptTurn> unplaced;  // kept before their first item
  std::vector<std::string> unplaced_ids;
  {
    auto guard = live_feeds_.lock();
    if (!guard) return Json{{"feedSeq", 0}, {"turns", std::move(turns)}};
    // Read under the same lock as the items; read later, it could count an item that the snapshot
    // lacks, and the page would then skip that item.
    seq = (*guard)->seq;
    for (const auto& [turn_id, kept] : (*guard)->turns) {
      // Such a turn has no window yet, and finding one needs the chat table's lock. It is set
      // aside and resolved after this lock is released.
      if (kept.window_label.empty()) {
        unplaced_ids.push_back(turn_id);
        unplaced.push_back(KeptTurn{kept.thread_id, {}, {}});
        continue;
      }
      if (kept.window_label != label) continue;
      turns.push_back(Json{{"threadId", kept.thread_id},
                           {"turnId", turn_id},
                           {"cut", kept.feed.cut()},
                           {"items", kept.feed.items()}});
    }
  }
  // A turn that has sent nothing yet goes to its chat's window.
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    if (window_for_chat(unplaced[i].thread_id) != label) continue;
    turns.push_back(Json{{"threadId", unplaced[i].thread_id},
                         {"turnId", unplaced_ids[i]},
                         {"cut", false},
                         {"items", Json::array()}});
  }
  return Json{{"feedSeq", seq}, {"turns", std::move(turns)}};
}

// A later binding for the same key replaces the earlier one, so a chat or job has one window at a
// time, while one window may own many.
void HostTurnDispatch::bind(platform::runtime::Guarded<Table>& table, std::string_view key, std::string_view value) {
  auto k = trimmed(key);
  auto v = trimmed(value);
  if (k.empty() || v.empty()) return;
  if (auto guard = table.lock()) (**guard)[std::move(k)] = std::move(v);
}

void HostTurnDispatch::unbind(platform::runtime::Guarded<Table>& table, std::string_view key) {
  auto k = trimmed(key);
  if (k.empty()) return;
  if (auto guard = table.lock()) (*guard)->erase(k);
}

std::optional<std::string> HostTurnDispatch::look_up(platform::runtime::Guarded<Table>& table, std::string_view key) {
  auto k = trimmed(key);
  if (k.empty()) return std::nullopt;
  auto guard = table.lock();
  if (!guard) return std::nullopt;
  auto found = (*guard)->find(k);
  if (found == (*guard)->end()) return std::nullopt;
  return found->second;
}

void HostTurnDispatch::bind_job_window(std::string_view job_id, std::string_view window_label) {
  bind(job_windows_, job_id, window_label);
}
void HostTurnDispatch::unbind_job_window(std::string_view job_id) { unbind(job_windows_, job_id); }
std::optional<std::string> HostTurnDispatch::window_for_job(std::string_view job_id) {
  return look_up(job_windows_, job_id);
}
void HostTurnDispatch::bind_chat_window(std::string_view chat_id, std::string_view window_label) {
  bind(chat_windows_, chat_id, window_label);
}
void HostTurnDispatch::unbind_chat_window(std::string_view chat_id) { unbind(chat_windows_, chat_id); }
std::optional<std::string> HostTurnDispatch::window_for_chat(std::string_view chat_id) {
  return look_up(chat_windows_, chat_id);
}

// A window is ready exactly while it has an entry in this table, so a blank root removes the entry
// instead of storing an empty string.
void HostTurnDispatch::set_window_ready(std::string_view window_label,
                                        std::optional<std::string_view> workspace_root) {
  auto label = trimmed(window_label);
  if (label.empty()) return;
  auto root = workspace_root ? trimmed(*workspace_root) : std::string();
  auto guard = ready_windows_.lock();
  if (!guard) return;
  if (root.empty()) {
    (*guard)->erase(label);
  } else {
    (**guard)[std::move(label)] = std::move(root);
  }
}

void HostTurnDispatch::set_window_ready_for_workspace(std::string_view window_label,
                                                      std::optional<std::string_view> workspace_root) {
  std::string_view root = NO_WORKSPACE_SENTINEL;
  if (workspace_root && !platform::text::is_blank(*workspace_root)) root = *workspace_root;
  set_window_ready(window_label, root);
}

bool HostTurnDispatch::window_has_worker(std::string_view window_label) {
  return look_up(ready_windows_, window_label).has_value();
}

// Tries each source in turn and falls through when one is blank or unbound. With chat "t1" unbound
// and job "j1" bound to "main", the result is "main"; with neither bound, the error names the
// chat, as the chat id is reported first.
platform::Result<std::string> HostTurnDispatch::resolve_target_window(const Json& body) {
  if (const Json* label = first_present(body, {"windowLabel", "window_label"});
      label != nullptr && label->is_string()) {
    auto trimmed_label = trimmed(label->get_ref<const std::string&>());
    if (!trimmed_label.empty()) return trimmed_label;
  }
  auto chat_id = first_id(body, {"threadId", "thread_id", "chatId", "chat_id"});
  if (!chat_id.empty()) {
    if (auto window = window_for_chat(chat_id)) return *window;
  }
  auto job_id = first_id(body, {"jobId", "job_id"});
  if (!job_id.empty()) {
    if (auto window = window_for_job(job_id)) return *window;
  }
  if (!chat_id.empty()) return platform::fail(no_window_for_chat_text(chat_id));
  if (!job_id.empty()) return platform::fail(no_window_for_job_text(job_id));
  return platform::fail(std::string(NO_OWNING_WINDOW_TEXT));
}

void HostTurnDispatch::emit_to_job(const app_shell::AppHandle& app, std::string_view job_id,
                                   std::string_view event, const Json& payload) {
  auto label = window_for_job(job_id);
  if (!label) return;
  (void)emit_to_window(app, *label, event, with_window_label(payload, *label));
}

void HostTurnDispatch::emit_feed_push(const app_shell::AppHandle& app, Json item) {
  auto label = resolve_target_window(item);
  if (!label) return;
  Json labelled = with_window_label(std::move(item), *label);
  // Must come before the emission, as it puts feedSeq into the item that the window and the
  // gateway are about to receive.
  keep_fed(labelled, *label);
  (void)emit_to_window(app, *label, FEED_EVENT, labelled);
  fan_out(app, FANOUT_FEED, labelled);
}

void HostTurnDispatch::notify(const app_shell::AppHandle& app, std::string_view action, Json body) {
  // The window has to be resolved while body is still intact, since body is moved into the payload
  // below. The window gets the whole payload, the gateway just the action and the inner body.
  auto label = resolve_target_window(body);
  if (!label) return;
  Json payload = Json::object();
  payload["action"] = std::string(action);
  payload["body"] = std::move(body);
  payload["windowLabel"] = *label;
  (void)emit_to_window(app, *label, NOTIFY_EVENT, payload);
  fan_out(app, action, payload["body"]);
}

// A chat bound to no window drops the kill for the gateway too. Once a window is found, a failed
// emission does not stop the mirroring.
void HostTurnDispatch::emit_chat_kill(const app_shell::AppHandle& app, std::string_view chat_id,
                                      std::optional<std::string_view> turn_id) {
  auto chat = trimmed(chat_id);
  if (chat.empty()) return;
  auto label = window_for_chat(chat);
  if (!label) return;
  Json payload{{"chatIds", Json::array({chat})}, {"threadIds", Json::array({chat})}};
  if (turn_id) {
    auto turn = trimmed(*turn_id);
    if (!turn.empty()) {
      payload["turnId"] = turn;
      payload["turn_id"] = turn;
    }
  }
  (void)emit_to_window(app, *label, KILL_EVENT, payload);
  fan_out(app, FANOUT_KILL, payload);
}

void HostTurnDispatch::emit_kill(const app_shell::AppHandle& app, const std::vector<std::string>& job_ids,
                                 const Json& targets) {
  Json payload{{"jobIds", job_ids}, {"targets", targets}};
  // A set, so a window that owns several of the jobs is told once. With j1 and j2 in window A and
  // j3 in B, there are two emissions, and both carry all three ids. A job without a window stays
  // in the list but adds no target.
  std::set<std::string> windows;
  for (const auto& job_id : job_ids) {
    if (auto label = window_for_job(job_id)) windows.insert(*label);
  }
  for (const auto& label : windows) (void)emit_to_window(app, label, KILL_EVENT, payload);
}

// Polls until the window has a ready entry. With the default timings that is a look about every 50
// ms for up to 20 s. With a token the pause itself can be interrupted, so a stop is noticed
// without waiting out the poll step.
platform::Result<void> HostTurnDispatch::wait_window_worker_ready(std::string_view label,
                                                                  const platform::runtime::CancellationToken* cancel) {
  const auto deadline = clock_.steady_now() + timings_.worker_wait;
  for (;;) {
    if (clock_.steady_now() >= deadline) return platform::fail(no_worker_ready_text(label));
    if (window_has_worker(label)) return {};
    if (cancel != nullptr) {
      if (cancel->wait_for(timings_.worker_poll)) return platform::fail(std::string(STOPPED_TEXT));
    } else {
      std::this_thread::sleep_for(timings_.worker_poll);
    }
  }
}

// The caller must hold the pending lock. No timer runs this: expired entries go when a dispatch, a
// reply or a query next touches the table. Entries without abandoned_at are never swept, however
// old they are.
void HostTurnDispatch::sweep_abandoned(PendingTable& pending) const {
  const auto now = clock_.steady_now();
  std::erase_if(pending, [&](const auto& entry) {
    const auto& abandoned_at = entry.second.abandoned_at;
    return abandoned_at && now - *abandoned_at >= timings_.abandoned_reply_grace;
  });
}

// The wait for a ready front end comes before timeout_ms starts to count, so a call can block for
// worker_wait plus timeout_ms. It must not run on the thread that has to deliver the reply.
platform::Result<Json> HostTurnDispatch::dispatch(const app_shell::AppHandle& app, std::string_view action,
                                                  const Json& body, std::uint64_t timeout_ms,
                                                  const platform::runtime::CancellationToken* cancel) {
  auto label = resolve_target_window(body);
  if (!label) return platform::fail(std::move(label.error()));
  VV_TRY(wait_window_worker_ready(*label, cancel));

  const std::string request_id = platform::ids::new_uuid_v4();
  // Shared with the pending entry, so open_requests_for can hand a reloaded page the very event
  // that was sent, with the same requestId.
  const auto payload = std::make_shared<const Json>(
      Json{{"requestId", request_id}, {"action", std::string(action)}, {"body", body}, {"windowLabel", *label}});
  auto [sender, receiver] = platform::runtime::make_one_shot<Json>();
  {
    // The entry is filed before anything is emitted, because an answer may arrive on another
    // thread at once and reply would refuse an id it cannot find.
    auto guard = pending_.lock();
    if (!guard) return platform::fail(std::string(PENDING_LOCK_POISONED_TEXT));
    sweep_abandoned(**guard);
    (*guard)->emplace(request_id, PendingReply{first_id(body, {"threadId", "thread_id", "chatId", "chat_id"}),
                                               first_id(body, {"turnId", "turn_id"}), *label,
                                               std::move(sender), std::nullopt, payload});
  }
  // Used where the request never reached its window; a leftover entry would be offered as open to
  // the page and, not being marked abandoned, would not be swept.
  auto forget = [&] {
    if (auto guard = pending_.lock()) (*guard)->erase(request_id);
  };

  if (!window_exists(app, *label)) {
    forget();
    return platform::fail(window_not_available_text(*label));
  }
  // The gateway hears of the request before the window can answer it, so a
  // quick answer's settle never reaches remote clients ahead of the request.
  fan_out(app, FANOUT_REQUEST, *payload);
  if (auto emitted = app.emit_to(*label, REQUEST_EVENT, *payload); !emitted) {
    forget();
    return platform::fail(emit_failed_text(emitted.error()));
  }

  auto answer = receiver.wait_for(reply_timeout(timeout_ms), cancel);
  if (answer) return std::move(*answer);
  switch (answer.error()) {
    case platform::runtime::WaitError::Closed:
      return platform::fail(std::string(REPLY_CHANNEL_CLOSED_TEXT));
    case platform::runtime::WaitError::Cancelled: {
      // Keep the request answerable for a while so a late answer still
      // settles the gate; the grace bounds how long it may linger.
      if (auto guard = pending_.lock()) {
        // The entry may already be gone if a reply took it just as the wait was cancelled; then
        // there is nothing left to mark.
        auto found = (*guard)->find(request_id);
        if (found != (*guard)->end()) found->second.abandoned_at = clock_.steady_now();
      }
      return platform::fail(std::string(STOPPED_TEXT));
    }
    case platform::runtime::WaitError::TimedOut:
      break;
  }
  // Unlike a cancelled request, a timed-out one is removed at once, so a later answer gets the "no
  // pending request" error and settles nothing.
  auto guard = pending_.lock();
  if (!guard) return platform::fail(std::string(PENDING_LOCK_POISONED_TEXT));
  (*guard)->erase(request_id);
  return platform::fail(timed_out_text(timeout_ms, action));
}

platform::Result<void> HostTurnDispatch::reply(const app_shell::AppHandle& app, const ReplyOrigin& origin,
                                               std::string_view request_id, Json value) {
  auto id = trimmed(request_id);
  if (id.empty()) return platform::fail(std::string(REQUEST_ID_REQUIRED_TEXT));
  PendingReply entry;
  {
    auto guard = pending_.lock();
    if (!guard) return platform::fail(std::string(PENDING_LOCK_POISONED_TEXT));
    // Sweeping before the look-up makes the grace exact: with the default five minutes, an answer
    // after six is refused even if nothing else has touched the table since.
    sweep_abandoned(**guard);
    auto found = (*guard)->find(id);
    // Another window's answer is refused as if the request did not exist, so
    // a window can neither answer nor probe requests it was never sent.
    if (found == (*guard)->end() ||
        (origin.window_label && trimmed(*origin.window_label) != found->second.window_label)) {
      return platform::fail(no_pending_request_text(id));
    }
    // Moving the entry out and erasing it under the lock lets just one answer win; a second reply
    // with the same id finds nothing. The value is sent after the lock is released, and the send
    // result is ignored because a cancelled waiter is no longer listening, yet the gate must still
    // settle.
    entry = std::move(found->second);
    (*guard)->erase(found);
  }
  (void)entry.sender.send(std::move(value));

  Json settled{{"requestId", id}, {"threadId", entry.thread_id}, {"turnId", entry.turn_id}};
  if (!entry.thread_id.empty()) {
    // The chat's window is looked up now, not taken from the entry, so the notice follows a chat
    // that was bound to another window in the meantime. The gateway is told even when the request
    // named no chat.
    if (auto label = window_for_chat(entry.thread_id)) {
      Json payload{{"action", std::string(GATE_SETTLED)}, {"body", settled}, {"windowLabel", *label}};
      (void)emit_to_window(app, *label, NOTIFY_EVENT, payload);
    }
  }
  fan_out(app, GATE_SETTLED, settled);
  return {};
}

std::vector<Json> HostTurnDispatch::open_requests_for(std::string_view window_label) {
  const auto label = trimmed(window_label);
  std::vector<Json> open;
  auto guard = pending_.lock();
  if (!guard) return open;
  sweep_abandoned(**guard);
  for (const auto& [id, entry] : **guard) {
    // An abandoned request is left out here although reply still accepts an answer to it: a
    // reloaded page should not ask about something nobody waits for.
    if (entry.window_label == label && !entry.abandoned_at && entry.event) open.push_back(*entry.event);
  }
  return open;
}

// Counts abandoned requests within their grace as well, so it can exceed what open_requests_for
// lists over all windows.
std::size_t HostTurnDispatch::pending_count() {
  auto guard = pending_.lock();
  if (!guard) return 0;
  sweep_abandoned(**guard);
  return (*guard)->size();
}

}  // namespace turn_bus
