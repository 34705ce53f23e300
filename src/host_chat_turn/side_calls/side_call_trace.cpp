/*
 * Turns finished side calls into JSON trace records and folds those of a tool execution into the
 * turn's totals. A caller takes the start time before its call and mints the record once the call
 * is over, because minting reads the clock itself for the end time. Traces and usage are absorbed
 * independently, so either may be present without the other.
 */
#include "host_chat_turn/side_calls/side_call_trace.hpp"

#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace host_chat_turn::side_calls {

std::string trace_time_now() { return platform::time::format_rfc3339_utc_ns(platform::time::now_ns()); }

Json messages_for_side_trace(const std::vector<ChatMessage>& messages) {
  // Created as an array so that an empty message list is written as [] rather than null.
  Json entries = Json::array();
  for (const ChatMessage& message : messages) {
    entries.push_back(Json{{"content", message.content}, {"role", message.role}});
  }
  return entries;
}

Json mint_structured_side_call_trace(std::string_view title, std::string_view schema_name, std::string_view model,
                                     const std::vector<ChatMessage>& messages, std::string_view started_at,
                                     const LlmUsage& usage, std::string_view content,
                                     const std::optional<std::string>& error) {
  const std::string ended_at = trace_time_now();
  Json trace = Json::object();
  trace["actor"] = "side";
  trace["sideCall"] = true;
  trace["sideCallTitle"] = std::string(title);
  trace["sideCallSchemaName"] = std::string(schema_name);
  trace["mode"] = std::string(STRUCTURED_SIDE_CALL_MODE);
  trace["iteration"] = 0;
  trace["messageCount"] = messages.size();
  trace["startedAt"] = std::string(started_at);
  trace["createdAt"] = std::string(started_at);
  trace["endedAt"] = ended_at;
  trace["requestBody"] = Json{{"messages", messages_for_side_trace(messages)}, {"model", std::string(model)}};
  Json response{{"content", std::string(content)}, {"model", std::string(model)}, {"usage", llm_usage_value(usage)}};
  trace["content"] = std::string(content);
  // A failed call whose message is blank leaves a record without the key, just like a successful
  // one.
  if (error && !platform::text::is_blank(*error)) {
    trace["error"] = *error;
    response["error"] = *error;
  }
  trace["response"] = std::move(response);
  return trace;
}

void absorb_execute_side_calls(std::vector<Json>& traces, LlmUsage& usage, const Json& execute) {
  if (const Json* side = platform::find_member(execute, "sideTraces"); side != nullptr && side->is_array()) {
    // The execute result is const, so entries are copied, in order, behind the traces already
    // there.
    for (const Json& trace : *side) traces.push_back(trace);
  }
  if (const Json* side = platform::find_member(execute, "sideUsage"); side != nullptr) {
    // The bare counts are wrapped under "usage", the shape they have in a provider's reply.
    add_usage(usage, LlmUsage::from_provider(Json{{"usage", *side}}));
  }
}

}  // namespace host_chat_turn::side_calls
