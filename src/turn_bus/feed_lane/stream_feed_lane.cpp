#include "turn_bus/feed_lane/stream_feed_lane.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/runtime/spawn.hpp"

namespace turn_bus::feed_lane {

namespace {

using platform::Json;
using Clock = std::chrono::steady_clock;

class RealPacer final : public LanePacer {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  bool pause(Clock::duration period, const platform::runtime::CancellationToken* cancel) override {
    if (cancel != nullptr) return !cancel->wait_for(period);
    std::this_thread::sleep_for(period);
    return true;
  }
};

}  // namespace

LanePacer& real_pacer() {
  static RealPacer pacer;
  return pacer;
}

// ---- LaneEngine -----------------------------------------------------------

LaneEngine::LaneEngine(std::shared_ptr<const ToolCardPainter> painter, FeedEmit emit,
                       platform::runtime::CancellationToken cancel, LanePacer& pacer,
                       const std::optional<std::string>& seed)
    : heads_(nullptr),
      paints_(std::move(painter)),
      emit_(std::move(emit)),
      cancel_(std::move(cancel)),
      pacer_(pacer),
      last_tick_(pacer.now()) {
  if (seed) heads_.seed_reasoning(*seed);
}

bool LaneEngine::push(Json message) {
  std::lock_guard lock(mutex_);
  return heads_.apply(std::move(message));
}

bool LaneEngine::push_tool_piece(const ToolCallPiece& piece) {
  std::lock_guard lock(mutex_);
  return heads_.apply_tool_piece(piece);
}

void LaneEngine::on_wake() {
  if (cancel_.is_cancelled()) return;
  take_and_emit([](StreamHeads& heads) { return heads.take_pass(StreamHeads::Take::progressive); });
}

void LaneEngine::on_tick() {
  if (cancel_.is_cancelled()) return;
  take_and_emit([this](StreamHeads& heads) {
    if (!heads.wants_tick()) return TakenPass{};
    const auto now = pacer_.now();
    const auto elapsed = now > last_tick_ ? now - last_tick_ : Clock::duration::zero();
    last_tick_ = now;
    heads.advance_reveal(elapsed);
    return heads.take_pass(StreamHeads::Take::progressive);
  });
}

void LaneEngine::flush_now() {
  take_and_emit([](StreamHeads& heads) { return heads.take_pass(StreamHeads::Take::flush); });
}

std::size_t LaneEngine::passes_left(Clock::time_point deadline) const {
  const auto now = pacer_.now();
  if (now >= deadline) return 1;
  // Measured on the clock, not counted: emitting a pass takes time too.
  return std::max<std::size_t>(1, static_cast<std::size_t>((deadline - now) / TICK_PERIOD));
}

void LaneEngine::finish(const std::vector<Json>& extra_last) {
  // A stopped turn stops typing at once: the backlog is not revealed, not
  // even in one last flush (a long answer could hold minutes of it). The
  // text itself is kept by the turn, not by the lane.
  if (cancel_.is_cancelled()) return;
  // The reply is over and the turn seals (or runs its tools) only once the
  // lane has acknowledged, so the rest is shown in this one pass: typing it
  // out would hold every turn's end for up to a second after the model's
  // last byte. A stop while the pass goes out (megabytes of a flooding
  // answer) ends it there, and the turn's seal does not wait for the rest.
  constexpr bool until_stopped = true;
  take_and_emit(
      [&](StreamHeads& heads) {
        for (const auto& last : extra_last) heads.apply(last);
        heads.reasoning().ingest_closed = true;
        heads.assistant().ingest_closed = true;
        return heads.take_pass(StreamHeads::Take::cards);
      },
      until_stopped);
  take_and_emit([](StreamHeads& heads) { return heads.take_pass(StreamHeads::Take::flush); }, until_stopped);
}

void LaneEngine::finish_at_speech_pace(std::optional<Json> last) {
  const auto deadline = pacer_.now() + FINISH_REVEAL_WITHIN;
  take_and_emit([&](StreamHeads& heads) {
    if (last) heads.apply(std::move(*last));
    heads.assistant().ingest_closed = true;
    return heads.take_pass(StreamHeads::Take::cards);
  });
  while (!cancel_.is_cancelled()) {
    bool remain = false;
    take_and_emit([&](StreamHeads& heads) {
      ChatterReveal& answer = heads.assistant();
      if (!answer.has_unrevealed()) return TakenPass{};
      answer.reveal_more(std::max(SPEECH_PACE_CHARS, answer.share_within(passes_left(deadline))));
      auto pass = heads.take_pass(StreamHeads::Take::progressive);
      remain = answer.has_unrevealed();
      return pass;
    });
    if (!remain || !pacer_.pause(TICK_PERIOD, &cancel_)) break;
  }
  // Flushed also when cancelled, so the window never keeps a half-shown answer.
  flush_now();
}

// ---- StreamFeedLane -------------------------------------------------------

struct StreamFeedLane::Shared {
  std::shared_ptr<LaneEngine> engine;
  platform::runtime::Channel<Message> channel;
  platform::runtime::Notify wake;
  // Last, so destroyed first: the lane's task ends and is waited for while
  // what it uses (the pacer its starter lent it among them) is still there.
  platform::runtime::TaskScope task{"a feed lane"};

