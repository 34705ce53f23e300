#pragma once

// The live feed lane of one wake: the producer pushes every streamed feed
// message from its stream callback; a task of the lane folds them into
// StreamHeads and releases them to the window through the turn bus on a
// 16 ms clock, text revealed at a pace that follows its backlog. At the end
// of the wake the producer finishes the lane, which shows the rest in one
// final flush and acknowledges. Once the lane's token is cancelled (the turn
// was stopped) its clock reveals nothing more and `finish` only acknowledges;
// a stop during that final flush ends it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/feed_lane/stream_heads.hpp"
#include "turn_bus/feed_lane/tool_card_painter.hpp"
#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/runtime/one_shot.hpp"

namespace turn_bus::feed_lane {

// Characters of answer text shown per tick when finishing at speech pace.
inline constexpr std::size_t SPEECH_PACE_CHARS = 6;

// A finish at speech pace shows the rest of the answer within this time,
// whatever its length: a short rest keeps its pace; a long one is shown in
// even shares over the time.
inline constexpr std::chrono::milliseconds FINISH_REVEAL_WITHIN{1000};

// Where the lane reads the time and waits; tests move a manual clock instead.
class LanePacer {
 public:
  virtual ~LanePacer() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Waits `period`; returns false early when `cancel` (if given) fires.
  virtual bool pause(std::chrono::steady_clock::duration period,
                     const platform::runtime::CancellationToken* cancel) = 0;
};

// The real clock.
LanePacer& real_pacer();

using FeedEmit = std::function<void(const platform::Json& item)>;

// The lane's passes over its heads, one call per event of the lane task.
// Holds the heads lock only while folding or taking a pass, never while
// painting cards or emitting: the producer folds under the same lock, and a
// stream of many or long tool calls must not wait for their cards.
class LaneEngine {
 public:
  LaneEngine(std::shared_ptr<const ToolCardPainter> painter, FeedEmit emit, platform::runtime::CancellationToken cancel,
             LanePacer& pacer, const std::optional<std::string>& seed);

  // Whether the task should wake for it (see StreamHeads::apply).
  bool push(platform::Json message);
  bool push_tool_piece(const ToolCallPiece& piece);
  // A push woke the task: control items, cards and passthrough leave now.
  void on_wake();
  // The clock ticked: text is revealed by the time since the last busy tick.
  void on_tick();
  // The two ends of a wake. `extra_last` are last messages of further
  // speech-pace finishes found queued behind a plain finish.
  void finish(const std::vector<platform::Json>& extra_last);
  void finish_at_speech_pace(std::optional<platform::Json> last);

  // For tests: inspect the heads under the lock.
  template <class F>
  auto with_heads(F fn) {
    std::lock_guard lock(mutex_);
    return fn(heads_);
  }

 private:
  // Takes a pass under the lock, then paints and emits it outside. With
  // `until_stopped` a stop that comes meanwhile ends the emitting: a long
  // answer goes out in many events, and a stopped turn shows no more.
  template <class F>
  void take_and_emit(F fn, bool until_stopped = false) {
    TakenPass pass;
    {
      std::lock_guard lock(mutex_);
      pass = fn(heads_);
    }
    paints_.compose_into(std::move(pass), [this, until_stopped](platform::Json&& message) {
      if (until_stopped && cancel_.is_cancelled()) return;
      emit_(message);
    });
  }
  void flush_now();
  // The passes a finish has left before `deadline`, this one included.
  std::size_t passes_left(std::chrono::steady_clock::time_point deadline) const;

  std::mutex mutex_;
  StreamHeads heads_;
  CardPaints paints_;  // the lane task's own: painted without the lock
  FeedEmit emit_;
  platform::runtime::CancellationToken cancel_;
  LanePacer& pacer_;
  std::chrono::steady_clock::time_point last_tick_;
};

class StreamFeedLane {
 public:
  // Starts the lane task. Every message the lane emits goes through the
  // bus's feed push to the window named by the message's own keys.
  static StreamFeedLane start(app_shell::AppHandle app, std::shared_ptr<HostTurnDispatch> bus,
                              std::shared_ptr<const ToolCardPainter> painter,
                              platform::runtime::CancellationToken cancel, const std::optional<std::string>& seed,
                              LanePacer& pacer = real_pacer());
  // The same lane emitting into `emit` (benchmarks and tests).
  static StreamFeedLane start_with(FeedEmit emit, std::shared_ptr<const ToolCardPainter> painter,
                                   platform::runtime::CancellationToken cancel, const std::optional<std::string>& seed,
                                   LanePacer& pacer = real_pacer());

  StreamFeedLane(const StreamFeedLane&) = default;
  StreamFeedLane& operator=(const StreamFeedLane&) = default;
  StreamFeedLane(StreamFeedLane&&) noexcept = default;
  StreamFeedLane& operator=(StreamFeedLane&&) noexcept = default;

  // Folds the message and wakes the task when it has something to send
  // before its next tick. Never blocks on the window.
  void push(platform::Json message) const;
  // The same for one increment of a tool call: the stream only appends its
  // text, the call's cards are built on the lane's side.
  void push_tool_piece(const ToolCallPiece& piece) const;
  // Flush the rest and return once the lane acknowledged; the handle is
  // spent afterwards. Returns at once when the task is gone.
  void finish() &&;
  void finish_at_speech_pace(std::optional<platform::Json> last) &&;

 private:
  struct Finish {
    platform::runtime::OneShotSender<bool> ack;
  };
  struct FinishAtSpeechPace {
    std::optional<platform::Json> last;
    platform::runtime::OneShotSender<bool> ack;
  };
  using Message = std::variant<Finish, FinishAtSpeechPace>;
  struct Shared;

  explicit StreamFeedLane(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static void run(std::shared_ptr<LaneEngine> engine, platform::runtime::Channel<Message> channel,
                  platform::runtime::Notify wake, LanePacer& pacer);
  void send_and_wait(Message message, platform::runtime::OneShot<bool> ack);

  std::shared_ptr<Shared> shared_;
};

}  // namespace turn_bus::feed_lane
