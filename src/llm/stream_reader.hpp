#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/text/text.hpp"
#include "llm/chat_wire.hpp"
#include "llm/stream_event_fields.hpp"
#include "llm/stream_completion.hpp"
#include "llm/stream_folding.hpp"

namespace llm {

// Everything one streamed call gathers once a 2xx head is in: it splits the
// network bytes into server-sent event lines, folds each event's delta and
// tells the sink what changed. Kept apart from the HTTP call so that the
// parsing can be measured on recorded bytes.
//
// A fired `cancel` stops the reading between two lines and between the steps
// of one line: a network piece may hold many lines, and one line may be
// megabytes long, so checking only between pieces would leave a stop waiting
// on work whose result nobody will see.
// The most of one answer a stream keeps. A model that sends more has its
// answer cut there with ANSWER_CUT_NOTE, and the stream is read no further,
// so a runaway answer holds neither memory nor the history.
inline constexpr std::size_t ANSWER_BUDGET_BYTES = 4 * 1024 * 1024;
inline constexpr std::string_view ANSWER_CUT_NOTE = "\n\n[The answer was cut at 4 MiB: the model sent more.]";
// The same for the reasoning the model shows: cut with its note, and the
// stream read no further.
inline constexpr std::size_t REASONING_BUDGET_BYTES = 4 * 1024 * 1024;
inline constexpr std::string_view REASONING_CUT_NOTE = "\n\n[The reasoning was cut at 4 MiB: the model sent more.]";
// The most the reasoning's detail items (its text again, a summary, an
// encrypted form) may hold: room for the reasoning at its budget and its
// encrypted form. Past it they are dropped whole, since a part of an
// encrypted reasoning is no use to send back; the reasoning ends with
// REASONING_CUT_NOTE and the stream is read no further.
inline constexpr std::size_t REASONING_DETAILS_BUDGET_BYTES = 2 * REASONING_BUDGET_BYTES;
// The most of one tool call's arguments, and of all the calls' arguments of
// one stream together. A call past either is cut with its note, which also
// leaves its arguments unreadable as JSON, so it is refused, never run on a
// part; the stream is read no further.
inline constexpr std::size_t TOOL_ARGUMENTS_BUDGET_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t TOOL_CALLS_BUDGET_BYTES = 16 * 1024 * 1024;
inline constexpr std::string_view TOOL_ARGUMENTS_CUT_NOTE =
    "\n[The arguments were cut: the model sent more than 4 MiB for this call or 16 MiB for all calls.]";

class StreamReader {
 public:
  StreamReader(std::string_view label, std::string_view model, const ToolsDeltaSink& on_delta,
               const platform::runtime::CancellationToken* cancel = nullptr);

  // Takes one network piece; false when reading should stop (the stream
  // ended, it broke in a way that ends the call, or `cancel` fired).
  bool take(std::string_view bytes, std::size_t max_line_bytes);

  bool alive() const { return alive_; }
  bool ended() const { return ended_; }
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether a stream that broke off still holds an answer to return. Tool
  // calls count only once the provider said it finished: without that their
  // arguments may be cut mid-way, and a cut call must never be executed.
  bool break_keeps_answer() const;

  std::string truncation_text() const;

  ToolsCompletion completion(const Json& body);

 private:
  void take_line(std::string_view line);
  void take_event(const Json& event);
  void take_plain_event(const PlainStreamEvent& event);
  void emit(ToolsStreamDelta delta);
  void take_delta(const Json& delta);
  void take_tool_call_entry(const Json& entry);
  void release_held_pieces();
  // Cuts the answer at its budget, once, and ends the reading.
  void keep_answer_within_budget();
  // The same for the reasoning; `unshown` is the reasoning text not yet shown,
  // which the cut shortens and ends with its note.
  void keep_reasoning_within_budget(std::string& unshown);
  // Drops the reasoning's detail items once they pass their budget, saying
  // so in the reasoning, and ends the reading.
  void keep_details_within_budget();
  // The same for the arguments of the call in `slot`, whose latest piece
  // `added` the window is still to be shown.
  void keep_arguments_within_budget(ToolCall& slot, std::string& added);
  void take_reasoning(std::string_view piece);
  bool cancelled() const { return cancel_ != nullptr && cancel_->is_cancelled(); }
  bool stopping() const { return ended_ || failure_ || cancelled(); }

  std::string label_;
  std::string model_;
  const ToolsDeltaSink& on_delta_;
  const platform::runtime::CancellationToken* cancel_;

  platform::text::Utf8StreamDecoder decoder_;
  StreamEventReader plain_events_;
  std::string line_buffer_;
  std::size_t scan_from_ = 0;
  std::string content_;
  StreamPieceForm content_form_;
  std::string reasoning_;
  StreamPieceForm reasoning_form_;
  ReasoningDetails details_;
  ToolCallSlots slots_;
  UnrunToolCalls unrun_;
  LlmUsage usage_;
  std::string finish_reason_;
  std::uint64_t tool_deltas_ = 0;
  std::size_t argument_bytes_ = 0;  // of every call so far
  VisibleSpeechState speech_;
  bool ended_ = false;
  bool alive_ = false;
  std::optional<std::string> failure_;
};

}  // namespace llm
