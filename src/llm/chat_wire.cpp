#include "llm/chat_wire.hpp"

#include <utility>

namespace llm {

OrderedJson ToolFunctionCall::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["arguments"] = arguments;
  return out;
}

OrderedJson ToolCall::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["type"] = type;
  out["function"] = function.to_json();
  if (thought_signature) out["thought_signature"] = *thought_signature;
  return out;
}

Json ToolCall::to_json_value() const {
  Json out = Json::object();
  out["id"] = id;
  out["type"] = type;
  out["function"] = Json{{"name", function.name}, {"arguments", function.arguments}};
  if (thought_signature) out["thought_signature"] = *thought_signature;
  return out;
}

ChatMessage ChatMessage::user(std::string content) { return bare("user", std::move(content)); }

ChatMessage ChatMessage::bare(std::string role, std::string content) {
  ChatMessage message;
  message.role = std::move(role);
  message.content = std::move(content);
  return message;
}

ChatMessage ChatMessage::tool_result(std::string_view tool_call_id, std::string content) {
  ChatMessage message = bare("tool", std::move(content));
  message.tool_call_id = std::string(tool_call_id);
  return message;
}

ChatMessage ChatMessage::assistant_tool_calls(std::string content,
                                              std::optional<std::vector<ToolCall>> tool_calls) {
  ChatMessage message = bare("assistant", std::move(content));
  message.tool_calls = std::move(tool_calls);
  return message;
}

ChatMessage ChatMessage::with_image_parts(std::vector<ImagePart> parts) && {
  if (!parts.empty()) image_parts = std::move(parts);
  return std::move(*this);
}

ChatMessage ChatMessage::with_seated_fingerprints(Json fingerprints) && {
  seated_fingerprints = std::move(fingerprints);
  return std::move(*this);
}

OrderedJson ChatMessage::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["role"] = role;
  out["content"] = content;
  if (cache_ephemeral) out["cache_ephemeral"] = true;
  if (tool_calls) {
    OrderedJson calls = OrderedJson::array();
    for (const ToolCall& call : *tool_calls) calls.push_back(call.to_json());
    out["tool_calls"] = std::move(calls);
  }
  if (tool_call_id) out["tool_call_id"] = *tool_call_id;
  if (reasoning) out["reasoning"] = *reasoning;
  if (reasoning_details) {
    out["reasoning_details"] = OrderedJson::parse(platform::dump_compact(*reasoning_details));
  }
  return out;
}

std::string ChatMessage::to_json_text() const { return platform::dump_compact(to_json()); }

}  // namespace llm
