/*
 * Builds the JSON bodies of chat-completions requests. The three builders start from base_body,
 * add their tools and tool choice, and move the result into finish_chat_completions_body, which
 * adds session and routing before shaping it for OpenRouter or a generic endpoint. Serialising is
 * a separate step: dump_body_with_message_texts writes a body while splicing in messages that
 * already exist as text. No state is kept between calls.
 */
#include "llm/request_bodies.hpp"

#include <utility>

#include "platform/text/text.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/message_mapping.hpp"
#include "llm/catalogue/model_family.hpp"

namespace llm {

namespace {

// Keys common to every builder, before the tools.
Json base_body(std::string_view model, const std::vector<ChatMessage>& messages, double temperature,
               bool openrouter_shape, bool stream) {
  Json body = Json::object();
  // The model must be in the body before finishing: the routing and the Anthropic test read it
  // back from there.
  body["model"] = openrouter_shape ? openrouter_request_model(model)
                                   : std::string(platform::text::trim(model));
  body["messages"] = Json(messages_for_provider(messages, model));
  body["stream"] = stream;
  // OpenAI's API accepts stream_options only beside a true stream flag, so a non-streamed
  // structured call goes without it.
  if (stream) body["stream_options"] = Json{{"include_usage", true}};
  body["temperature"] = temperature;
  return body;
}

Json tools_array(const std::vector<Json>& tools) {
  Json out = Json::array();
  for (const Json& tool : tools) out.push_back(tool);
  return out;
}

// A missing, fractional, textual, zero or negative value gives false: 4096 passes, 0 and 4096.5 do
// not. Unsigned values are read as uint64, so one above the int64 range does not turn negative.
bool positive_integer(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
  return false;
}

}  // namespace

Json tools_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                        const std::vector<Json>& tools, double temperature,
                        std::string_view session_id, bool openrouter_shape) {
  Json body = base_body(model, messages, temperature, openrouter_shape, true);
  // The list and the forced choice are written even when `tools` is empty, so the caller has to
  // supply at least one tool for the model to call.
  body["tools"] = tools_array(tools);
  body["tool_choice"] = "required";
  return finish_chat_completions_body(std::move(body), session_id, std::nullopt, openrouter_shape);
}

Json coding_agent_tools_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                     const std::vector<Json>& tools, double temperature,
                                     const std::optional<Json>& tool_choice,
                                     const std::optional<Json>& provider_preferences,
                                     std::string_view session_id, bool openrouter_shape) {
  Json body = base_body(model, messages, temperature, openrouter_shape, true);
  // Without tools both keys are left out, and a tool_choice from the caller is dropped with them,
  // because OpenAI's API refuses a choice that has no tools beside it.
  if (!tools.empty()) {
    body["tools"] = tools_array(tools);
    body["tool_choice"] = tool_choice.value_or(Json("auto"));
  }
  return finish_chat_completions_body(std::move(body), session_id, provider_preferences,
                                      openrouter_shape);
}

Json structured_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                             std::string_view schema_name, double temperature, const Json& schema,
                             std::string_view session_id, bool openrouter_shape, bool stream) {
  Json body = base_body(model, messages, temperature, openrouter_shape, stream);
  const std::string name(schema_name);
  body["tools"] = Json::array({Json{
      {"type", "function"},
      {"function", Json{{"name", name},
                        {"description", std::string(STRUCTURED_TOOL_DESCRIPTION)},
                        {"parameters", schema}}},
  }});
  // The choice has to repeat the exact name declared in the tool above, so both are taken from the
  // same string.
  body["tool_choice"] = Json{{"type", "function"}, {"function", Json{{"name", name}}}};
  return finish_chat_completions_body(std::move(body), session_id, std::nullopt, openrouter_shape);
}

std::string dump_body_with_message_texts(const Json& body, std::span<const std::string_view> message_texts) {
  // A body that is not an object has no "messages" key to replace, so it is written whole and the
  // texts are ignored.
  if (!body.is_object()) return platform::dump_compact(body);
  std::size_t size = 2;
  // This sum is just a reservation: texts of 10 and 20 bytes give 2 + 11 + 21 = 34, and with the
  // 4096 added below 4130 bytes are reserved. A longer result still grows correctly.
  for (std::string_view text : message_texts) size += text.size() + 1;
  std::string out;
  out.reserve(size + 4096);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : body.items()) {
    if (!first) out += ',';
    first = false;
    out += platform::dump_compact(Json(key));
    out += ':';
    // The texts take the place of the "messages" value where that key occurs, so a body without
    // the key writes none of them. They are copied unchecked, and each must already be one
    // complete JSON value.
    if (key != "messages") {
      out += platform::dump_compact(value);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < message_texts.size(); ++i) {
      if (i > 0) out += ',';
      out += message_texts[i];
    }
    out += ']';
  }
  out += '}';
  return out;
}

Json finish_chat_completions_body(Json body, std::string_view session_id,
                                  const std::optional<Json>& provider_preferences,
                                  bool openrouter_shape) {
  const std::string_view session = platform::text::trim(session_id);
  if (body.is_object()) {
    // A blank session id adds no key, and leaves one already in the body as it is.
    if (!session.empty()) body["session_id"] = std::string(session);
    body["provider"] =
        seal_openrouter_provider(provider_preferences, platform::get_string(body, "model").value_or(""));
  }
  // The generic shape runs the same compatibility pass first and is flattened afterwards. It
  // returns here, so the Anthropic defaults below are not applied to it.
  if (!openrouter_shape) {
    return flatten_to_generic_openai(apply_openrouter_request_compatibility(std::move(body)));
  }
  if (body.is_object() && catalogue::is_anthropic_openrouter_model(platform::get_string(body, "model").value_or(""))) {
    const Json* reasoning = platform::find_member(body, "reasoning");
    // A non-empty reasoning object is the caller's own setting and is kept; a missing, empty or
    // non-object one is replaced.
    if (reasoning == nullptr || !reasoning->is_object() || reasoning->empty()) {
      body["reasoning"] = Json{{"effort", "high"}};
    }
    // A max_tokens of 0 or the string "8000" becomes 32000, while the number 8000 stays.
    if (!positive_integer(platform::find_member(body, "max_tokens"))) {
      body["max_tokens"] = ANTHROPIC_DEFAULT_MAX_TOKENS;
    }
  }
  return apply_openrouter_request_compatibility(std::move(body));
}

}  // namespace llm
