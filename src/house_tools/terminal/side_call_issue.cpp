#include "house_tools/terminal/side_call_issue.hpp"

#include <thread>

#include "llm/service_endpoints.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace house_tools::terminal {
namespace {

namespace record = platform::json_record;

template <class T>
platform::Result<platform::Json> ask_for(const TerminalSideCallSettings& settings, const SideCallKind& kind,
                                         const std::vector<llm::ChatMessage>& messages,
                                         const platform::runtime::CancellationToken& token,
                                         TerminalSideCallRecord& trace,
                                         const std::function<platform::Json(const T&)>& to_reply) {
  const platform::Json schema = platform::Json::parse(side_call_schema(kind).dump());
  const std::optional<std::string_view> endpoint =
      settings.endpoint ? std::optional<std::string_view>(*settings.endpoint) : std::nullopt;
  auto result = llm::structured_completion_at<T>(settings.api_key, settings.model, messages, kind.schema_name, schema,
                                                 0.0, settings.thread_id, llm::current_endpoints().site_address,
                                                 endpoint, token, settings.tuning);
  if (!result) return platform::fail(std::move(result.error()));
  trace.usage = result->usage;
  if (!platform::text::trim(result->raw_text).empty()) trace.content = result->raw_text;
  return to_reply(result->value);
}

}  // namespace

const record::RecordReader<BlockedJson>& BlockedJson::json_reader() {
  static const auto reader = record::RecordReader<BlockedJson>("BlockedJson")
                                 .optional("action", &BlockedJson::action)
                                 .optional("input", &BlockedJson::input);
  return reader;
}

const record::RecordReader<CondenseJson>& CondenseJson::json_reader() {
  static const auto reader = record::RecordReader<CondenseJson>("CondenseJson")
                                 .optional("answer", &CondenseJson::answer)
                                 .optional("suggested_next_command", &CondenseJson::suggested_next_command);
  return reader;
}

const record::RecordReader<SettlementJson>& SettlementJson::json_reader() {
  static const auto reader = record::RecordReader<SettlementJson>("SettlementJson")
                                 .optional("answer", &SettlementJson::answer)
                                 .optional("sanitized_command", &SettlementJson::sanitized_command)
                                 .optional("result_classification", &SettlementJson::result_classification);
  return reader;
}

std::optional<platform::Json> issue_terminal_side_call(const TerminalSideCallSettings& settings, std::string_view kind,
                                                       const platform::Json& payload,
                                                       const platform::runtime::CancellationToken& cancel,
                                                       const TerminalSideCallRecorder& recorder) {
  const SideCallKind* found = side_call_kind(kind);
  if (!found) return std::nullopt;

  TerminalSideCallRecord trace;
  trace.kind = found;
  trace.model = settings.model;
  trace.messages = {llm::ChatMessage::bare("system", std::string(found->instruction)),
                    llm::ChatMessage::user(payload.dump(-1, ' ', false, platform::Json::error_handler_t::replace))};
  trace.started_at = platform::time::format_rfc3339_utc(platform::time::now_ms());

  // The child ends with the turn, or on its own once the time limit passes.
  const platform::runtime::CancellationToken token = cancel.child();
  const platform::runtime::CancellationToken finished;
  std::thread watchdog([token, finished, limit = settings.time_limit] {
    if (!finished.wait_for(limit)) token.cancel();
  });

  platform::Result<platform::Json> reply = platform::fail(std::string(llm::STOPPED));
  if (found->kind == BLOCKED_DECISION_KIND) {
    reply = ask_for<BlockedJson>(settings, *found, trace.messages, token, trace, [](const BlockedJson& value) {
      return platform::Json{{"action", value.action}, {"input", value.input}};
    });
  } else if (found->kind == OUTPUT_CONDENSE_KIND) {
    reply = ask_for<CondenseJson>(settings, *found, trace.messages, token, trace, [](const CondenseJson& value) {
      return platform::Json{{"answer", value.answer}, {"suggested_next_command", value.suggested_next_command}};
    });
  } else {
    reply = ask_for<SettlementJson>(settings, *found, trace.messages, token, trace, [](const SettlementJson& value) {
      return platform::Json{{"answer", value.answer},
                            {"sanitized_command", value.sanitized_command},
                            {"result_classification", value.result_classification}};
    });
  }
  finished.cancel();
  watchdog.join();

  if (!reply) trace.error = reply.error();
  if (recorder) recorder(trace);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

namespace {

SideCallHook noop_wake();

}  // namespace

SideCallHook model_wake_dispatcher(TerminalSideCallSettings settings, platform::runtime::CancellationToken cancel,
                                   TerminalSideCallRecorder recorder) {
  if (platform::text::trim(settings.model).empty()) return noop_wake();
  return [settings = std::move(settings), cancel = std::move(cancel), recorder = std::move(recorder)](
             std::string_view kind, const platform::Json& payload) -> std::optional<platform::Json> {
    return issue_terminal_side_call(settings, kind, payload, cancel, recorder);
  };
}

namespace {

SideCallHook noop_wake() {
  return [](std::string_view, const platform::Json&) -> std::optional<platform::Json> { return std::nullopt; };
}

}  // namespace

}  // namespace house_tools::terminal
