#pragma once

// The folded state of a live feed lane: two text heads revealed at a pace
// that follows their backlog, tool calls coalesced by call id and painted as
// cards whose unchanged repaints are suppressed, and everything else passed
// through in order. Not thread-safe: the lane guards the folded state with
// the lock its producer pushes under, and paints outside it (a pass is taken
// under the lock, its cards are painted after), so that painting many or
// long calls never holds up the stream that feeds it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "turn_bus/feed_lane/tool_call_piece.hpp"
#include "turn_bus/feed_lane/tool_card_painter.hpp"
#include "platform/json.hpp"

namespace turn_bus::feed_lane {

inline constexpr std::chrono::milliseconds TICK_PERIOD{16};

// The paced reveal shows at most 1,400 characters a second, so text that
// comes faster (a quick model, or a whole answer at once) would leave the
// window ever further behind. While text streams, each head therefore shows
// at least the share of its backlog that would show all of it within this
// time: the window trails a fast stream by about a tenth of a second, and as
// the share shrinks with the backlog, even a megabyte is caught up within
// about a second. Short backlogs keep the paced reveal.
inline constexpr std::chrono::milliseconds BACKLOG_CATCH_UP{96};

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
  std::size_t backlog() const { return chars - std::min(revealed, chars); }
  // The characters to show now so that `passes` passes, this one included,
  // show all that is left.
  std::size_t share_within(std::size_t passes) const;
  void reveal_more(std::size_t step);
};

// A call's card is painted again while its arguments stream only once they
// grew by this fraction (1/N) of what its last paint read, or once a whole
// tick passed without more of them (the model went on to the next call, or
// the network is slow): each paint reads the whole text, so the reads of one
// call streamed at full speed add up to a few times its length however
// finely it arrives. The end of the wake paints every call as it ended.
inline constexpr std::size_t CARD_REPAINT_GROWTH_DIVISOR = 4;

// A reply of many calls streamed faster than the clock ticks would leave
// all of their cards to the tick after it, or to the end of the wake, while
// the stream reader sits idle. Once this many calls wait to be painted the
// lane is woken to paint them beside the stream; fewer wait for the tick.
inline constexpr std::size_t CARD_WAKE_BATCH = 64;

// The most text one window event carries. A longer body (the rest shown at
// once at the end of a wake, or a head shown again whole) goes as several
// events, each cut on a character: the first as it was, the others pieces
// the window appends, and only the last says the reveal is complete.
inline constexpr std::size_t WINDOW_EVENT_TEXT_BYTES = 256 * 1024;

// One streamed call: the envelope with all its argument text so far, as a
// message or, for a call folded from pieces, as its fields.
struct CoalescedCall {
  platform::Json message;
  std::optional<CallFields> fields;  // when set, stands for `message`
  std::size_t position = 0;       // in the order of the attempt's calls
  std::size_t painted_bytes = 0;  // argument bytes when last handed to paint
  bool changed = false;           // changed since last handed to paint
  bool reshaped = false;          // a change other than more argument text
  bool fed = false;               // more text came since the last tick
  bool settled = false;           // changed, then a tick passed without more
};

// Hashes a text key so that a map of them is searched with a view.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct CoalescedTools {
  std::vector<std::string> order;
  // Hashed: every increment of every call looks its call up on the
  // stream's thread (nodes stay put as the map grows).
  std::unordered_map<std::string, CoalescedCall, TextKeyHash, std::equal_to<>> by_id;
  // The calls changed since they were last handed to paint, each once
  // (map nodes stay put).
  std::vector<CoalescedCall*> changed;
};

// What one pass hands from the folded state to the painting side.
struct TakenPass {
  // A new attempt began: the cards painted so far are abandoned.
  std::optional<platform::Json> attempt_start;
  std::vector<platform::Json> text_bodies;
  // Envelopes to paint, in call order; a call held as fields goes as its
  // fields, for the painter to mint its cards from outside the lock.
  std::vector<std::variant<platform::Json, CallFields>> calls;
  std::vector<platform::Json> passthrough;
};

