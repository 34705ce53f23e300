// What the loop does with a wake once its stream returned: a reasoning
// bailout, a stop, the hosted-proxy fallback, a failure, a tool round, an
// empty reply or the speech that ends the turn.

#include <algorithm>

#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_loop.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/tool_round/round_calls.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "llm/dsml/leak_repair.hpp"
#include "llm/message_mapping.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::is_blank;

namespace {

inline constexpr std::string_view GEMINI_STRIPPED_DETAIL =
    "Gemini 3 tool call arrived without reasoning_details/thought_signature "
    "(OpenRouter OpenAI-compat often strips "
    "these). Hard continuity will not dump thought prose as a substitute.";
inline constexpr std::string_view EMPTY_COMPLETION_REASON =
    "Provider returned no tools and no speech. Architecture rewakes. This is "
    "not a shutoff.";

bool reasoning_continuity_missing(const llm::ToolsCompletion& completion) {
  const bool signed_call =
      std::any_of(completion.tool_calls.begin(), completion.tool_calls.end(),
                  [](const auto& call) { return call.thought_signature && !call.thought_signature->empty(); });
  const bool details = completion.reasoning_details && completion.reasoning_details->is_array() &&
                       !completion.reasoning_details->empty();
  return !signed_call && !details;
}

// A stopped wake still keeps the text it received: the window stops typing
// at the stop, but the stored turn holds everything the model sent.
void keep_stopped_reply(turn_record::TurnState& turn, std::string_view text, std::string_view reasoning) {
  if (is_blank(text) && is_blank(reasoning)) return;
  turn.wakes.push_back(
      turn_record::WakeRecord{std::string(text), std::string(platform::text::trim(reasoning)), {}});
}

// The end of a turn whose replies ran nothing: with refused calls, what the
// last reply's first refusal said, so the person sees the real cause.
std::string nothing_ran_ending(const house_tools::wire::ExpandOutcome* outcome) {
  if (outcome == nullptr || outcome->failures.empty()) return std::string(EMPTY_REPLIES_TEXT);
  const house_tools::wire::ExpandFailure& failure = outcome->failures.front();
  std::string_view name = platform::text::trim(failure.action_name);
  if (name.empty()) name = platform::text::trim(failure.transport_name);
  std::string_view why = platform::text::trim(failure.detail);
  if (why.empty()) why = failure.reason;
  std::string shown(platform::text::take_chars(why, UNRUNNABLE_CALLS_SHOWN_CHARS));
  if (shown.size() < why.size()) shown += "\u2026";
  std::string text(UNRUNNABLE_CALLS_TEXT);
  text += " Last refused";
  if (!name.empty()) text += " (" + std::string(name) + ")";
  return text + ": " + shown;
}

}  // namespace

Json TurnLoop::request_trace_body(const WakeRequest& request) const {
  return Json{{"model", request.model},
              {"messages", messages_json_for_trace(*request.messages, request.model)},
              {"tools", request.tools}};
}

void TurnLoop::reasoning_bailout(WakeOutcome& wake) {
  const std::string reasoning = wake.cells->reasoning_copy();
  Json trace = turn_record::build_failed_wake_trace(wake_index_, wake.request.messages->size(), context_.tool_names,
                                                    wake.request.model, wake.started_at, side_calls::BAILOUT_WAKE_ERROR,
                                                    request_trace_body(wake.request), *turn_.clock);
  side_calls::mark_bailout_wake_trace(trace, reasoning);
  turn_.model_call_traces.push_back(std::move(trace));
  side_calls::BailoutResult result =
      side_calls::run_reasoning_bailout(reasoning, side_context(), in_.cancel, services_.side_timings);
  turn_.usage.add(result.usage);
  turn_.model_call_traces.push_back(std::move(result.trace));
  route_.send(wake_index_, side_calls::wake_return_delta());
  bailout_.after_bailout(wake_index_, reasoning, result.rewake_text);
  wake_index_ = tool_round::saturating_add(wake_index_, 1);
}

