/*
 * Finds the usable text in a provider's reply and hands it on as plain strings, and also runs the
 * whole non-streamed call for a free-text answer. The readers of a raw message look at the first
 * choice only and treat a missing or oddly typed member as absent. Texts that may hold a record
 * come out as an ordered list, which the header's parsing template tries one after another; a
 * streamed completion, already folded, gives one text at most.
 */
#include "llm/structured_completion.hpp"

#include <utility>

#include "platform/text/text.hpp"
#include "llm/message_mapping.hpp"

namespace llm {

namespace {

// The returned pointer looks into `response`, so it holds only while the response lives unchanged.
// `contains` goes first because `at` throws on a path that does not resolve, as with an empty
// `choices` list.
const Json* first_message(const Json& response) {
  static const Json::json_pointer path("/choices/0/message");
  if (!response.contains(path)) return nullptr;
  const Json& message = response.at(path);
  return message.is_object() ? &message : nullptr;
}

// Null is accepted so that the result of a member lookup can be passed straight in. The trimmed
// view looks into the JSON string, so the text is copied out; " {} " gives "{}" and a string of
// blanks gives nothing.
std::optional<std::string> non_blank_trimmed(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = platform::text::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The texts of a message that may hold the record, in the order they are tried.
std::optional<std::string> structured_text_from_message_tool_calls(const Json& message) {
  // Only the first call is read. The emptiness check has to come before the index 0 below.
  const Json* calls = platform::find_member(message, "tool_calls");
  if (calls == nullptr || !calls->is_array() || calls->empty()) return std::nullopt;
  const Json* function = platform::find_member((*calls)[0], "function");
  const Json* arguments = function == nullptr ? nullptr : platform::find_member(*function, "arguments");
  if (arguments == nullptr) return std::nullopt;
  // Arguments may arrive as JSON instead of a string that holds JSON; they are serialised so that
  // a candidate is text either way. An empty object still counts, as "{}".
  if (arguments->is_object() || arguments->is_array()) return platform::dump_compact(*arguments);
  return non_blank_trimmed(arguments);
}

std::optional<std::string> structured_content_text(const Json& content) {
  if (content.is_string()) return non_blank_trimmed(&content);
  if (content.is_object()) return platform::dump_compact(content);
  if (!content.is_array()) return std::nullopt;
  // An array may be a list of content parts or the record itself. One object with a `text` or
  // `type` key makes it a list of parts; otherwise it is serialised whole, so [1,2] becomes the
  // text "[1,2]".
  bool has_parts = false;
  for (const Json& part : content) {
    if (part.is_object() && (part.contains("text") || part.contains("type"))) has_parts = true;
  }
  if (!has_parts) return platform::dump_compact(content);
  // Parts are joined with nothing between them, as a split may fall inside the JSON: the texts
  // {"a": and 1} give {"a":1}.
  std::string joined;
  for (const Json& part : content) {
    if (part.is_string()) {
      joined += part.get_ref<const std::string&>();
    } else if (auto text = platform::get_string(part, "text")) {
      joined += *text;
    }
  }
  std::string_view trimmed = platform::text::trim(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Arguments win over content when both are there; blank arguments fall through to the content.
// Both views look into `completion`, hence the copies.
std::optional<std::string> structured_text_from_tools_completion(const ToolsCompletion& completion) {
  if (!completion.tool_calls.empty()) {
    std::string_view arguments = platform::text::trim(completion.tool_calls.front().function.arguments);
    if (!arguments.empty()) return std::string(arguments);
  }
  std::string_view content = platform::text::trim(completion.content);
  if (content.empty()) return std::nullopt;
  return std::string(content);
}

// The order is the preference: the parser stops at the first candidate that yields a record, and
// when none does its error describes the last one.
std::vector<std::string> structured_candidates(const Json& response) {
  std::vector<std::string> candidates;
  const Json* message = first_message(response);
  if (message == nullptr) return candidates;
  if (auto arguments = structured_text_from_message_tool_calls(*message)) candidates.push_back(std::move(*arguments));
  if (const Json* content = platform::find_member(*message, "content")) {
    if (auto text = structured_content_text(*content)) candidates.push_back(std::move(*text));
  }
  if (const Json* parsed = platform::find_member(*message, "parsed")) {
    // A null `parsed` is neither a container nor a string, so it adds no candidate.
    if (parsed->is_object() || parsed->is_array()) {
      candidates.push_back(platform::dump_compact(*parsed));
    } else if (auto text = non_blank_trimmed(parsed)) {
      candidates.push_back(std::move(*text));
    }
  }
  return candidates;
}

// The sources are alternatives and are not merged: the detail items are read only when both plain
// fields are blank or absent. An empty string means no reasoning was found.
std::string reasoning_from_provider_response(const Json& response) {
  const Json* message = first_message(response);
  if (message == nullptr) return "";
  if (auto text = non_blank_trimmed(platform::find_member(*message, "reasoning"))) return *text;
  if (auto text = non_blank_trimmed(platform::find_member(*message, "reasoning_content"))) return *text;
  const Json* details = platform::find_member(*message, "reasoning_details");
  if (details == nullptr || !details->is_array()) return "";
  std::string joined;
  for (const Json& item : *details) {
    std::optional<std::string> taken;
    // The first of the three keys that is present decides, even when its
    // value is not usable text.
    const Json* decisive = nullptr;
    for (const char* key : {"text", "summary", "content"}) {
      if ((decisive = platform::find_member(item, key))) break;
    }
    if (decisive != nullptr) taken = non_blank_trimmed(decisive);
    // An item can be a bare string, which this fallback picks up. For an object it yields nothing,
    // so {"text":" ","summary":"b"} is skipped: `text` decided and was blank.
    if (!taken) taken = non_blank_trimmed(&item);
    if (!taken) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += *taken;
  }
  return joined;
}

std::string response_finish_reason(const Json& response) {
  static const Json::json_pointer path("/choices/0/finish_reason");
  if (response.contains(path) && response.at(path).is_string()) return response.at(path).get<std::string>();
  return "missing";
}

std::string response_model(const Json& response, std::string_view fallback) {
  if (auto model = platform::get_string(response, "model")) return *model;
  return std::string(fallback);
}

// `calls` holds a pointer to `advice` and with_retry gets the same address, which is how a post's
// report reaches the retry loop. The lambda captures by reference, so these locals must outlive
// the last attempt.
platform::Result<TextCompletion> text_completion_at(std::string_view api_key, std::string_view model,
                                                    const std::vector<ChatMessage>& messages, double temperature,
                                                    std::string_view session_id, std::string_view site_address,
                                                    OptionalEndpoint endpoint,
                                                    const platform::runtime::CancellationToken& cancel,
                                                    std::optional<std::uint32_t> max_tokens,
                                                    const CompletionTuning& tuning) {
  RetryAdvice advice;
  const CompletionTuning calls = advised(tuning, advice);
  const auto attempt = [&]() -> platform::Result<TextCompletion> {
    // Checked at the start of each attempt, so a cancel that fired between two attempts sends no
    // further request.
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    const std::optional<std::string> url = openai_compatible_url(endpoint);
    const bool openrouter_shape = openrouter_request_shape(endpoint);
    Json body = Json::object();
    body["model"] = openrouter_shape ? openrouter_request_model(model) : std::string(platform::text::trim(model));
    body["messages"] = messages_for_provider(messages, model);
    body["stream"] = false;
    body["temperature"] = temperature;
    if (max_tokens) body["max_tokens"] = *max_tokens;
    body = finish_chat_completions_body(std::move(body), session_id, std::nullopt, openrouter_shape);

    // `url_view` only looks into `url`, so that string must stay alive until the post returns.
    auto response = post_chat_completions(body, api_key, site_address, session_id, cancel,
                                          structured_detail::url_view(url), calls.post);
    if (!response) return platform::fail(std::move(response.error()));
    // Absent or null content leaves `text` empty, and the attempt still counts as a success.
    static const Json::json_pointer content_path("/choices/0/message/content");
    std::string text;
    if (response->contains(content_path) && response->at(content_path).is_string()) {
      text = std::string(platform::text::trim(response->at(content_path).get_ref<const std::string&>()));
    }
    return TextCompletion{std::move(text), response_model(*response, model), LlmUsage::from_provider(*response)};
  };
  // Redaction goes around the retry as a whole, so it covers the final result whichever attempt
  // produced it.
  return with_api_key_redacted(with_retry(cancel, attempt, tuning.retry_pause, &advice), api_key);
}

}  // namespace llm