// The painting side of a lane: which card identity each card last showed,
// the cards left running and the open file-mutation card. Only the lane's
// own task paints, so this needs no lock.
class CardPaints {
 public:
  explicit CardPaints(std::shared_ptr<const ToolCardPainter> painter) : painter_(std::move(painter)) {}

  // Hands `sink` the pass as the messages to emit, in order: an abandon
  // notice and the attempt start, the text bodies, the cards that changed,
  // the rest. Each call's cards go to the sink as soon as they are painted
  // and the call's envelope is let go, so a pass of many calls never holds
  // all their cards at once.
  using Sink = std::function<void(platform::Json&&)>;
  void compose_into(TakenPass pass, const Sink& sink);
  // The same, gathered.
  // For the one-thread takes below, which the feed tests and benchmark drive.
  std::vector<platform::Json> compose(TakenPass pass);
  const std::vector<std::string>& running_paint_ids() const { return running_paint_ids_; }

 private:
  void paint(std::variant<platform::Json, CallFields> call, const Sink& sink);

  std::shared_ptr<const ToolCardPainter> painter_;
  std::unordered_map<std::string, std::string> painted_;  // card key -> identity last emitted
  std::vector<std::string> running_paint_ids_;
  std::unordered_set<std::string> running_paint_set_;  // the same ids, found without a scan
  std::optional<std::string> open_mutation_card_;
};

class StreamHeads {
 public:
  // `painter` paints the cards of the single-threaded takes below; a lane
  // that paints on its own side may pass none.
  explicit StreamHeads(std::shared_ptr<const ToolCardPainter> painter) : paints_(std::move(painter)) {}

  // The window already shows `seed` as reasoning.
  void seed_reasoning(const std::string& seed);

  // Whether the message leaves something the lane should send before its
  // next tick. Tool calls wait for the tick: a fast stream then paints each
  // card about once, and its many increments do not wake the lane; only a
  // batch of CARD_WAKE_BATCH calls waiting to be painted does.
  bool apply(platform::Json message);
  // The same for one increment of a tool call, given as text: folding it
  // builds no JSON.
  bool apply_tool_piece(const ToolCallPiece& piece);
  bool wants_tick() const;
  // A tick while text streams: the paced reveal, quickened by a large
  // backlog (BACKLOG_CATCH_UP).
  void advance_reveal(std::chrono::steady_clock::duration elapsed);

  enum class Take {
    progressive,  // what is due now; a streaming call only once it grew enough
    flush,        // everything, every changed call, all text revealed
    cards,        // a new attempt and every changed call, no text
  };
  // Cheap: copies only the calls it hands out, which the growth rule keeps
  // to a few times each call's length in all.
  TakenPass take_pass(Take take);

  // Take and paint in one step, for a caller on one thread.
  std::vector<platform::Json> take_progressive() { return paints_.compose(take_pass(Take::progressive)); }
  std::vector<platform::Json> take_flush() { return paints_.compose(take_pass(Take::flush)); }
  std::vector<platform::Json> take_tool_envelopes() { return paints_.compose(take_pass(Take::cards)); }
  const std::vector<std::string>& running_paint_ids() const { return paints_.running_paint_ids(); }

  ChatterReveal& reasoning() { return reasoning_; }
  ChatterReveal& assistant() { return assistant_; }

 private:
  // `least_step` gives each head the smallest step it must take this pass.
  void advance(std::chrono::steady_clock::duration elapsed, double reasoning_factor, double assistant_factor,
               const std::function<std::size_t(const ChatterReveal&)>& least_step);
  // Whether it made a batch of calls wait to be painted.
  bool fold_tool_delta(platform::Json message);
  // Places a call seen for the first time, marked changed.
  CoalescedCall& open_call(std::string_view id, CoalescedCall call);
  void mark_changed(CoalescedCall& call, bool reshaped);
  std::vector<std::variant<platform::Json, CallFields>> take_calls(bool all_changed);
  void start_attempt(const platform::Json& message, bool continue_reasoning);

  CardPaints paints_;
  ChatterReveal reasoning_;
  ChatterReveal assistant_;
  CoalescedTools tools_;
  std::deque<platform::Json> passthrough_;
  std::optional<platform::Json> pending_attempt_start_;
};

}  // namespace turn_bus::feed_lane