  // The last handle gone ends the task at its next wake-up, without a flush.
  ~Shared() {
    channel.close();
    wake.notify_one();
  }
};

StreamFeedLane StreamFeedLane::start(app_shell::AppHandle app, std::shared_ptr<HostTurnDispatch> bus,
                                     std::shared_ptr<const ToolCardPainter> painter,
                                     platform::runtime::CancellationToken cancel,
                                     const std::optional<std::string>& seed, LanePacer& pacer) {
  FeedEmit emit = [app = std::move(app), bus = std::move(bus)](const Json& item) {
    if (bus) bus->emit_feed_push(app, item);
  };
  return start_with(std::move(emit), std::move(painter), std::move(cancel), seed, pacer);
}

StreamFeedLane StreamFeedLane::start_with(FeedEmit emit, std::shared_ptr<const ToolCardPainter> painter,
                                          platform::runtime::CancellationToken cancel,
                                          const std::optional<std::string>& seed, LanePacer& pacer) {
  auto shared = std::make_shared<Shared>();
  shared->engine = std::make_shared<LaneEngine>(std::move(painter), std::move(emit), std::move(cancel), pacer, seed);
  auto spawned = shared->task.spawn("feed-lane", [engine = shared->engine, channel = shared->channel,
                                               wake = shared->wake, &pacer]() mutable {
    run(std::move(engine), std::move(channel), std::move(wake), pacer);
  });
  // Without a task nothing is emitted and finishing returns at once.
  if (!spawned) shared->channel.close();
  return StreamFeedLane(std::move(shared));
}

void StreamFeedLane::push(Json message) const {
  if (!shared_) return;
  if (shared_->engine->push(std::move(message))) shared_->wake.notify_one();
}

void StreamFeedLane::push_tool_piece(const ToolCallPiece& piece) const {
  if (!shared_) return;
  if (shared_->engine->push_tool_piece(piece)) shared_->wake.notify_one();
}

void StreamFeedLane::send_and_wait(Message message, platform::runtime::OneShot<bool> ack) {
  if (!shared_) return;
  if (shared_->channel.send(std::move(message))) {
    shared_->wake.notify_one();
    (void)ack.wait();
  }
  shared_.reset();
}

void StreamFeedLane::finish() && {
  auto [sender, receiver] = platform::runtime::make_one_shot<bool>();
  send_and_wait(Finish{std::move(sender)}, std::move(receiver));
}

void StreamFeedLane::finish_at_speech_pace(std::optional<Json> last) && {
  auto [sender, receiver] = platform::runtime::make_one_shot<bool>();
  send_and_wait(FinishAtSpeechPace{std::move(last), std::move(sender)}, std::move(receiver));
}

void StreamFeedLane::run(std::shared_ptr<LaneEngine> engine, platform::runtime::Channel<Message> channel,
                         platform::runtime::Notify wake, LanePacer& pacer) {
  auto next_tick = pacer.now();  // the first tick completes at once
  for (;;) {
    if (auto message = channel.try_recv()) {
      std::vector<platform::runtime::OneShotSender<bool>> acks;
      std::vector<Json> extra_last;
      const bool plain = std::holds_alternative<Finish>(*message);
      std::optional<Json> own_last;
      if (plain) {
        acks.push_back(std::move(std::get<Finish>(*message).ack));
      } else {
        auto& speech = std::get<FinishAtSpeechPace>(*message);
        own_last = std::move(speech.last);
        acks.push_back(std::move(speech.ack));
      }
      // Finishes queued behind this one are answered by it.
      while (auto further = channel.try_recv()) {
        if (auto* finish = std::get_if<Finish>(&*further)) {
          acks.push_back(std::move(finish->ack));
        } else {
          auto& speech = std::get<FinishAtSpeechPace>(*further);
          if (plain && speech.last) extra_last.push_back(std::move(*speech.last));
          acks.push_back(std::move(speech.ack));
        }
      }
      if (plain) {
        engine->finish(extra_last);
      } else {
        engine->finish_at_speech_pace(std::move(own_last));
      }
      for (auto& ack : acks) (void)ack.send(true);
      continue;
    }
    if (channel.is_closed()) return;
    const auto now = pacer.now();
    if (now >= next_tick) {
      engine->on_tick();
      next_tick += TICK_PERIOD;
      if (next_tick <= now) next_tick = now + TICK_PERIOD;  // missed ticks are skipped, not bunched
      continue;
    }
    if (wake.wait_for(next_tick - now)) engine->on_wake();
  }
}

}  // namespace turn_bus::feed_lane
