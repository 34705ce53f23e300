#pragma once

// The turn bus: which window owns each chat and each Tavrin job, which
// windows have a front end ready to serve requests, and which requests still
// wait for their answer. All window-bound traffic of turns and jobs passes
// here: requests with a timed reply, notifies, feed items, kills and job
// events, each mirrored to the remote-control gateway when one is linked.
//
// Each table sits behind its own lock, held only for one insert, removal or
// look-up and never across a wait, an emission or the gateway.
//
// A page loaded while turns run (its web process ended and it came back)
// reads from here what it missed: each running turn's feed so far, and the
// requests still waiting for the window's answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/time/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/one_shot.hpp"
#include "turn_bus/live_feed/kept_feed.hpp"

namespace turn_bus {

struct BusTimings {
  // How long a request waits for its window's front end to announce itself.
  std::chrono::milliseconds worker_wait{20'000};
  std::chrono::milliseconds worker_poll{50};
  // How long a request whose waiter stopped waiting stays answerable, so a
  // late answer still settles the gate; after that it is dropped.
  std::chrono::milliseconds abandoned_reply_grace{std::chrono::minutes(5)};
};

// Who answers a request. A window may answer only the requests sent to it;
// the gateway answers for its paired remote client, which sees them all.
struct ReplyOrigin {
  std::optional<std::string> window_label;  // none: the paired gateway

  static ReplyOrigin window(std::string_view label) { return {std::string(label)}; }
  static ReplyOrigin paired_gateway() { return {}; }
};

class HostTurnDispatch;

// Keeps a running turn's feed on the bus while it is held: the turn holds it
// from its announcement and lets go at its end, however it ends. The turn's
// seal ends the kept feed first (end_live_feed), so that a page loaded after
// the seal reads the stored turn rather than a live one.
class LiveFeedKeep {
 public:
  LiveFeedKeep() = default;
  LiveFeedKeep(std::shared_ptr<HostTurnDispatch> bus, std::string_view thread_id, std::string_view turn_id);
  LiveFeedKeep(LiveFeedKeep&& other) noexcept = default;
  LiveFeedKeep& operator=(LiveFeedKeep&& other) noexcept;
  ~LiveFeedKeep();

 private:
  void release();

  std::shared_ptr<HostTurnDispatch> bus_;
  std::string turn_id_;
};

class HostTurnDispatch {
 public:
  explicit HostTurnDispatch(BusTimings timings = {},
                            const platform::time::Clock& clock = platform::time::system_clock());
  HostTurnDispatch(const HostTurnDispatch&) = delete;
  HostTurnDispatch& operator=(const HostTurnDispatch&) = delete;

  // Bindings and readiness. Ids, labels and roots are trimmed; a blank one is
  // ignored. A poisoned table turns writes into no-ops and look-ups into none.
  void bind_job_window(std::string_view job_id, std::string_view window_label);
  void unbind_job_window(std::string_view job_id);
  std::optional<std::string> window_for_job(std::string_view job_id);
  void bind_chat_window(std::string_view chat_id, std::string_view window_label);
  void unbind_chat_window(std::string_view chat_id);
  std::optional<std::string> window_for_chat(std::string_view chat_id);
  // A blank or absent root withdraws the window's readiness.
  void set_window_ready(std::string_view window_label, std::optional<std::string_view> workspace_root);
  // Always marks ready; a blank root is stored as NO_WORKSPACE_SENTINEL.
  void set_window_ready_for_workspace(std::string_view window_label,
                                      std::optional<std::string_view> workspace_root);
  bool window_has_worker(std::string_view window_label);
  // The label of the window that owns a request body: its own windowLabel,
  // else its chat's window, else its job's window.
  platform::Result<std::string> resolve_target_window(const platform::Json& body);

