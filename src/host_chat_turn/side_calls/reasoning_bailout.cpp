/*
 * Detects a wake that reasons for too long and prepares the message that gets the next wake to
 * act. The caller feeds deltas to WakeReasoningWatch::take; on true it stops the stream and passes
 * the buffered reasoning to run_reasoning_bailout, whose rewake text goes into
 * BailoutTurnState::after_bailout. From then on request_messages appends that text to the wire and
 * feed_wake_index keeps reporting under the first stopped wake, until after_completion clears
 * both. The budget is shared by the turn's wakes and is not given back by a completion.
 */
#include "host_chat_turn/side_calls/reasoning_bailout.hpp"

#include <exception>
#include <utility>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls {

using platform::Json;

namespace {

// Characters of valid UTF-8 are its bytes that do not continue a sequence;
// counting those stays exact when a character is split across deltas.
std::size_t lead_bytes(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Continuation bytes have the form 10xxxxxx. For the bytes C3 A9, one character, C3 masks to
    // C0 and counts, while A9 masks to 80 and does not, so the sum is 1 even if the two bytes
    // arrive in separate deltas.
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Used for the request and again for the trace, so the trace shows the messages that were sent. A
// change in their number also has to reach the fixed messageCount in bailout_side_call_trace.
std::vector<llm::ChatMessage> bailout_messages(std::string_view reasoning) {
  return {llm::ChatMessage::bare("system", std::string(BAILOUT_INSTRUCTION)),
          llm::ChatMessage::bare("user", std::string(reasoning))};
}

}  // namespace

// The last sentence spells out the tool's name, so it has to change together with
// BAILOUT_SCHEMA_NAME.
const std::string_view BAILOUT_INSTRUCTION =
    "You are a reasoning bailout condenser.\n"
    "\n"
    "A coding agent has been reasoning for too long and is trapped in a loop. You are given everything it reasoned "
    "so far. Your job is to distill it into action so the agent can snap out of it and move.\n"
    "\n"
    "Extract:\n"
    "1. DECISIONS \u2014 the concrete conclusions the reasoning reached. What did it figure out? What did it settle "
    "on? Only what is actually decided, not open questions.\n"
    "2. NEXT_MOVE \u2014 the minimum mutation(s) that move this forward regardless of what comes after. Tool calls "
    "this wake. Not a plan. Not a list of later steps.\n"
    "\n"
    "Be terse. The agent is stuck; it needs clarity, not more words.\n"
    "\n"
    "No commentary. Call virelo_reasoning_bailout.";

const std::string_view BAILOUT_CONTINUE_TEXT =
    "You were spinning out vs taking action. You have enough to act. Act on the minimum mutation(s) that moves "
    "this forward regardless of what comes after by calling the tool(s) now. You can re-assess where you stand in "
    "the subsequent turn.";

const platform::json_record::RecordReader<BailoutJson>& BailoutJson::json_reader() {
  // Both keys are optional here although the schema requires them: bailout_call judges the content
  // itself and accepts an answer with only one of them filled in. The reader is built once, on
  // first use.
  static const auto reader = platform::json_record::RecordReader<BailoutJson>("BailoutJson")
                                 .optional("decisions", &BailoutJson::decisions)
                                 .optional("next_move", &BailoutJson::next_move);
  return reader;
}

namespace {

// The property names have to match the keys that BailoutJson::json_reader reads.
Json bailout_response_schema() {
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"decisions", "next_move"})},
      {"properties",
       {{"decisions",
         {{"type", "string"},
          {"description", "The concrete conclusions the reasoning reached. What was figured out or settled on."}}},
        {"next_move",
         {{"type", "string"},
          {"description",
           "The minimum mutation(s) that move this forward regardless of what comes after. Tool calls this wake. "
           "Not a plan."}}}}},
  };
}

}  // namespace

