/*
 * Builds chat messages and tool calls, turns them into JSON and keeps a message list in order by
 * seat. The factories all start from one bare message, and the chained setters take over a message
 * that is being given up and hand it on. Writing goes from the message down through its calls to
 * each call's function, with keys in the order they are assigned. The seat helpers work on the
 * caller's list in place and append at its end.
 */
#include "llm/chat_wire.hpp"

#include <utility>

namespace llm {

namespace {

// The stored value as it is, keys in the sorted order it already has; a
// copy goes exactly as deep as the value, where writing it out and reading
// it back would run it through a second parser for nothing.
OrderedJson ordered_copy(const Json& value) {
  // Object and array recurse, so an ordered object nested at any depth is rebuilt member by
  // member.
  if (value.is_object()) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, member] : value.items()) out[key] = ordered_copy(member);
    return out;
  }
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const Json& element : value) out.push_back(ordered_copy(element));
    return out;
  }
  // Signed, unsigned and floating numbers are read by their own type, so an unsigned value above
  // the signed 64-bit maximum keeps its value. Null ends in the default branch.
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::binary:
      return OrderedJson::binary(value.get_binary());
    default:
      return nullptr;
  }
}

}  // namespace

// Roles, ids, tool names and reasoning details are not counted. A message with content "hi" and
// one call whose arguments are "{}" counts 4 bytes.
std::size_t messages_text_bytes(const std::vector<ChatMessage>& messages) {
  std::size_t bytes = 0;
  for (const ChatMessage& message : messages) {
    bytes += message.content.size();
    if (message.reasoning) bytes += message.reasoning->size();
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) bytes += call.function.arguments.size();
    }
    if (message.image_parts) {
      for (const auto& part : *message.image_parts) bytes += part.url.size();
    }
  }
  return bytes;
}

OrderedJson ToolFunctionCall::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  // Goes out as a string and is not parsed, so arguments that are cut short or are no JSON survive
  // unchanged.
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

// Assignment order has no effect here, as the sorted object yields "function", "id",
// "thought_signature", "type".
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
  // An empty list is not the same as none: it stays set, and to_json then writes "tool_calls" as
  // an empty array.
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
    // The details are held as sorted JSON while the output is the ordered kind, hence the
    // conversion.
    out["reasoning_details"] = ordered_copy(*reasoning_details);
  }
  return out;
}

void upsert_seated_message(std::vector<ChatMessage>& messages, WorldSeat seat, ChatMessage message) {
  // A crumb seat skips the removal, so its messages pile up. For other seats the old holder goes
  // first and the new message lands at the end, not in the old place: with A on Skills followed by
  // B, an upsert on Skills leaves B, then the new message. Messages without a seat never match and
  // stay.
  if (seat != WorldSeat::PreparationCrumbA && seat != WorldSeat::PreparationCrumbB) {
    std::erase_if(messages, [&](const ChatMessage& held) { return held.seat == seat; });
  }
  message.seat = seat;
  messages.push_back(std::move(message));
}

void replace_seated_messages(std::vector<ChatMessage>& messages, WorldSeat seat, std::vector<ChatMessage> replacement) {
  std::erase_if(messages, [&](const ChatMessage& held) { return held.seat == seat; });
  for (ChatMessage& message : replacement) {
    // Overwrites whatever seat the replacement carried, so that a later call for this seat finds
    // it.
    message.seat = seat;
    messages.push_back(std::move(message));
  }
}

}  // namespace llm
