#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "llm/chat_wire.hpp"
#include "llm/tool_markup/splice_holes.hpp"

namespace llm {

// A provider may number a tool call anything; beyond this the entry is
// dropped rather than growing the slot list to match.
inline constexpr std::uint64_t MAX_TOOL_CALL_INDEX = 1023;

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
  std::string letters;  // the last few ASCII letters seen, lower-cased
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

// Folds a piece into gathered text, tolerating resends and overlaps; gives
// what was added.
std::string fold_stream_piece(std::string& gathered, std::string_view piece);

std::optional<std::string> reasoning_delta_text(const Json& delta);

// The continuation of the visible speech (replace false), or the whole of
// it (replace true) when text already shown changed.
std::optional<std::pair<std::string, bool>> visible_speech_delta(std::string_view content,
                                                                 VisibleSpeechState& state);

bool stream_delta_is_alive(const Json& delta);

std::optional<std::string> tool_arguments_delta_text(const Json* value);
std::string assemble_tool_arguments(std::string& arguments, std::string_view piece);

void accumulate_reasoning_details(std::vector<Json>& details, const Json& items);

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

}  // namespace llm
