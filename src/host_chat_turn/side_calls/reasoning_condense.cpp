/*
 * Decides what reasoning an assistant message carries back to the model, and shortens it with a
 * side call when it is too long. attach_confirmation_wire_reasoning applies the model's wire
 * policy first and reaches run_condense_side_call only for text above the floor; the ledger it
 * returns holds the trace and usage of that call, for the caller to add. Whenever condensing gives
 * no usable text, a cut of the raw reasoning takes its place. A separate pass,
 * age_wire_reasoning_retain_for_model, blanks the reasoning of older tool-calling messages.
 */
#include "host_chat_turn/side_calls/reasoning_condense.hpp"

#include <exception>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "llm/message_mapping.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls {

using platform::Json;

// Names the tool literally, so it has to change together with CONDENSE_SCHEMA_NAME.
const std::string_view CONDENSE_INSTRUCTION =
    "Condense this into a smaller version in the same voice focused on the important understanding or decisions "
    "made. Don't overthink it.\nNo commentary. Call virelo_reasoning_condense.";

const platform::json_record::RecordReader<CondenseJson>& CondenseJson::json_reader() {
  // Optional, so that an answer without the key can be read as empty text, which the caller
  // replaces with the raw cut.
  static const auto reader = platform::json_record::RecordReader<CondenseJson>("CondenseJson")
                                 .optional("condensed", &CondenseJson::condensed);
  return reader;
}

namespace {

Json condense_response_schema() {
  return Json{{"additionalProperties", false},
              {"properties",
               {{"condensed",
                 {{"description",
                   "Smaller version of the reasoning in the same voice, focused on important understanding or "
                   "decisions."},
                  {"type", "string"}}}}},
              {"required", Json::array({"condensed"})},
              {"type", "object"}};
}

}  // namespace

// Cuts by characters, not bytes, to the same length up to which reasoning is sent unshortened.
std::string raw_under_floor(std::string_view text) {
  return std::string(platform::text::take_chars(text, CONDENSE_FLOOR_CHARS));
}