StepEnd TurnLoop::handle_wake(WakeOutcome wake) {
  auto& open = turn_.running_tool_card_ids;
  for (const std::string& id : wake.cells->painted_copy()) {
    if (std::find(open.begin(), open.end(), id) == open.end()) open.push_back(id);
  }

  if (!wake.stream) {
    const std::string error = wake.stream.error();
    if (wake.cells->bailout_requested.load()) {
      reasoning_bailout(wake);
      return std::nullopt;
    }
    if (is_stopped_text(error) || in_.cancel.is_cancelled()) {
      // The words are copied out beside the store: a flooding answer holds
      // megabytes, and the seal does not wait for them.
      const std::size_t words = wake.cells->speech_bytes();
      return cancel_exit(
          false,
          [cells = wake.cells](turn_record::TurnState& turn) {
            keep_stopped_reply(turn, cells->speech_copy(), cells->reasoning_copy());
          },
          words);
    }
    if (turn_context::house_wire_exhausted(error) && turn_context::latch_house_to_byok(context_)) {
      if (overlay_) {
        overlay_->provider = "openrouter";
        overlay_->api_key = context_.api_key;
        overlay_->endpoint.reset();
        route_.overlay = overlay_;
      }
      return std::nullopt;  // the same wake again, on the user's own key
    }
    turn_.model_call_traces.push_back(turn_record::build_failed_wake_trace(
        wake_index_, wake.request.messages->size(), context_.tool_names, wake.request.model, wake.started_at, error,
        request_trace_body(wake.request), *turn_.clock));
    return fail_exit(error);
  }

  if (in_.cancel.is_cancelled()) {
    // The reply came in whole, but the stop came while it was still being
    // shown: the turn ends stopped, with the reply and its cost recorded and
    // none of its calls run.
    turn_.usage.add(wake.stream->usage);
    return stop_with_whole_reply(std::move(*wake.stream), wake, false);
  }

  llm::ToolsCompletion completion = std::move(*wake.stream);
  bailout_.after_completion();
  wake.cells.reset();
  // Swapped in, not move-assigned: a moved-into string hands its old buffer
  // to the source, and the reader's copy of a huge answer would stay alive
  // in `repaired` until the turn ends.
  {
    auto repaired =
        llm::dsml::repair_coding_tool_transport_leak(completion.content, std::move(completion.tool_calls));
    completion.content.swap(repaired.content);
    completion.tool_calls = std::move(repaired.tool_calls);
  }
  turn_.usage.add(completion.usage);
  // Taking in a huge reply takes tens of milliseconds; a stop meanwhile
  // ends the turn as one that came while it was shown.
  if (in_.cancel.is_cancelled()) return stop_with_whole_reply(std::move(completion), wake, false);
  if (step_budget_exhausted_) completion.tool_calls.clear();

  if (!completion.tool_calls.empty()) {
    const house_tools::wire::AvailableActions available(context_.tool_names.begin(), context_.tool_names.end());
    if (llm::reasoning_wire_emit_policy(context_.model) == llm::REASONING_WIRE_GEMINI3 &&
        reasoning_continuity_missing(completion)) {
      route_.send(wake_index_, Json{{"kind", "gemini_thought_signature_stripped"},
                                    {"model", context_.model},
                                    {"detail", GEMINI_STRIPPED_DETAIL}});
    }
    house_tools::wire::ExpandOutcome outcome =
        house_tools::wire::normalize_tool_calls(completion.tool_calls, available);
    tool_round::explain_edits_before_read(outcome.failures, context_.tool_names);
    if (!outcome.expanded.empty()) {
      empty_rewakes_ = 0;
      return execute_calls(completion, std::move(outcome), wake.started_at);
    }
    return empty_reply(completion, &outcome, wake);
  }

  std::string_view branch = "text_only";
  if (step_budget_exhausted_) {
    branch = "tools_hidden";
    if (in_.tavrin_mode) budget_mark_ = true;
  } else if (is_blank(completion.content)) {
    return empty_reply(completion, nullptr, wake);
  }
  project_host_wake_return(route_, wake_index_, branch, context_.model, completion, nullptr,
                           context_.tool_names.size());
  // Nothing below reads the request body again.
  turn_.model_call_traces.push_back(turn_record::build_wake_trace_taking_body(
      completion, wake_index_, wake.request.messages->size(), context_.tool_names, wake.request.model,
      wake.started_at, *turn_.clock));
  if (in_.cancel.is_cancelled()) return stop_with_whole_reply(std::move(completion), wake, true);
  if (branch == "text_only" && context_.wake_tool_prefs.quality_gate_enabled && !gate_done_) {
    return gate_hand_back(completion);
  }
  turn_.wakes.push_back(turn_record::WakeRecord{completion.content, completion.reasoning, {}});
  return complete_end(std::move(completion.content), std::move(completion.reasoning), completion.usage);
}

