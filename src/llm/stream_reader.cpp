/*
 * Turns the raw bytes of a streamed chat reply into live deltas for the caller's callback and, at
 * the end, one gathered completion. Bytes are split into lines, and each "data:" payload goes
 * either through a quick reading of plain fields or through a full JSON tree; both routes feed the
 * same folding, tool-call assembly and budget checks. The gathered text, tool slots and finish
 * reason are shared state, so a budget check runs after text is added and before it is emitted.
 * Exceeding a budget ends the stream but keeps what fits. The completion is built last, since it
 * releases held-back text and moves the tool slots out.
 */
#include "llm/stream_reader.hpp"

#include <utility>

namespace llm {

namespace {

// The tree form of a plain tool-call piece, for the one assembly both paths share.
Json plain_tool_call_entry(const PlainToolCallPiece& piece) {
  // Members the piece lacks are left out rather than set to empty strings, so the assembly can
  // tell "not sent" from "sent empty"; "function" is likewise omitted when it would hold nothing.
  Json entry = Json::object();
  if (piece.index) entry["index"] = *piece.index;
  if (piece.id) entry["id"] = std::string(*piece.id);
  Json function = Json::object();
  if (piece.name) function["name"] = std::string(*piece.name);
  if (piece.arguments) function["arguments"] = std::string(*piece.arguments);
  if (!function.empty()) entry["function"] = std::move(function);
  return entry;
}

// Where a text longer than `budget` is cut: at most `budget` bytes, never
// inside a character.
std::size_t cut_point(std::string_view text, std::size_t budget) {
  // In UTF-8 a continuation byte has the form 10xxxxxx, so the cut moves back until it stands
  // before a leading byte. For the bytes 61 C3 A9 and a budget of 2, the byte at 2 is A9, a
  // continuation, so the cut drops to 1 and the split character is left out whole.
  std::size_t cut = std::min(budget, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

StreamReader::StreamReader(std::string_view label, std::string_view model, const ToolsDeltaSink& on_delta,
                           const platform::runtime::CancellationToken* cancel)
    : label_(label), model_(model), on_delta_(on_delta), cancel_(cancel) {}

bool StreamReader::take(std::string_view bytes, std::size_t max_line_bytes) {
  if (stopping()) return false;
  line_buffer_ += decoder_.feed(bytes);
  std::size_t start = 0;
  while (!stopping()) {
    // The search resumes at scan_from_, so a long line arriving in many small reads is not
    // searched again from its start: after 7 bytes without a line feed, the next call begins at
    // offset 7.
    const std::size_t feed = line_buffer_.find('\n', scan_from_);
    if (feed == std::string::npos) break;
    // The line is a view into line_buffer_, so the buffer must stay unchanged while lines are
    // being taken; consumed lines are erased together after the loop.
    take_line(std::string_view(line_buffer_).substr(start, feed - start));
    start = feed + 1;
    scan_from_ = start;
  }
  if (stopping()) return false;
  line_buffer_.erase(0, start);
  scan_from_ = line_buffer_.size();
  // What remains here is one unfinished line, so this bounds how much the buffer may carry over to
  // the next call.
  if (line_buffer_.size() > max_line_bytes) {
    failure_ = "virelo.provider_body:stream line longer than " + std::to_string(max_line_bytes) + " bytes";
    return false;
  }
  return true;
}

bool StreamReader::break_keeps_answer() const {
  for (const auto& slot : slots_) {
    // Once a call has a name or arguments, only a finish reason shows that the model had finished
    // sending it; without one the arguments may be half there, so the answer is not kept.
    if (slot && (!platform::text::is_blank(slot->function.name) ||
                 !platform::text::is_blank(slot->function.arguments))) {
      return !finish_reason_.empty();
    }
  }
  return stream_has_keepable_substance(content_, slots_, finish_reason_);
}

std::string StreamReader::truncation_text() const {
  // The content is counted in characters here, whereas the budgets below count bytes.
  return "virelo.stream_truncated:content_chars=" + std::to_string(platform::text::count_chars(content_)) +
         ";tool_deltas=" + std::to_string(tool_deltas_) +
         ";finish=" + (finish_reason_.empty() ? std::string("(none)") : finish_reason_);
}

void StreamReader::keep_answer_within_budget() {
  if (content_.size() <= ANSWER_BUDGET_BYTES) return;
  // The note is added after the cut, so the kept text may exceed the budget by the note's length;
  // ended_ is set with it so that nothing is appended behind the note.
  content_.resize(cut_point(content_, ANSWER_BUDGET_BYTES));
  content_ += ANSWER_CUT_NOTE;
  if (finish_reason_.empty()) finish_reason_ = "length";
  ended_ = true;
}

void StreamReader::keep_reasoning_within_budget(std::string& unshown) {
  if (reasoning_.size() <= REASONING_BUDGET_BYTES) return;
  // What the form still held back is shown now: nothing follows the cut.
  unshown += settle_stream_pieces(reasoning_, reasoning_form_);
  // The unshown text is the tail of reasoning_, so the remainder is what the window already has.
  // With 10 bytes gathered, 4 unshown and a cut at 8, shown is 6 and bytes 6 to 8 are still sent;
  // with a cut at 5 nothing but the note is.
  const std::size_t shown = reasoning_.size() - std::min(unshown.size(), reasoning_.size());
  reasoning_.resize(cut_point(reasoning_, REASONING_BUDGET_BYTES));
  unshown = shown < reasoning_.size() ? reasoning_.substr(shown) : std::string();
  reasoning_ += REASONING_CUT_NOTE;
  unshown += REASONING_CUT_NOTE;
  if (finish_reason_.empty()) finish_reason_ = "length";
  ended_ = true;
}

void StreamReader::keep_details_within_budget() {
  if (details_.held_bytes() <= REASONING_DETAILS_BUDGET_BYTES) return;
  // The entries are dropped as a whole rather than cut, and completion() then leaves
  // reasoning_details unset; the reasoning text gathered so far is kept.
  details_ = ReasoningDetails();
  // What the form still held back is shown now: nothing follows the cut.
  std::string unshown = settle_stream_pieces(reasoning_, reasoning_form_);
  reasoning_ += REASONING_CUT_NOTE;
  unshown += REASONING_CUT_NOTE;
  emit(Reasoning{std::move(unshown)});
  if (finish_reason_.empty()) finish_reason_ = "length";
  ended_ = true;
}

void StreamReader::keep_arguments_within_budget(ToolCall& slot, std::string& added) {
  // A running total over all calls of the stream, checked along with each call's own limit.
  argument_bytes_ += added.size();
  std::string& arguments = slot.function.arguments;
  const std::size_t over_all = argument_bytes_ > TOOL_CALLS_BUDGET_BYTES ? argument_bytes_ - TOOL_CALLS_BUDGET_BYTES : 0;
  if (arguments.size() <= TOOL_ARGUMENTS_BUDGET_BYTES && over_all == 0) return;
  const std::size_t shown = arguments.size() - std::min(added.size(), arguments.size());
  // The call that crosses the total gives up the excess. If the total is 10 bytes over and this
  // call holds 30, it keeps at most 20; if 15 of the 30 were just added, 15 were already shown, so
  // added becomes the 5 bytes from 15 to 20, plus the note.
  const std::size_t keep = std::min(TOOL_ARGUMENTS_BUDGET_BYTES, arguments.size() - std::min(over_all, arguments.size()));
  arguments.resize(cut_point(arguments, keep));
  added = shown < arguments.size() ? arguments.substr(shown) : std::string();
  arguments += TOOL_ARGUMENTS_CUT_NOTE;
  added += TOOL_ARGUMENTS_CUT_NOTE;
  if (finish_reason_.empty()) finish_reason_ = "length";
  ended_ = true;
}

void StreamReader::take_reasoning(std::string_view piece) {
  std::string added = fold_stream_piece(reasoning_, piece, reasoning_form_);
  keep_reasoning_within_budget(added);
  if (!added.empty()) emit(Reasoning{std::move(added)});
  // Set even when the piece was held back and nothing was emitted: the provider did send
  // something.
  alive_ = true;
}

// A stream that ended before its pieces told their form apart is read as
// deltas; the window is shown what was held back for that.
void StreamReader::release_held_pieces() {
  if (std::string held = settle_stream_pieces(reasoning_, reasoning_form_); !held.empty()) {
    emit(Reasoning{std::move(held)});
  }
  // Only whether something was held matters here, because the visible speech is worked out from
  // the whole of content_, not from the held piece.
  if (!settle_stream_pieces(content_, content_form_).empty() && !cancelled()) {
    if (auto visible = visible_speech_delta(content_, speech_)) emit(Speech{std::move(visible->first), visible->second});
  }
}

ToolsCompletion StreamReader::completion(const Json& body) {
  release_held_pieces();
  ToolsCompletion out;
  // The answer is kept byte for byte, as the window was shown it: a line
  // break or an indented code block at either end is part of the text.
  out.content = content_;
  // Moves the slots out, so a completion can be taken only once, and anything that reads slots_
  // must run before it.
  out.tool_calls = collect_tool_calls(std::move(slots_));
  out.model = model_;
  out.reasoning = std::string(platform::text::trim(reasoning_));
  out.raw_finish_reason = finish_reason_;
  // When the provider gave no reason, one is derived from whether any calls were collected;
  // raw_finish_reason keeps the empty value.
  out.finish_reason = !finish_reason_.empty() ? finish_reason_ : (out.tool_calls.empty() ? "stop" : "tool_calls");
  out.raw_request_body = body;
  if (!details_.empty()) out.reasoning_details = Json(details_.items());
  out.usage = usage_;
  out.unrun_tool_calls = unrun_.listed();
  out.unrun_tool_call_count = unrun_.count();
  return out;
}

void StreamReader::take_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = platform::text::trim(line);
  // Other lines, such as blank separators and comments, are skipped, and each "data:" line is read
  // as an event of its own.
  if (!line.starts_with("data:")) return;
  const std::string_view payload = platform::text::trim_start(line.substr(5));
  if (payload == "[DONE]") {
    ended_ = true;
    return;
  }
  // Most chunks carry a few text pieces; those are read without building a
  // tree, which cost an allocation per key and string on every event.
  if (auto plain = plain_events_.read(payload)) {
    if (!cancelled()) take_plain_event(*plain);
    return;
  }
  auto event = platform::parse_json(payload);
  // A payload that does not parse is skipped without failing the stream.
  if (!event || cancelled()) return;
  take_event(*event);
}

// What `take_event` does for an event of the plain fields alone.
void StreamReader::take_plain_event(const PlainStreamEvent& event) {
  // This route must stay in step with take_event and take_delta: a rule changed in one has to be
  // changed in the other, or the result would depend on which route an event took.
  if (event.model && !platform::text::is_blank(*event.model)) model_ = std::string(*event.model);
  if (!event.has_choice) return;
  if (event.finish_reason && !event.finish_reason->empty() && *event.finish_reason != "null") {
    finish_reason_ = std::string(*event.finish_reason);
  }
  if (!event.has_delta) return;
  const auto non_empty = [](const std::optional<std::string_view>& text) { return text && !text->empty(); };
  const std::optional<std::string_view> reasoning = non_empty(event.reasoning)           ? event.reasoning
                                                    : non_empty(event.reasoning_content) ? event.reasoning_content
                                                                                         : std::nullopt;
  if (reasoning) take_reasoning(*reasoning);
  if (!alive_) alive_ = non_empty(event.content) || reasoning.has_value() || !event.tool_calls.empty();
  // The reasoning in this same event may have gone past its budget and ended the stream; its
  // content and tool calls are then left out.
  if (ended_) return;
  if (non_empty(event.content)) {
    // The piece joins content_ even when the fold gives nothing to show; the visible text is
    // worked out again only when there is something new.
    const bool grew = !fold_stream_piece(content_, *event.content, content_form_).empty();
    keep_answer_within_budget();
    if (grew && !cancelled()) {
      if (auto visible = visible_speech_delta(content_, speech_)) {
        emit(Speech{std::move(visible->first), visible->second});
      }
    }
    alive_ = true;
  }
  for (const PlainToolCallPiece& piece : event.tool_calls) {
    if (stopping()) return;
    take_tool_call_entry(plain_tool_call_entry(piece));
  }
}

void StreamReader::take_event(const Json& event) {
  if (!event.is_object()) return;
  if (const auto error = event.find("error"); error != event.end()) {
    // An error in mid-stream ends the reply normally if what has arrived is worth keeping, and
    // becomes a failure otherwise.
    if (break_keeps_answer()) {
      ended_ = true;
    } else {
      failure_ = label_ + " stream error: " + platform::dump_compact(*error);
    }
    return;
  }
  // Read before the check on choices, since a usage event may come with an empty choices array.
  if (event.contains("usage")) usage_ = LlmUsage::from_provider(event);
  if (auto model = platform::get_string(event, "model"); model && !platform::text::is_blank(*model)) {
    model_ = std::move(*model);
  }
  const Json* choices = platform::find_member(event, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return;
  const Json& choice = choices->front();
  // Taken before the delta, so that a budget cut in the same event finds the provider's reason in
  // place and does not replace it with "length".
  if (auto finish = platform::get_string(choice, "finish_reason"); finish && !finish->empty() && *finish != "null") {
    finish_reason_ = std::move(*finish);
  }
  if (const Json* delta = platform::find_member(choice, "delta")) take_delta(*delta);
}

// Nothing more reaches the window once the call is stopped.
void StreamReader::emit(ToolsStreamDelta delta) {
  if (on_delta_ && !cancelled()) on_delta_(delta);
}

void StreamReader::take_delta(const Json& delta) {
  if (auto text = reasoning_delta_text(delta)) take_reasoning(*text);
  if (ended_) return;
  if (const Json* details = platform::find_member(delta, "reasoning_details");
      details != nullptr && details->is_array() && !details->empty()) {
    accumulate_reasoning_details(details_, *details);
    // Runs after each merge, so the entries can pass the budget by no more than one delta's items.
    keep_details_within_budget();
    alive_ = true;
    if (ended_) return;
  }
  if (!alive_) alive_ = stream_delta_is_alive(delta);
  if (auto piece = platform::get_string(delta, "content"); piece && !piece->empty()) {
    const bool grew = !fold_stream_piece(content_, *piece, content_form_).empty();
    keep_answer_within_budget();
    if (grew && !cancelled()) {
      if (auto visible = visible_speech_delta(content_, speech_)) {
        emit(Speech{std::move(visible->first), visible->second});
      }
    }
    alive_ = true;
  }
  const Json* calls = platform::find_member(delta, "tool_calls");
  if (calls == nullptr || !calls->is_array()) return;
  for (const Json& entry : *calls) {
    if (stopping()) return;
    take_tool_call_entry(entry);
  }
}

void StreamReader::take_tool_call_entry(const Json& entry) {
  ++tool_deltas_;
  ToolEntryOutcome outcome = assemble_tool_call_entry(slots_, entry);
  // No index means the number was out of range: the call gets no slot and is only noted for the
  // report of calls not run.
  if (!outcome.index) {
    unrun_.note(entry);
    return;
  }
  ToolCall& slot = *slots_[*outcome.index];
  // An entry that has left its slot without id, name or arguments is neither emitted nor counted
  // as a sign of life.
  if (slot.id.empty() && slot.function.name.empty() && slot.function.arguments.empty()) return;
  // Must precede the emit, because it may shorten the added arguments and append the cut note to
  // them.
  keep_arguments_within_budget(slot, outcome.added_arguments);
  emit(ToolCallDelta{slot.id, slot.function.name, std::move(outcome.added_arguments), *outcome.index});
  alive_ = true;
}

}  // namespace llm