// Serves both the successful and the failed call. The end time is taken inside, so it should be
// called as soon as the call is over.
Json bailout_side_call_trace(std::string_view model, std::string_view reasoning, std::string_view started_at,
                             std::string_view content, const llm::LlmUsage& usage,
                             const std::optional<std::string>& error) {
  const std::string name(BAILOUT_SCHEMA_NAME);
  Json trace = Json::object();
  trace["actor"] = std::string(BAILOUT_ACTOR);
  trace["sideCall"] = true;
  trace["sideCallTitle"] = std::string(BAILOUT_TRACE_TITLE);
  trace["sideCallSchemaName"] = name;
  trace["mode"] = std::string(STRUCTURED_SIDE_CALL_MODE);
  trace["iteration"] = 0;
  trace["messageCount"] = 2;
  trace["startedAt"] = std::string(started_at);
  trace["createdAt"] = std::string(started_at);
  trace["endedAt"] = trace_time_now();
  // Rebuilt from the reasoning, not captured from the request: the tool's parameters are cut down
  // to a bare object type, without the properties that were sent.
  trace["requestBody"] =
      Json{{"messages", messages_for_side_trace(bailout_messages(reasoning))},
           {"model", std::string(model)},
           {"tool_choice", {{"function", {{"name", name}}}, {"type", "function"}}},
           {"tools", Json::array({Json{{"function", {{"name", name}, {"parameters", {{"type", "object"}}}}},
                                       {"type", "function"}}})}};
  Json response{{"content", std::string(content)}, {"model", std::string(model)}, {"usage", llm_usage_value(usage)}};
  trace["content"] = std::string(content);
  // The error is written at the top and inside the response; on success neither has the key.
  if (error) {
    trace["error"] = *error;
    response["error"] = *error;
  }
  trace["response"] = std::move(response);
  return trace;
}

namespace {

// Takes the start time itself, so the start and end of a failed trace lie close together and do
// not measure the call.
Json failed_reasoning_bailout_trace(std::string_view model, std::string_view reasoning, std::string_view error) {
  return bailout_side_call_trace(model, reasoning, trace_time_now(), "", llm::LlmUsage{}, std::string(error));
}

}  // namespace

// Builds a new string, which lets after_bailout pass its own shown_so_far_ as a view and assign
// the result back to it.
std::string continue_reasoning_display(std::string_view shown_so_far, std::string_view reasoning) {
  if (!shown_so_far.empty() && !reasoning.empty()) {
    return std::string(shown_so_far) + "\n" + std::string(reasoning);
  }
  return std::string(shown_so_far.empty() ? reasoning : shown_so_far);
}

bool BailoutBudget::try_take() {
  std::uint32_t used = used_.load();
  while (used < BAILOUTS_PER_TURN) {
    // A failed exchange reloads used, so the loop tests the limit again before each new try. The
    // count goes 0, 1, 2 and stops there even when wakes compete, whereas a plain increment could
    // overshoot.
    if (used_.compare_exchange_weak(used, used + 1)) return true;
  }
  return false;
}

bool WakeReasoningWatch::take(std::string_view delta) {
  // Buffer and count grow before any check, so reasoning() includes the delta that crossed the
  // threshold and whatever arrives after it.
  buffer_ += delta;
  chars_ += lead_bytes(delta);
  // The threshold itself is still allowed: 32,999 characters go on, 33,000 trigger. Testing
  // bailed_out_ before the budget keeps one wake from taking two bailouts.
  if (chars_ <= BAILOUT_THRESHOLD_CHARS || bailed_out_) return false;
  // With the budget used up the wake simply streams on; bailed_out_ stays false, because nothing
  // was stopped.
  if (!budget_.try_take()) return false;
  bailed_out_ = true;
  return true;
}

