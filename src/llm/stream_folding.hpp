#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "llm/chat_wire.hpp"
#include "llm/tool_markup/splice_holes.hpp"

namespace llm {

// A provider may number a tool call anything; beyond this the entry is
// dropped rather than growing the slot list to match.
inline constexpr std::uint64_t MAX_TOOL_CALL_INDEX = 1023;
// Of the calls past it, this many are named to the model; the rest are
// counted (distinct numbers, up to the second limit, so that a provider
// numbering wildly cannot grow the count's memory either).
inline constexpr std::size_t MAX_LISTED_UNRUN_CALLS = 64;
inline constexpr std::size_t MAX_COUNTED_UNRUN_CALLS = 65536;

inline constexpr std::size_t SHOWN_TAIL_BYTES = 64;

// What the caller's callback has been shown of the visible speech.
struct VisibleSpeechState {
  std::string shown_tail;
  std::size_t shown_len = 0;

  // Where the scan for possible markup stopped, and what it found so far.
  // While the content holds nothing that could start tool markup the visible
  // text is the content itself, so a long plain answer costs linear time.
  std::size_t scanned_len = 0;
  bool may_hold_markup = false;
  // The last four ASCII letters seen, lower-cased, one per byte with the
  // newest lowest: kept in a register because the scan passes every byte of
  // replies that may be megabytes long.
  std::uint32_t letters = 0;
  std::optional<std::size_t> last_open;  // last '<' not yet followed by '>'

  // Once markup has been cut, the content up to `settled_len` strips the
  // same whatever comes after it; its visible form is kept here (less the
  // blanks the tidy still holds back) so that each delta strips only the
  // text after it.
  std::size_t settled_len = 0;
  std::string settled_visible;
  tool_markup::SpliceHoleCloser settled_closer;
};

using ToolCallSlots = std::vector<std::optional<ToolCall>>;

// How the pieces of one streamed text relate to what came before them.
// Nearly every provider sends only the new text with each piece; a few send
// the whole text so far each time. A piece is never trimmed to fit what it
// follows: a model may well send "0" after "x = 1" and "0" again, ")" after
// ")", or "==" after "=", and each of those is text of its own.
//
// So a stream is read as deltas unless it proves cumulative: from its first
// piece on, CUMULATIVE_EVIDENCE_PIECES pieces in a row each start with the
// whole piece before them and add to it, and the text the last of them
// repeats is at least CUMULATIVE_EVIDENCE_BYTES long. A piece equal to the
// one before proves nothing either way. While a stream may still prove
// cumulative, the text its pieces add is held back rather than shown, since
// the two readings differ in it; the first piece is the same text under both
// and is shown at once.
struct StreamPieceForm {
  enum class Reading {
    open,        // not yet told apart
    deltas,      // each piece is new text
    cumulative,  // each piece repeats the text so far and adds to it
  };
  Reading reading = Reading::open;
  // While open: the latest piece (all the text there is, if the stream is
  // cumulative), how many pieces in a row repeated the one before and added
  // to it, and how many bytes at the end of the gathered text are held back.
  std::string last_piece;
  std::size_t extensions = 0;
  std::size_t held = 0;
};

inline constexpr std::size_t CUMULATIVE_EVIDENCE_PIECES = 3;
// No token is this long, and a delta stream does not open with a text
// repeated whole, again and again, in ever longer pieces.
inline constexpr std::size_t CUMULATIVE_EVIDENCE_BYTES = 64;
// In a stream of deltas, a piece that starts with the whole text so far
// when that text is at least this long is the provider sending everything
// again (some end with the whole message); no single delta repeats a reply
// this long from its first byte.
inline constexpr std::size_t RESEND_EVIDENCE_BYTES = 64;
// A piece that only says again the one before it proves nothing, so an open
// form holds it back; a stream that goes on repeating one piece for this
// much is read as deltas from there, or it would hold back (and then hand
// the window in one event) all it ever sent.
inline constexpr std::size_t HELD_BACK_LIMIT_BYTES = 256 * 1024;

// Folds a piece into the gathered text as `form` reads it; gives the text to
// show for it, which is the whole piece once the stream reads as deltas,
// only what it adds in a cumulative stream, and, while the form is open,
// nothing (the piece is held back) or, when the piece settles it, all the
// text held back until then.
std::string fold_stream_piece(std::string& gathered, std::string_view piece, StreamPieceForm& form);

// At the end of the stream: a stream that never proved cumulative is read
// as deltas, which the gathered text already is; gives the text held back.
std::string settle_stream_pieces(const std::string& gathered, StreamPieceForm& form);

std::optional<std::string> reasoning_delta_text(const Json& delta);

// The continuation of the visible speech (replace false), or the whole of
// it (replace true) when text already shown changed.
std::optional<std::pair<std::string, bool>> visible_speech_delta(std::string_view content,
                                                                 VisibleSpeechState& state);

bool stream_delta_is_alive(const Json& delta);

// In this header for its table of cases.
std::optional<std::string> tool_arguments_delta_text(const Json* value);
// In this header for its table of cases.
std::string assemble_tool_arguments(std::string& arguments, std::string_view piece);

// The reasoning-detail items of one stream, merged by identity: an item
// joins the first entry with its id, else the first with its index and
// type, else the last with its type, else it is appended. Each lookup goes
// through an index, so a stream of many items costs time linear in them.
class ReasoningDetails {
 public:
  void accumulate(const Json& items);
  const std::vector<Json>& items() const { return list_; }
  bool empty() const { return list_.empty(); }
  // About how much the entries hold: their members' keys and values (a
  // string's length, other values as written), and ENTRY_BYTES for each.
  std::size_t held_bytes() const { return held_bytes_; }
  static constexpr std::size_t ENTRY_BYTES = 64;