  // One-way traffic; an unresolvable or missing window drops the event.
  void emit_to_job(const app_shell::AppHandle& app, std::string_view job_id, std::string_view event,
                   const platform::Json& payload);
  // Taken by value: a caller done with a large event moves it in, and it is
  // not copied again on its way to the window.
  void emit_feed_push(const app_shell::AppHandle& app, platform::Json item);
  void notify(const app_shell::AppHandle& app, std::string_view action, platform::Json body);
  void emit_chat_kill(const app_shell::AppHandle& app, std::string_view chat_id,
                      std::optional<std::string_view> turn_id);
  void emit_kill(const app_shell::AppHandle& app, const std::vector<std::string>& job_ids,
                 const platform::Json& targets);

  // Sends a request to the window that owns `body` and blocks for its answer
  // up to `timeout_ms`. `cancel` stops the wait early ("stopped"); the
  // request then stays answerable for the abandoned-reply grace.
  platform::Result<platform::Json> dispatch(const app_shell::AppHandle& app, std::string_view action,
                                            const platform::Json& body, std::uint64_t timeout_ms,
                                            const platform::runtime::CancellationToken* cancel = nullptr);

  // Hands `value` to the waiting request and settles its gate.
  platform::Result<void> reply(const app_shell::AppHandle& app, const ReplyOrigin& origin,
                               std::string_view request_id, platform::Json value);

  // Requests still answerable (for tests and diagnostics).
  std::size_t pending_count();
  // The request events still waiting for `window_label`'s answer, as they
  // were sent; one whose waiter stopped waiting is not among them.
  std::vector<platform::Json> open_requests_for(std::string_view window_label);

  // The feed of a running turn is kept between these two (see LiveFeedKeep);
  // every feed item of a kept turn is stamped with "feedSeq", a number that
  // grows with each kept item of the bus.
  void start_live_feed(std::string_view thread_id, std::string_view turn_id);
  void end_live_feed(std::string_view turn_id);
  // What the turns that stream to `window_label` have streamed so far:
  // {"feedSeq": the last number stamped, "turns": [{"threadId", "turnId",
  // "cut", "items"}]}. Every kept item stamped up to "feedSeq" is in it and
  // none after: a page takes the live items numbered above it.
  platform::Json live_feeds_for(std::string_view window_label);

 private:
  struct PendingReply {
    std::string thread_id;
    std::string turn_id;
    std::string window_label;
    platform::runtime::OneShotSender<platform::Json> sender;
    std::optional<std::chrono::steady_clock::time_point> abandoned_at;
    // The request event as the window was sent it.
    std::shared_ptr<const platform::Json> event;
  };
  struct KeptTurn {
    std::string thread_id;
    std::string window_label;  // where its last item went
    live_feed::KeptFeed feed;
  };
  struct LiveFeeds {
    std::uint64_t seq = 0;
    std::unordered_map<std::string, KeptTurn> turns;
  };
  using Table = std::unordered_map<std::string, std::string>;
  using PendingTable = std::unordered_map<std::string, PendingReply>;

  static void bind(platform::runtime::Guarded<Table>& table, std::string_view key, std::string_view value);
  static void unbind(platform::runtime::Guarded<Table>& table, std::string_view key);
  static std::optional<std::string> look_up(platform::runtime::Guarded<Table>& table, std::string_view key);
  void sweep_abandoned(PendingTable& pending) const;
  // Stamps and keeps `item` when its turn's feed is kept.
  void keep_fed(platform::Json& item, const std::string& window_label);
  platform::Result<void> wait_window_worker_ready(std::string_view label,
                                                  const platform::runtime::CancellationToken* cancel);

  BusTimings timings_;
  const platform::time::Clock& clock_;
  platform::runtime::Guarded<Table> job_windows_;
  platform::runtime::Guarded<Table> chat_windows_;
  platform::runtime::Guarded<Table> ready_windows_;
  platform::runtime::Guarded<PendingTable> pending_;
  platform::runtime::Guarded<LiveFeeds> live_feeds_;
};

}  // namespace turn_bus