namespace {

// Leaves condensed false and usage at its default, and gives the next wake the order to act
// without a summary.
BailoutResult bailout_failure(const SideCallContext& context, std::string_view reasoning) {
  BailoutResult result;
  result.rewake_text = std::string(BAILOUT_CONTINUE_TEXT);
  result.trace = failed_reasoning_bailout_trace(context.model, reasoning, BAILOUT_FAILED_TEXT);
  return result;
}

BailoutResult bailout_call(std::string_view reasoning, const SideCallContext& context,
                           const platform::runtime::CancellationToken& turn_token, const SideCallTimings& timings) {
  const auto failure = [&] { return bailout_failure(context, reasoning); };
  // Checked before anything is sent, so a stopped turn or a blank key or model costs no call.
  if (turn_token.is_cancelled() || platform::text::is_blank(context.api_key) ||
      platform::text::is_blank(context.model)) {
    return failure();
  }
  const std::vector<llm::ChatMessage> messages = bailout_messages(reasoning);
  const Json schema = bailout_response_schema();
  const std::string started_at = trace_time_now();
  const std::string site_address = llm::current_endpoints().site_address;
  auto outcome = call_with_deadline(
      turn_token, timings.bailout_timeout, [&](const platform::runtime::CancellationToken& child) {
        return llm::structured_completion_at<BailoutJson>(context.api_key, context.model, messages,
                                                          BAILOUT_SCHEMA_NAME, schema, 0.0, context.thread_id,
                                                          site_address, context.endpoint_view(), child,
                                                          timings.completion);
      });
  if (!outcome.result) return failure();
  // Both are views into outcome, which has to stay unchanged until the rewake text is built.
  const std::string_view decisions = platform::text::trim(outcome.result->value.decisions);
  const std::string_view next_move = platform::text::trim(outcome.result->value.next_move);
  // One filled field is enough; the other then leaves its heading in the rewake text with nothing
  // under it.
  if (decisions.empty() && next_move.empty()) return failure();

  BailoutResult result;
  result.condensed = true;
  result.usage = outcome.result->usage;
  // The trace keeps the raw reply, while the rewake text uses the trimmed fields.
  result.trace = bailout_side_call_trace(context.model, reasoning, started_at, outcome.result->raw_text,
                                         outcome.result->usage, std::nullopt);
  result.rewake_text = "Your reasoning was halted at the bailout threshold. Here is what you concluded:\n\nDECISIONS:\n" +
                       std::string(decisions) + "\n\nNEXT MOVE:\n" + std::string(next_move) + "\n\n" +
                       std::string(BAILOUT_CONTINUE_TEXT);
  return result;
}

}  // namespace

BailoutResult run_reasoning_bailout(std::string_view reasoning, const SideCallContext& context,
                                    const platform::runtime::CancellationToken& turn_token,
                                    const SideCallTimings& timings) {
  // An exception ends in the same result as a failed call, so the caller has a rewake text and a
  // trace to go on with.
  try {
    return bailout_call(reasoning, context, turn_token, timings);
  } catch (const std::exception&) {
    return bailout_failure(context, reasoning);
  }
}

void mark_bailout_wake_trace(Json& wake_trace, std::string_view reasoning) {
  if (!wake_trace.is_object()) return;
  // The pointer to "response" is taken before the top level gains its keys, so this relies on a
  // Json object keeping its elements in place when others are added.
  for (Json* target : {&wake_trace, wake_trace.contains("response") && wake_trace["response"].is_object()
                                        ? &wake_trace["response"]
                                        : nullptr}) {
    if (target == nullptr) continue;
    (*target)["reasoning"] = std::string(reasoning);
    (*target)["finishReason"] = std::string(BAILOUT_WAKE_ERROR);
  }
}

Json wake_return_delta() { return Json{{"kind", "wake_return"}}; }

void BailoutTurnState::after_bailout(std::uint64_t wake_index, std::string_view reasoning,
                                     std::string_view rewake_text) {
  pending_ = llm::ChatMessage::bare("system", std::string(rewake_text));
  shown_so_far_ = continue_reasoning_display(shown_so_far_, reasoning);
  // Zero stands for no stopped wake, so indices are expected to start at 1. If wakes 3 and 4 are
  // both stopped, the value stays 3.
  if (first_bailed_wake_ == 0) first_bailed_wake_ = wake_index;
}

// Leaves the budget alone: the limit holds for the whole turn, not for each run of stopped wakes.
void BailoutTurnState::after_completion() {
  pending_.reset();
  shown_so_far_.clear();
  first_bailed_wake_ = 0;
}

std::vector<llm::ChatMessage> BailoutTurnState::request_messages(std::vector<llm::ChatMessage> wire) const {
  // Copied, not consumed, so further requests carry the message too until a wake completes.
  if (pending_) wire.push_back(*pending_);
  return wire;
}

// With wake 3 stopped and its reasoning shown, wake 4 reports as 3; after a completion the shown
// text is empty and wake 5 reports as 5.
std::uint64_t BailoutTurnState::feed_wake_index(std::uint64_t own_index) const {
  if (shown_so_far_.empty()) return own_index;
  return first_bailed_wake_ == 0 ? 1 : first_bailed_wake_;
}

}  // namespace host_chat_turn::side_calls
