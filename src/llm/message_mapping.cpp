/*
 * Turns chat messages into the JSON objects a provider reads. One builder serves both the whole
 * list and the single message, so the two give the same form: it settles the content, adds tool
 * calls, and then lets the model family decide which reasoning fields follow. The family is worked
 * out from the model id on each call, and nothing is remembered between messages.
 */
#include "llm/message_mapping.hpp"

#include "platform/text/text.hpp"
#include "llm/catalogue/model_family.hpp"
#include "llm/tool_markup/speech_strip.hpp"

namespace llm {

namespace {

// A list that is present but empty counts as no calls, so no empty "tool_calls" array is sent.
bool has_tool_calls(const ChatMessage& message) {
  return message.tool_calls && !message.tool_calls->empty();
}

Json tool_call_json(const ToolCall& call) {
  Json out = Json::object();
  out["id"] = call.id;
  out["type"] = call.type;
  // The arguments stay a string that holds JSON, not a nested object, so they must be made valid
  // JSON here.
  out["function"] = Json{{"name", call.function.name},
                         {"arguments", ensure_tool_arguments_json(call.function.arguments)}};
  if (call.thought_signature) {
    out["extra_content"] = Json{{"google", Json{{"thought_signature", *call.thought_signature}}}};
  }
  return out;
}

Json message_json(const ChatMessage& message, std::string_view model, bool anthropic) {
  const bool assistant = message.role == "assistant";
  // Only the assistant's text loses tool markup; other roles keep theirs as given.
  const std::string text =
      assistant ? tool_markup::strip_tool_transport_speech(message.content) : message.content;

  Json out = Json::object();
  out["role"] = message.role;
  // The first matching form wins. Image parts, even an empty list, give the array form and come
  // before the cache mark, so such a message carries no "cache_control".
  if (message.image_parts) {
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", text}});
    for (const ImagePart& image : *message.image_parts) {
      parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", image.url}}}});
    }
    out["content"] = std::move(parts);
  } else if (anthropic && message.cache_ephemeral) {
    out["content"] = Json::array(
        {Json{{"type", "text"}, {"text", text}, {"cache_control", Json{{"type", "ephemeral"}}}}});
  } else if (assistant && has_tool_calls(message) && platform::text::is_blank(text)) {
    // Speech that was nothing but markup is blank after stripping; beside real calls it is sent as
    // null. Without calls it stays a string.
    out["content"] = nullptr;
  } else {
    out["content"] = text;
  }
  if (has_tool_calls(message)) {
    Json calls = Json::array();
    for (const ToolCall& call : *message.tool_calls) calls.push_back(tool_call_json(call));
    out["tool_calls"] = std::move(calls);
  }
  if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
  attach_reasoning_wire_fields(out, message, model);
  return out;
}

// Expects an id that is already normalized. "z-ai/" alone is enough, whatever model name follows.
bool has_glm(std::string_view id) {
  return id.starts_with("z-ai/") || id.find("/glm") != std::string_view::npos ||
         id.find("glm-") != std::string_view::npos || id.find("glm_") != std::string_view::npos;
}

}  // namespace

std::vector<Json> messages_for_provider(const std::vector<ChatMessage>& messages,
                                        std::string_view model) {
  const bool anthropic = catalogue::is_anthropic_openrouter_model(model);
  std::vector<Json> out;
  out.reserve(messages.size());
  for (const ChatMessage& message : messages) out.push_back(message_json(message, model, anthropic));
  return out;
}

Json message_for_provider(const ChatMessage& message, std::string_view model) {
  return message_json(message, model, catalogue::is_anthropic_openrouter_model(model));
}

std::string ensure_tool_arguments_json(std::string_view arguments) {
  const std::string_view trimmed = platform::text::trim(arguments);
  if (trimmed.empty()) return "{}";
  // The parse is only a test: valid text goes back with its own spacing and key order, while ls
  // -la becomes {"raw":"ls -la"}.
  if (platform::parse_json(trimmed)) return std::string(trimmed);
  return platform::dump_compact(Json{{"raw", std::string(trimmed)}});
}

// The first match decides, so the order of the tests is part of the result: past the Anthropic
// test, an id with both "gemini-3" and "gemma" takes the Gemini 3 policy. Unknown families replay
// nothing.
ReasoningWirePolicy reasoning_wire_emit_policy(std::string_view model) {
  const std::string id = catalogue::normalize_model_id(model);
  if (id.empty()) return REASONING_WIRE_NONE;
  const auto has = [&id](std::string_view part) { return id.find(part) != std::string::npos; };
  if (catalogue::is_anthropic_openrouter_model(id)) return REASONING_WIRE_ANTHROPIC;
  if (has("gemini-3")) return REASONING_WIRE_GEMINI3;
  if (catalogue::is_deepseek_openrouter_model(id)) return REASONING_WIRE_CONTENT;
  if (has_glm(id)) return REASONING_WIRE_CONTENT;
  if (has("gemma")) return REASONING_WIRE_OPEN_WEIGHTS;
  if (catalogue::is_qwen_openrouter_model(id)) return REASONING_WIRE_OPEN_WEIGHTS;
  if (has("nemotron")) return REASONING_WIRE_OPEN_WEIGHTS;
  if (catalogue::is_llama_openrouter_model(id)) return REASONING_WIRE_OPEN_WEIGHTS;
  if (catalogue::is_muse_openrouter_model(id)) return REASONING_WIRE_DETAILS_OR_TEXT;
  if (catalogue::is_openai_openrouter_model(id)) return REASONING_WIRE_DETAILS_OR_TEXT;
  return REASONING_WIRE_NONE;
}

void attach_reasoning_wire_fields(Json& object, const ChatMessage& message, std::string_view model) {
  const ReasoningWirePolicy policy = reasoning_wire_emit_policy(model);
  if (policy == REASONING_WIRE_NONE || message.role != "assistant") return;
  const std::string reasoning = message.reasoning.value_or("");
  switch (policy) {
    case REASONING_WIRE_ANTHROPIC:
      if (!has_tool_calls(message) || !message.reasoning_details) return;
      // When sanitizing leaves nothing, the field is still sent, as an empty array.
      object["reasoning_details"] =
          sanitize_anthropic_reasoning_details(*message.reasoning_details).value_or(Json::array());
      return;
    case REASONING_WIRE_GEMINI3:
      if (!has_tool_calls(message) || !message.reasoning_details) return;
      object["reasoning_details"] = *message.reasoning_details;
      return;
    case REASONING_WIRE_CONTENT:
      // Written even when the message has no reasoning; the value is then an empty string. Unlike
      // the two cases above, this one does not ask for tool calls.
      object["reasoning_content"] = reasoning;
      return;
    case REASONING_WIRE_OPEN_WEIGHTS:
      object["reasoning"] = reasoning;
      if (message.reasoning_details) object["reasoning_details"] = *message.reasoning_details;
      return;
    case REASONING_WIRE_DETAILS_OR_TEXT:
      // Details replace the text here, whereas the open-weights case sends both.
      if (message.reasoning_details) {
        object["reasoning_details"] = *message.reasoning_details;
      } else {
        object["reasoning"] = reasoning;
      }
      return;
    default:
      return;
  }
}

std::optional<Json> sanitize_anthropic_reasoning_details(const Json& details) {
  if (!details.is_array()) return std::nullopt;
  Json kept = Json::array();
  for (const Json& item : details) {
    if (!item.is_object()) continue;
    // Items of another type, or with no type string, are kept unchecked.
    if (platform::get_string(item, "type") != "reasoning.text") {
      kept.push_back(item);
      continue;
    }
    const auto format = platform::get_string(item, "format");
    // A named format without "anthropic" in it is foreign and passes unsigned. A missing or empty
    // format is treated like an Anthropic one and needs a non-empty signature.
    if (format && !format->empty() && format->find("anthropic") == std::string::npos) {
      kept.push_back(item);
      continue;
    }
    const auto signature = platform::get_string(item, "signature");
    if (signature && !signature->empty()) kept.push_back(item);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace llm
