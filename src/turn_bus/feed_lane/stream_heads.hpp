#pragma once

// The folded state of a live feed lane: two text heads revealed at a pace
// that follows their backlog, tool calls coalesced by call id and painted as
// cards whose unchanged repaints are suppressed, and everything else passed
// through in order. Not thread-safe: the lane guards it with one lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "turn_bus/feed_lane/tool_card_painter.hpp"
#include "platform/json.hpp"

namespace turn_bus::feed_lane {

inline constexpr std::chrono::milliseconds TICK_PERIOD{16};

// Sets object[key] to its string value followed by `piece` when `piece` is a
// string (a missing or non-string value counts as ""); else to `piece`.
void append_text_field(platform::Json& object, const std::string& key, const platform::Json& piece);

// One revealed text head (reasoning or answer).
struct ChatterReveal {
  std::string text;
  std::optional<platform::Json> template_message;  // last ingested message without "content"
  std::size_t chars = 0;      // code points in `text`
  std::size_t revealed = 0;   // code points the window may show
  std::size_t emitted = 0;    // byte offset the window already holds
  bool reset = false;
  bool ingest_closed = false;
  bool last_closed = false;
  bool last_complete = false;

  void ingest(platform::Json message);
  bool needs_emit() const;
  bool is_dirty() const;
  std::optional<platform::Json> take_emit_body(bool final);

  std::size_t revealed_end() const;
  bool complete() const { return ingest_closed && revealed >= chars; }
  bool has_unrevealed() const { return template_message.has_value() && revealed < chars; }
  void reveal_more(std::size_t step);
};

struct CoalescedTools {
  std::vector<std::string> order;
  std::map<std::string, platform::Json> by_id;
  std::map<std::string, std::string> painted;  // card key -> identity last emitted
  bool dirty = false;
};

class StreamHeads {
 public:
  explicit StreamHeads(std::shared_ptr<const ToolCardPainter> painter) : painter_(std::move(painter)) {}

  // The window already shows `seed` as reasoning.
  void seed_reasoning(const std::string& seed);

  void apply(platform::Json message);
  bool wants_tick() const;
  void advance_reveal(std::chrono::steady_clock::duration elapsed);
  void advance_reveal_smooth(std::chrono::steady_clock::duration elapsed);
  std::vector<platform::Json> take_progressive() { return take(false); }
  std::vector<platform::Json> take_flush() { return take(true); }
  std::vector<platform::Json> take_tool_envelopes();

  ChatterReveal& reasoning() { return reasoning_; }
  ChatterReveal& assistant() { return assistant_; }
  const std::vector<std::string>& running_paint_ids() const { return running_paint_ids_; }

 private:
  std::vector<platform::Json> take(bool final);
  void advance(std::chrono::steady_clock::duration elapsed, double reasoning_factor, double assistant_factor);
  void fold_tool_delta(platform::Json message);
  void start_attempt(const platform::Json& message, bool continue_reasoning);

  std::shared_ptr<const ToolCardPainter> painter_;
  std::vector<std::string> running_paint_ids_;
  ChatterReveal reasoning_;
  ChatterReveal assistant_;
  CoalescedTools tools_;
  std::deque<platform::Json> passthrough_;
  std::optional<std::string> open_mutation_card_;
  std::optional<platform::Json> pending_attempt_start_;
  std::optional<platform::Json> pending_abandon_;
};

}  // namespace turn_bus::feed_lane
