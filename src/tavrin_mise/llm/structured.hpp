#pragma once

// The one way a preparation step asks the model: a non-streamed structured
// completion with one forced function tool, at most three attempts, no time
// limit of its own (the job's token ends it), and the product's attribution
// for OpenRouter. Also the prose reply record that the free-text steps use.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_post.hpp"
#include "llm/chat_wire.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace tavrin_mise::llm {

// Settings that every call of a run shares.
struct CallSettings {
  std::string api_key;
  std::string model;
  std::optional<std::string> endpoint;
  // The pause between attempts; tests shorten it.
  std::chrono::milliseconds retry_pause = ::llm::RETRY_PAUSE;
};

// `label` names the call for whoever logs it; `tool_name` is the forced
// function's name. Both are the schema name in every call of the stage.
template <class T>
platform::Result<::llm::StructuredCompletion<T>> structured_completion(
    const CallSettings& settings, std::string_view label, const std::vector<::llm::ChatMessage>& messages,
    std::string_view tool_name, const platform::Json& schema, const platform::runtime::CancellationToken& cancel,
    double temperature) {
  (void)label;
  const ::llm::OptionalEndpoint endpoint =
      settings.endpoint ? ::llm::OptionalEndpoint(std::string_view(*settings.endpoint)) : std::nullopt;
  const std::string site_address = ::llm::current_endpoints().site_address;
  ::llm::CompletionTuning tuning;
  tuning.retry_pause = settings.retry_pause;
  // No session id: the body carries none and no thread header is sent.
  return ::llm::structured_completion_at<T>(settings.api_key, settings.model, messages, tool_name, schema,
                                            temperature, /*session_id=*/"", site_address, endpoint, cancel, tuning);
}

// True when `error` is the stop text or the token has fired.
bool is_stop_error(std::string_view error, const platform::runtime::CancellationToken& cancel);

// A prose answer: {"body": "..."} or ["..."].
struct ProseOut {
  std::string body;

  static const platform::json_record::RecordReader<ProseOut>& json_reader();
  platform::Json to_json() const;
  bool operator==(const ProseOut&) const = default;
};

// {"additionalProperties": false, "properties": {"body": {"type": "string"}},
//  "required": ["body"], "type": "object"}
platform::Json prose_schema();

}  // namespace tavrin_mise::llm
