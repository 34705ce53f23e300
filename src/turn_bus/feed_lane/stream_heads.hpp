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
#include <string_view>
#include <vector>

#include "turn_bus/feed_lane/tool_card_painter.hpp"
#include "platform/json.hpp"

namespace turn_bus::feed_lane {

inline constexpr std::chrono::milliseconds TICK_PERIOD{16};

// Sets object[key] to its string value followed by `piece` when `piece` is a
// string (a missing or non-string value counts as ""); else to `piece`.
void append_text_field(platform::Json& object, const std::string& key, const platform::Json& piece);

// Counts the characters of a text that only grows at its end, scanning each
// byte once. Characters are counted as platform::text::count_chars counts
// them; only a character cut off by the end of the text (at most 3 bytes) is
// scanned again when more bytes arrive, since only it can change.
class GrowingCharCount {
 public:
  // The count of `text`, which is the text of the last call with bytes added
  // at its end (a shorter text starts the count over).
  std::size_t extend(std::string_view text);
  void clear() { *this = GrowingCharCount{}; }

  // Every character starting before this byte is whole and stays as counted
  // however the text grows; so does every character boundary up to here.
  std::size_t settled_bytes() const { return settled_bytes_; }

 private:
  std::size_t settled_bytes_ = 0;
  std::size_t settled_chars_ = 0;
  std::size_t size_ = 0;
  bool cut_tail_ = false;
};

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

  // A pushed piece costs its own size: the count carries on from the last
  // push, and the revealed end walks on from where it was last found.
  GrowingCharCount counter;
  struct RevealCursor {
    std::size_t chars = 0;
    std::size_t bytes = 0;
  };
  mutable RevealCursor reveal_cursor;

  // `text` starts over with `seed`, all of it already shown.
  void seed(std::string seed);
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
