/*
 * Runs one schema-bound model call that judges a turn's closing speech, and shows its progress in
 * the chat feed. The run checks for cancellation and for a usable key and model, announces the
 * request, then makes the call under a deadline while a stream callback pushes each new transition
 * text through a feed lane. The outcome then splits into timeout, stop, failure or answer, and
 * each of these finishes the lane before the run returns. Painting the closer is separate: it
 * sends one event straight to the feed and uses no lane.
 */
#include "host_chat_turn/quality_gate/run.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::quality_gate {

using platform::Json;
using platform::runtime::CancellationToken;

namespace {

// Both texts are matched against the completion's error to tell a stop from a real failure; the
// second is also the error the run itself returns.
constexpr std::string_view STOPPED_TEXT = "stopped";
constexpr std::string_view CANCELLED_TEXT = "cancelled";

// The text streamed so far and the transition last shown, shared between
// the run and its stream callback; neither lock is held while pushing.
struct StreamCells {
  std::mutex buffer_mutex;
  std::string buffer;
  std::mutex shown_mutex;
  std::string shown;

  // Returns a copy made under the lock, so the caller's text stays the same even if the callback
  // stores another transition.
  std::string shown_now() {
    std::lock_guard lock(shown_mutex);
    return shown;
  }
};

side_calls::SideCallContext feed_context(const turn_context::CodingTurnContext& context) {
  side_calls::SideCallContext out;
  out.session_id = context.coding_session_id;
  out.thread_id = context.thread_id;
  out.turn_id = context.turn_id;
  return out;
}

// The content is the whole text to show, not the part added since the last push: callers pass the
// full transition or the full hand-back speech.
Json quality_gate_assistant_feed_body(std::string_view thread_id, bool tavrin_driven,
                                      const std::optional<std::string>& window_label,
                                      const std::optional<std::string>& tavrin_slot, std::string_view session_id,
                                      std::string_view turn_id, std::uint32_t wake_index, std::string_view text) {
  Json body = side_calls::feed_base_body("", thread_id, tavrin_driven, window_label, tavrin_slot);
  body["sessionId"] = std::string(session_id);
  body["turnId"] = std::string(turn_id);
  body["wakeIndex"] = wake_index;
  body["delta"] = Json{{"kind", "assistant"}, {"content", std::string(text)}};
  return body;
}

}  // namespace

void paint_quality_gate_closer(const side_calls::FeedRoute& route, std::string_view thread_id,
                               std::string_view session_id, std::string_view turn_id, std::uint32_t wake_index,
                               std::string_view closer) {
  const std::string_view text = platform::text::trim(closer);
  if (text.empty()) return;
  side_calls::SideCallContext ids;
  ids.session_id = std::string(session_id);
  ids.thread_id = std::string(thread_id);
  ids.turn_id = std::string(turn_id);
  side_calls::push_side_call_feed(
      route, side_calls::side_call_feed_payload(route, ids, wake_index,
                                                Json{{"kind", "quality_gate_release"}, {"content", text}}));
}

