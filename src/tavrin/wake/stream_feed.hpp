#pragma once

// The live side of one orchestrator model call: every streamed increment is
// shown in the coding chat's window as it arrives (text and reasoning as
// throttled "assistant" fragments, each tool call as soon as its name is
// known), and reasoning that grows past its threshold cuts the stream so
// that the wake can condense it and ask the model to act. Feed pushes never
// wait and never fail; nothing here ends a wake.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "llm/chat_wire.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/time/clock.hpp"
#include "tavrin/backend/coding_backend.hpp"

namespace tavrin::wake {

// Reasoning of one attempt, in Unicode scalar values, past which the stream
// is cut for a bailout.
inline constexpr std::size_t REASONING_BAILOUT_CHARS = 33000;
// Cuts per wake; later over-long reasoning streams to its end.
inline constexpr std::uint32_t MAX_BAILOUTS_PER_WAKE = 2;
// At most one unforced "assistant" fragment per this interval.
inline constexpr std::chrono::milliseconds FEED_THROTTLE{48};

// What the wake and the stream callback share for the whole wake: the wake
// reads the reasoning copy and the flag after the stream has ended and
// counts the bailouts.
struct WakeStreamShared {
  std::mutex mutex;
  std::string reasoning_copy;
  std::atomic<bool> bailout_flag{false};
  std::atomic<std::uint32_t> bailout_count{0};

  std::string reasoning() {
    std::lock_guard lock(mutex);
    return reasoning_copy;
  }
};

// One round's stream state, lent to the callback for the model call.
struct WakeStreamState {
  const backend::CodingBackend* backend = nullptr;
  std::string job_id;
  std::string thread_id;
  std::string assistant_id;
  std::string model;
  std::shared_ptr<WakeStreamShared> shared;
  // The round's child of the job's token; a bailout cuts only this one.
  platform::runtime::CancellationToken child;
  const platform::time::Clock* clock = &platform::time::system_clock();

  std::string text;
  std::string reasoning;
  std::size_t reasoning_chars = 0;
  std::size_t sent_text = 0;
  std::size_t sent_reasoning = 0;
  // A replacing text no longer began with what the window holds: the next
  // fragment must replace it whole even when the counts look like a prefix.
  bool text_diverged = false;
  std::chrono::steady_clock::time_point last_push{};
  std::set<std::string> announced;
};

// A fresh round: empty buffers, nothing sent, the last push one second back
// so that the first fragment goes out at once, the shared copy emptied and
// the flag cleared (the bailout count stays).
WakeStreamState begin_wake_stream_round(const backend::CodingBackend& backend, std::string job_id,
                                        std::string thread_id, std::string assistant_id, std::string model,
                                        std::shared_ptr<WakeStreamShared> shared,
                                        platform::runtime::CancellationToken child,
                                        const platform::time::Clock& clock);

struct UnsentSuffix {
  std::string text;
  // What the window holds is no longer a prefix of the text.
  bool replace = false;
};

// The part of `text` from byte `sent` on; the whole text with replace set
// when `sent` lies past its end or inside a character.
// In this header for its table of cases.
UnsentSuffix unsent_suffix(std::string_view text, std::size_t sent);

void push_assistant_fragment(WakeStreamState& state, std::string_view text, std::string_view reasoning, bool forced);

// The streaming callback; the wake also calls it with AttemptStart before
// every attempt to clear what the window shows.
void on_wake_stream_delta(WakeStreamState& state, const llm::ToolsStreamDelta& delta);

}  // namespace tavrin::wake
