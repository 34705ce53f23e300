/*
 * Collects streamed deltas into the round's full text and reasoning, and sends the chat window
 * only the bytes it does not have yet. The byte counts of what was sent decide between appending a
 * suffix and replacing the whole. Each round starts with begin_wake_stream_round, after which
 * on_wake_stream_delta routes every delta to its handler. Reasoning is also copied into the state
 * shared with the wake, and when it grows too long the round's child token is cancelled.
 */
#include "tavrin/wake/stream_feed.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "platform/json.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::wake {

namespace {

bool continues_character(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Characters of valid UTF-8 are its bytes that do not continue a sequence;
// the count stays exact when a character is split across deltas.
std::size_t stream_feed_scalar_count(std::string_view text) {
  std::size_t count = 0;
  // "é" is the bytes C3 A9 and counts as 1; split over two deltas it counts 1 for C3 and 0 for A9.
  for (unsigned char byte : text) {
    if (!continues_character(byte)) ++count;
  }
  return count;
}

void stream_feed_send(const WakeStreamState& state, platform::Json item) {
  // Without a backend or a thread id the item is dropped, yet the caller's counts and buffers move
  // on as usual.
  if (state.backend == nullptr || platform::text::is_blank(state.thread_id)) return;
  state.backend->tavrin_feed_push(state.job_id, state.thread_id, std::move(item));
}

}  // namespace

WakeStreamState begin_wake_stream_round(const backend::CodingBackend& backend, std::string job_id,
                                        std::string thread_id, std::string assistant_id, std::string model,
                                        std::shared_ptr<WakeStreamShared> shared,
                                        platform::runtime::CancellationToken child,
                                        const platform::time::Clock& clock) {
  WakeStreamState state;
  // Only the addresses of the backend and the clock are kept, so both must outlive the returned
  // state.
  state.backend = &backend;
  state.job_id = std::move(job_id);
  state.thread_id = std::move(thread_id);
  state.assistant_id = std::move(assistant_id);
  state.model = std::move(model);
  state.shared = std::move(shared);
  state.child = std::move(child);
  state.clock = &clock;
  state.last_push = clock.steady_now() - std::chrono::seconds(1);
  {
    std::lock_guard lock(state.shared->mutex);
    state.shared->reasoning_copy.clear();
  }
  state.shared->bailout_flag.store(false);
  return state;
}

UnsentSuffix unsent_suffix(std::string_view text, std::size_t sent) {
  // For "aé", 3 bytes long, sent 1 gives "é", sent 3 gives an empty suffix, and sent 2 falls
  // inside the "é" and so gives the whole text with replace set.
  const bool on_boundary =
      sent <= text.size() && (sent == text.size() || !continues_character(static_cast<unsigned char>(text[sent])));
  if (!on_boundary) return {std::string(text), true};
  return {std::string(text.substr(sent)), false};
}

void push_assistant_fragment(WakeStreamState& state, std::string_view text, std::string_view reasoning, bool forced) {
  UnsentSuffix text_part = unsent_suffix(text, state.sent_text);
  // The counts alone cannot show that earlier bytes changed, so the flag turns a plausible suffix
  // into a full replacement.
  if (state.text_diverged && !text_part.replace) text_part = {std::string(text), true};
  const UnsentSuffix reasoning_part = unsent_suffix(reasoning, state.sent_reasoning);
  if (!forced) {
    // An empty part with replace set must still go out, because it is what clears the window.
    if (text_part.text.empty() && reasoning_part.text.empty() && !text_part.replace && !reasoning_part.replace) {
      return;
    }
    // Returning before the counts are updated loses nothing: the next fragment also carries the
    // bytes held back here.
    if (state.clock->steady_now() - state.last_push < FEED_THROTTLE) return;
  }
  state.last_push = state.clock->steady_now();
  state.sent_text = text.size();
  state.sent_reasoning = reasoning.size();
  state.text_diverged = false;
  stream_feed_send(state, platform::Json{{"phase", "assistant"},
                                         {"assistantId", state.assistant_id},
                                         {"model", state.model},
                                         {"contentFragment", std::move(text_part.text)},
                                         {"contentReplace", text_part.replace},
                                         {"reasoningFragment", reasoning_part.text},
                                         {"reasoningReplace", reasoning_part.replace},
                                         {"streaming", true}});
}

namespace {

void stream_feed_reset(WakeStreamState& state) {
  state.text.clear();
  state.reasoning.clear();
  // Each attempt is measured against the bailout threshold from zero; the bailout flag is not
  // touched here, only when a round begins.
  state.reasoning_chars = 0;
  state.announced.clear();
  {
    std::lock_guard lock(state.shared->mutex);
    state.shared->reasoning_copy.clear();
  }
  // The sent counts stay: after earlier output the window gets empty
  // fragments with both replace flags set, which clears what it shows.
  push_assistant_fragment(state, "", "", true);
}

void stream_feed_speech(WakeStreamState& state, const llm::Speech& speech) {
  if (speech.replace) {
    // Only the part the window holds matters. With "hello" sent out of "hello world", the
    // replacement "hello there" still extends it and " there" can follow, while "help" sets the
    // flag. The flag is not cleared here, so it survives until a fragment has actually been
    // pushed.
    const std::size_t shown = std::min(state.sent_text, state.text.size());
    if (speech.text.compare(0, shown, state.text, 0, shown) != 0 || speech.text.size() < state.sent_text) {
      state.text_diverged = true;
    }
    state.text = speech.text;
  } else {
    state.text += speech.text;
  }
  if (state.text.empty()) return;
  push_assistant_fragment(state, state.text, state.reasoning, false);
}

void stream_feed_reasoning(WakeStreamState& state, const llm::Reasoning& reasoning) {
  state.reasoning += reasoning.text;
  state.reasoning_chars += stream_feed_scalar_count(reasoning.text);
  {
    // The wake reads this copy through reasoning(), so each append takes the same mutex.
    std::lock_guard lock(state.shared->mutex);
    state.shared->reasoning_copy += reasoning.text;
  }
  // The flag limits a round to one cut, and the count, raised by the wake, limits the whole wake:
  // cuts happen at counts 0 and 1 but not at 2.
  if (!state.shared->bailout_flag.load() && state.reasoning_chars >= REASONING_BAILOUT_CHARS &&
      state.shared->bailout_count.load() < MAX_BAILOUTS_PER_WAKE) {
    // Set before the cancel, so that whoever sees the stream end can already tell a bailout from a
    // cancelled job.
    state.shared->bailout_flag.store(true);
    state.child.cancel();
  }
  push_assistant_fragment(state, state.text, state.reasoning, false);
}

void stream_feed_tool_call(WakeStreamState& state, const llm::ToolCallDelta& call) {
  // Forced past the throttle so that speech and reasoning held back so far reach the window before
  // the tool's start item.
  push_assistant_fragment(state, state.text, state.reasoning, true);
  if (platform::text::is_blank(call.name)) return;
  std::string key = platform::text::is_blank(call.id) ? "pending:" + call.name : call.id;
  // A call's name can arrive in several deltas; insert reports a known key, so only the first one
  // is announced. A call without an id is keyed by its name.
  if (!state.announced.insert(key).second) return;
  stream_feed_send(state, platform::Json{{"phase", "tool_start"},
                                         {"assistantId", state.assistant_id},
                                         {"model", state.model},
                                         {"toolCallId", std::move(key)},
                                         {"toolName", call.name},
                                         {"arguments", platform::Json::object()}});
}

}  // namespace

void on_wake_stream_delta(WakeStreamState& state, const llm::ToolsStreamDelta& delta) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, llm::AttemptStart>) {
          stream_feed_reset(state);
        } else if constexpr (std::is_same_v<T, llm::Speech>) {
          stream_feed_speech(state, value);
        } else if constexpr (std::is_same_v<T, llm::Reasoning>) {
          stream_feed_reasoning(state, value);
        } else {
          stream_feed_tool_call(state, value);
        }
      },
      delta);
}

}  // namespace tavrin::wake