namespace {

// Gives an error only when no call was made: turn stopped, or key or model blank. A call that was
// made and failed gives a value, with empty text and a ledger that records the failure, so its
// trace is not lost.
platform::Result<std::pair<std::string, SideCallLedger>> condense_call(
    std::string_view reasoning, const SideCallContext& context,
    const platform::runtime::CancellationToken& turn_token, const SideCallTimings& timings) {
  if (turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
  if (platform::text::is_blank(context.api_key) || platform::text::is_blank(context.model)) {
    return platform::fail(std::string(CONDENSE_NO_LLM_TEXT));
  }
  const Json schema = condense_response_schema();
  const std::vector<llm::ChatMessage> messages = {llm::ChatMessage::bare("system", std::string(CONDENSE_INSTRUCTION)),
                                                  llm::ChatMessage::bare("user", std::string(reasoning))};
  // Taken before the call, so the trace covers the time spent waiting.
  const std::string started_at = trace_time_now();
  const std::string site_address = llm::current_endpoints().site_address;

  auto outcome = call_with_deadline(
      turn_token, timings.condense_timeout, [&](const platform::runtime::CancellationToken& child) {
        return llm::structured_completion_at<CondenseJson>(context.api_key, context.model, messages,
                                                           CONDENSE_SCHEMA_NAME, schema, 0.0, context.thread_id,
                                                           site_address, context.endpoint_view(), child,
                                                           timings.completion);
      });

  SideCallLedger ledger;
  const auto record = [&](const llm::LlmUsage& usage, std::string_view content,
                          const std::optional<std::string>& error) {
    ledger.record(mint_structured_side_call_trace(CONDENSE_TRACE_TITLE, CONDENSE_SCHEMA_NAME, context.model,
                                                  messages, started_at, usage, content, error),
                  usage);
  };
  if (outcome.result) {
    record(outcome.result->usage, outcome.result->raw_text, std::nullopt);
    return std::pair<std::string, SideCallLedger>(std::move(outcome.result->value.condensed), std::move(ledger));
  }
  // A time-out gets its own text in place of whatever error the interrupted completion returned.
  // Usage is recorded as zero, since there is no reply to read it from.
  record(llm::LlmUsage{}, "",
         outcome.timed_out ? std::string(CONDENSE_TIMEOUT_TEXT) : std::move(outcome.result.error()));
  return std::pair<std::string, SideCallLedger>(std::string(), std::move(ledger));
}

}  // namespace

platform::Result<std::pair<std::string, SideCallLedger>> run_condense_side_call(
    std::string_view reasoning, const SideCallContext& context,
    const platform::runtime::CancellationToken& turn_token, const SideCallTimings& timings) {
  // An exception becomes an error result, which attach_confirmation_wire_reasoning treats like a
  // call that was not made: raw cut, empty ledger.
  try {
    return condense_call(reasoning, context, turn_token, timings);
  } catch (const std::exception& error) {
    return platform::fail(std::string(error.what()));
  }
}

SideCallLedger attach_confirmation_wire_reasoning(llm::ChatMessage& message, const llm::ToolsCompletion& completion,
                                                  const SideCallContext& context,
                                                  const platform::runtime::CancellationToken& turn_token,
                                                  const SideCallTimings& timings) {
  const llm::ReasoningWirePolicy policy = llm::reasoning_wire_emit_policy(context.model);
  // Under this policy the details are dropped and the plain text is handled below. Under the
  // others the completion's details replace the message's, and a completion without details leaves
  // the message's as they were.
  if (policy == llm::REASONING_WIRE_CONTENT) {
    message.reasoning_details.reset();
  } else if (completion.reasoning_details) {
    message.reasoning_details = completion.reasoning_details;
  }
  // For these two policies the plain text is removed and no side call is made; details set above
  // stay on the message.
  if (policy == llm::REASONING_WIRE_ANTHROPIC || policy == llm::REASONING_WIRE_GEMINI3) {
    message.reasoning.reset();
    return {};
  }
  const std::string_view reasoning = platform::text::trim(completion.reasoning);
  if (reasoning.empty()) {
    message.reasoning.reset();
    return {};
  }
  // The floor is inclusive: text of exactly that length goes out whole, and one character more
  // starts the side call.
  if (platform::text::count_chars(reasoning) <= CONDENSE_FLOOR_CHARS) {
    message.reasoning = std::string(reasoning);
    return {};
  }
  auto condensed = run_condense_side_call(reasoning, context, turn_token, timings);
  if (!condensed) {
    message.reasoning = raw_under_floor(reasoning);
    return {};
  }
  const std::string_view text = platform::text::trim(condensed->first);
  // A blank answer falls back to the raw cut, but the ledger is still returned because the call
  // did take place. A condensed text is used at whatever length it came back.
  message.reasoning = text.empty() ? raw_under_floor(reasoning) : std::string(text);
  return std::move(condensed->second);
}

// Indices come out in message order, oldest first, which the aging pass relies on. An empty tool
// call list does not count.
std::vector<std::size_t> assistant_tools_indices(const std::vector<llm::ChatMessage>& messages) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const llm::ChatMessage& message = messages[i];
    if (message.role == "assistant" && message.tool_calls && !message.tool_calls->empty()) out.push_back(i);
  }
  return out;
}

void age_wire_reasoning_retain_for_model(std::vector<llm::ChatMessage>& messages, std::string_view /*model*/) {
  const std::vector<std::size_t> indices = assistant_tools_indices(messages);
  if (indices.size() <= REASONING_KEPT_MESSAGES) return;
  // Stops short of the newest entries: with 5 indices and a limit of 2, positions 0, 1 and 2 are
  // blanked, 3 and 4 kept. Adding on the left avoids an unsigned subtraction that could wrap.
  for (std::size_t i = 0; i + REASONING_KEPT_MESSAGES < indices.size(); ++i) {
    llm::ChatMessage& message = messages[indices[i]];
    // Set to empty values, not reset as in attach_confirmation_wire_reasoning, so both fields
    // remain present on the aged message.
    message.reasoning = std::string();
    message.reasoning_details = Json::array();
  }
}

}  // namespace host_chat_turn::side_calls