StepEnd TurnLoop::stop_with_whole_reply(llm::ToolsCompletion reply, const WakeOutcome& wake, bool traced) {
  // Its trace and words are written beside the store, so the seal does not
  // wait on copying a huge reply.
  auto completion = std::make_shared<const llm::ToolsCompletion>(std::move(reply));
  const std::size_t words = completion->content.size() + completion->reasoning.size();
  return cancel_exit(
      false,
      [completion, traced, wake_number = wake_index_, sent = wake.request.messages->size(),
       tools = context_.tool_names, model = wake.request.model,
       started = wake.started_at](turn_record::TurnState& turn) {
        if (!traced) {
          turn.model_call_traces.push_back(
              turn_record::build_wake_trace(*completion, wake_number, sent, tools, model, started, *turn.clock));
        }
        keep_stopped_reply(turn, completion->content, completion->reasoning);
      },
      words);
}

StepEnd TurnLoop::gate_hand_back(const llm::ToolsCompletion& completion) {
  const side_calls::FeedRoute feed{in_.app,         in_.bus, in_.job_id,      in_.window_label, route_.address.slot,
                                   in_.llm,         in_.tavrin_mode};
  quality_gate::GateInputs inputs{feed,
                                  &context_,
                                  completion.content,
                                  prep_ ? prep_->answer.user_expects : std::string(),
                                  edited_paths_,
                                  in_.cancel,
                                  wake_index_};
  auto gate = quality_gate::run_quality_gate_side_call(inputs, services_.gate_timings);
  if ((!gate && side_calls::is_cancelled_text(gate.error())) || in_.cancel.is_cancelled()) {
    keep_stopped_reply(turn_, completion.content, completion.reasoning);
    return cancel_exit(false);
  }
  gate_done_ = true;
  const auto paint = [&](std::string_view text) {
    quality_gate::paint_quality_gate_closer(feed, context_.thread_id, context_.coding_session_id, context_.turn_id,
                                            wake_index_, text);
  };
  std::string closer(platform::text::trim(completion.content));
  if (gate && *gate) {
    const quality_gate::GateReport& report = **gate;
    turn_.model_call_traces.push_back(report.trace);
    turn_.usage.add(report.usage);
    if (report.answer.effective_verdict() == quality_gate::QualityGateVerdict::Redo) {
      gate_state_ = quality_gate::QualityGateTurnState{report.answer, completion.content};
      if (!is_blank(report.answer.transition)) paint(report.answer.transition);
      turn_.wakes.push_back(turn_record::WakeRecord{"", completion.reasoning, {}});
      wake_index_ = tool_round::saturating_add(wake_index_, 1);
      prepare_world_steps(true, true, true);
      stamp_minted_wake_request(route_, context_, wake_index_, false);
      return std::nullopt;
    }
    closer = report.answer.merge_handback_speech(completion.content);
  }
  paint(closer);
  turn_.wakes.push_back(turn_record::WakeRecord{closer, completion.reasoning, {}});
  return complete_end(closer, completion.reasoning, completion.usage);
}

StepEnd TurnLoop::execute_calls(const llm::ToolsCompletion& completion, house_tools::wire::ExpandOutcome outcome,
                                std::string_view started_at) {
  project_host_wake_return(route_, wake_index_, "execute", context_.model, completion, &outcome,
                           context_.tool_names.size());
  Json request = base_body(route_.address);
  request["sessionId"] = context_.coding_session_id;
  request["turnId"] = turn_id_;
  request["assistantContent"] = completion.content;
  request["transportToolCalls"] = transport_tool_calls_json(completion.tool_calls);
  request["tools"] = expanded_calls_full_json(outcome.expanded);
  request["wakeIndex"] = wake_index_;
  request["reasoning"] = completion.reasoning;
  request["reasoningDetails"] = completion.reasoning_details ? *completion.reasoning_details : Json(nullptr);
  request["usage"] = usage_json(completion.usage);
  if (in_.via_tavrin) request["viaTavrin"] = true;
  return tool_round(completion, outcome, std::move(request), started_at);
}