platform::Result<std::optional<GateReport>> run_quality_gate_side_call(const GateInputs& inputs,
                                                                       const GateTimings& timings) {
  const turn_context::CodingTurnContext& context = *inputs.context;
  // Checked ahead of the key and model, so a stopped turn is reported as cancelled even when the
  // gate could not have run anyway.
  if (inputs.turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
  if (platform::text::is_blank(context.api_key) || platform::text::is_blank(context.model)) {
    return std::optional<GateReport>();
  }
  // A copy, because the job id is cleared for the run's own events while the caller's route must
  // keep its id.
  side_calls::FeedRoute route = inputs.route;
  route.job_id.clear();
  const side_calls::SideCallContext ids = feed_context(context);
  const auto send = [&](Json delta) {
    side_calls::push_side_call_feed(route, side_calls::side_call_feed_payload(route, ids, inputs.wake_index,
                                                                              std::move(delta)));
  };
  const auto assistant_body = [&](std::string_view text) {
    return quality_gate_assistant_feed_body(context.thread_id, route.tavrin_driven, route.window_label,
                                            route.tavrin_slot, context.coding_session_id, context.turn_id,
                                            inputs.wake_index, text);
  };

  const std::vector<llm::ChatMessage> messages =
      quality_gate_messages(context, inputs.closer, inputs.user_expects, inputs.edited_paths, route.tavrin_driven);
  const Json schema = quality_gate_response_schema();
  // Sent before the call starts, so the feed has the request ahead of any transition text.
  send(side_calls::minted_request_delta(context.model, Json{{"triage", true}, {"triageMode", TRIAGE_MODE}}));

  const std::string started_at = side_calls::trace_time_now();
  auto cells = std::make_shared<StreamCells>();
  // Declared outside the call because the lane is started with the child token, which exists only
  // inside it, yet must be finished after the call has returned.
  std::optional<turn_bus::feed_lane::StreamFeedLane> lane;
  const llm::OptionalEndpoint endpoint =
      context.endpoint ? llm::OptionalEndpoint(std::string_view(*context.endpoint)) : std::nullopt;
  const std::string site_address = llm::current_endpoints().site_address;

  auto outcome = side_calls::call_with_deadline(inputs.turn_token, timings.timeout, [&](const CancellationToken& child) {
    // Without a pacer the argument is left out, so the lane falls back to its own default pacing.
    lane = timings.pacer ? turn_bus::feed_lane::StreamFeedLane::start(route.app, route.bus, nullptr, child,
                                                                      std::nullopt, *timings.pacer)
                         : turn_bus::feed_lane::StreamFeedLane::start(route.app, route.bus, nullptr, child,
                                                                      std::nullopt);
    const llm::ToolsDeltaSink on_delta = [&](const llm::ToolsStreamDelta& delta) {
      // Only speech carries the JSON answer; other kinds of delta are ignored.
      const auto* speech = std::get_if<llm::Speech>(&delta);
      if (speech == nullptr) return;
      std::string transition;
      {
        std::lock_guard lock(cells->buffer_mutex);
        // A replacing delta starts the answer over, so the old text must go first or the two would
        // be parsed as one broken JSON text.
        if (speech->replace) cells->buffer.clear();
        cells->buffer += speech->text;
        // Read from the whole buffer each time, since one delta may end in the middle of the
        // field.
        transition = transition_from_partial_json(cells->buffer);
      }
      if (transition.empty()) return;
      {
        std::lock_guard lock(cells->shown_mutex);
        // Deltas that only extend later fields leave the transition as it was; without this test
        // each of them would push the same text again.
        if (cells->shown == transition) return;
        cells->shown = transition;
      }
      lane->push(assistant_body(transition));
    };
    return llm::structured_completion_stream_at<QualityGateJson>(context.api_key, context.model, messages,
                                                                 SCHEMA_NAME, schema, 0.0, context.thread_id,
                                                                 site_address, endpoint, child, on_delta,
                                                                 timings.completion);
  });
  const std::string shown = cells->shown_now();
  auto& completion = outcome.result;

  // Shared by timeout and failure: it repeats the last shown transition, if there was one, as the
  // lane's closing text, and returns a report with a default answer, zero usage and the error in
  // its trace. The result is a success value, so the turn goes on.
  const auto failed_report = [&](const std::string& error) {
    if (!shown.empty()) lane->push(assistant_body(shown));
    std::move(*lane).finish();
    GateReport report;
    report.trace = side_calls::mint_structured_side_call_trace(TRACE_TITLE, SCHEMA_NAME, context.model, messages,
                                                               started_at, llm::LlmUsage{}, "", error);
    return std::optional<GateReport>(std::move(report));
  };

  // Tested before the completion's own error, so the trace carries the fixed timeout text whatever
  // the interrupted call reported.
  if (outcome.timed_out) {
    send(Json{{"kind", "triage_timeout"},
              {"model", context.model},
              {"timeoutMs", GATE_TIMEOUT.count()},
              {"triageMode", TRIAGE_MODE}});
    return failed_report(std::string(TIMEOUT_ERROR));
  }
  if (!completion) {
    // A stop shows either in the error text or in the turn's token. The token then decides the
    // result: if it is cancelled the run fails with the cancelled text, otherwise only this call
    // was stopped and an empty optional lets the turn continue.
    const bool stopped = completion.error() == STOPPED_TEXT || completion.error() == CANCELLED_TEXT ||
                         inputs.turn_token.is_cancelled();
    if (stopped) {
      std::move(*lane).finish();
      if (inputs.turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
      return std::optional<GateReport>();
    }
    return failed_report(completion.error());
  }

  GateReport report;
  report.answer = QualityGateAnswer::from_record(completion->value, shown);
  report.usage = completion->usage;
  // A redo hands nothing back, so the lane ends without a last text. Any other verdict ends on the
  // closer merged with the answer, unless that merge is blank.
  if (report.answer.effective_verdict() == QualityGateVerdict::Redo) {
    std::move(*lane).finish();
  } else {
    const std::string handback = report.answer.merge_handback_speech(inputs.closer);
    std::optional<Json> last;
    if (!platform::text::is_blank(handback)) last = assistant_body(handback);
    std::move(*lane).finish_at_speech_pace(std::move(last));
  }
  // The turn can be stopped while the lane is finishing, so the token is read once more; in that
  // case no response event is sent and no trace is returned.
  if (inputs.turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
  send(Json{{"kind", "triage_model_response"},
            {"triageMode", TRIAGE_MODE},
            {"content", completion->raw_text},
            {"model", context.model},
            {"usage", side_calls::llm_usage_value(completion->usage)},
            {"qualityGate", report.answer.to_feed_json()}});
  report.trace = side_calls::mint_structured_side_call_trace(TRACE_TITLE, SCHEMA_NAME, context.model, messages,
                                                             started_at, completion->usage, completion->raw_text,
                                                             std::nullopt);
  return std::optional<GateReport>(std::move(report));
}

}  // namespace host_chat_turn::quality_gate