 private:
  struct Keys {
    std::optional<std::uint64_t> index;
    std::size_t type = 0;
  };
  // The form of each text member an entry gathers: "text", "summary",
  // "data" and "encrypted_content", in that order. An entry is read whole
  // at the end, so what a form holds back needs no settling.
  using TextForms = std::array<StreamPieceForm, 4>;
  struct IndexTypeKey {
    std::uint64_t index = 0;
    std::size_t type = 0;
    bool operator==(const IndexTypeKey&) const = default;
  };
  struct IndexTypeHash {
    std::size_t operator()(const IndexTypeKey& key) const {
      return std::hash<std::uint64_t>{}(key.index) * 31 + key.type;
    }
  };
  static constexpr std::size_t ABSENT_TYPE_HASH = 0x5A;

  static std::size_t type_hash(const Json& entry);
  static Keys keys_of(const Json& entry);
  Json* find_entry(const Json& item);
  void index_entry(std::size_t pos);
  void unindex_entry(std::size_t pos);

  std::vector<Json> list_;
  std::vector<Keys> keys_;  // what each entry is indexed under
  std::vector<TextForms> forms_;
  std::unordered_map<std::string, std::size_t> by_id_;  // the first entry with that id
  // Positions in ascending order; the type is only hashed here, so each
  // candidate's type is still compared.
  std::unordered_map<IndexTypeKey, std::set<std::size_t>, IndexTypeHash> by_index_type_;
  std::unordered_map<std::size_t, std::set<std::size_t>> by_type_;
  std::size_t held_bytes_ = 0;
};

void accumulate_reasoning_details(ReasoningDetails& details, const Json& items);

bool stream_has_keepable_substance(std::string_view content, const ToolCallSlots& slots,
                                   std::string_view finish_reason);

struct ToolEntryOutcome {
  // The slot the entry went to; nullopt when its index was out of range.
  std::optional<std::uint64_t> index;
  std::string added_arguments;
};

// Applies one entry of a delta's "tool_calls" array to its slot.
ToolEntryOutcome assemble_tool_call_entry(ToolCallSlots& slots, const Json& entry);

std::vector<ToolCall> collect_tool_calls(ToolCallSlots slots);

// The calls of one stream numbered past MAX_TOOL_CALL_INDEX, which are
// dropped; kept only to tell the model which of its calls were not run.
class UnrunToolCalls {
 public:
  // An entry of a delta's "tool_calls" array whose number is out of range.
  void note(const Json& entry);
  // By id (a synthesised one when the provider sent none) and name, in the
  // order of their numbers; no arguments.
  std::vector<ToolCall> listed() const;
  std::uint64_t count() const { return seen_.size(); }

 private:
  std::vector<std::pair<std::uint64_t, ToolCall>> listed_;
  std::set<std::uint64_t> seen_;
};

}  // namespace llm