void TurnLoop::close_failed_cards(std::span<const house_tools::wire::ExpandFailure> failures) {
  house_tools::dispatch::HouseExecuteOut refused = tool_round::failed_expand_records(failures);
  if (refused.tool_events.empty()) return;
  auto& open = turn_.running_tool_card_ids;
  for (const Json& event : refused.tool_events) {
    const std::string id = event.value("id", "");
    std::erase(open, id);
  }
  route_.send(wake_index_, Json{{"kind", "tool_results"}, {"events", std::move(refused.tool_events)}});
}

// Calls past the limit of one reply never reach a tool round; the next wake
// tells the model which they were, after the round's own messages.
void TurnLoop::note_unrun_calls(const llm::ToolsCompletion& completion) {
  const std::string note = tool_round::mint_unrun_calls_note(completion);
  if (!note.empty()) tables_.wire.push_back(llm::ChatMessage::bare("system", note));
}

StepEnd TurnLoop::empty_reply(const llm::ToolsCompletion& completion, const house_tools::wire::ExpandOutcome* outcome,
                              const WakeOutcome& wake) {
  Json trace = turn_record::build_wake_trace(completion, wake_index_, wake.request.messages->size(),
                                             context_.tool_names, wake.request.model, wake.started_at, *turn_.clock);
  if (outcome) {
    project_host_wake_return(route_, wake_index_, "empty_expand", context_.model, completion, outcome,
                             context_.tool_names.size());
  } else {
    trace["wakeDiagnostic"] = Json{{"phase", "empty_completion_rewake"},
                                   {"leftMachine", true},
                                   {"stopKind", nullptr},
                                   {"reason", EMPTY_COMPLETION_REASON}};
  }
  turn_.model_call_traces.push_back(std::move(trace));
  if (outcome) close_failed_cards(outcome->failures);
  // Every re-wake is a paid call: a model that keeps answering nothing
  // usable ends the turn instead of looping until the user stops it.
  if (!in_.tavrin_mode && empty_rewakes_ >= EMPTY_REWAKE_LIMIT) return fail_exit(nothing_ran_ending(outcome));
  ++empty_rewakes_;
  const std::size_t wire_before = tables_.wire.size();
  note_unrun_calls(completion);

  const bool cut = outcome && std::ranges::any_of(outcome->failures, tool_round::is_cut_call);
  const bool unread = outcome && std::ranges::any_of(outcome->failures, tool_round::is_edit_before_read);
  const bool new_guidance = (cut && !cut_guidance_in_wire_) || (unread && !read_guidance_in_wire_);
  if (outcome && (!empty_expand_bookend_done_ || new_guidance)) {
    // A call cut off by the output limit, or an edit sent before its file
    // was read, needs its guidance in the wire even when an earlier bookend
    // of the turn was about something else.
    const std::string bookend = tool_round::mint_empty_expand_bookend(outcome->failures);
    if (!bookend.empty()) {
      tables_.wire.push_back(llm::ChatMessage::bare("system", bookend));
      cut_guidance_in_wire_ = cut_guidance_in_wire_ || cut;
      read_guidance_in_wire_ = read_guidance_in_wire_ || unread;
    }
  }
  if (outcome && !empty_expand_bookend_done_) {
    empty_expand_bookend_done_ = true;
    if (!turn_.running_tool_card_ids.empty()) {
      project_host_abandon_paints(route_, wake_index_, turn_.running_tool_card_ids);
      turn_.running_tool_card_ids.clear();
    }
    route_.send(wake_index_, Json{{"kind", "empty_expand_rewake"}, {"expandFailures", outcome->failures_json()}});
    wake_index_ = tool_round::saturating_add(wake_index_, 1);
    prepare_world_steps(true, false, true);
    apply_coding_tool_hide(context_, in_.tavrin_mode, wake_index_, turn_.tool_count);
  } else {
    wake_index_ = tool_round::saturating_add(wake_index_, 1);
    // The request is built from the world, so a note added to the wire
    // reaches the model only once the world is minted again.
    if (tables_.wire.size() != wire_before) {
      prepare_world_steps(true, false, true);
      apply_coding_tool_hide(context_, in_.tavrin_mode, wake_index_, turn_.tool_count);
    }
  }
  stamp_minted_wake_request(route_, context_, wake_index_, false);
  return std::nullopt;
}

}  // namespace host_chat_turn::loop
