#pragma once

// Issues the terminal tool's side calls: one forced-schema structured
// completion per question, with the provider client's retries (three
// attempts, 750 ms apart, none after a final error such as 402), under a
// child of the turn's token and a time limit of its own, so a provider that
// never answers cannot hold the tool. Every issued call is handed to the
// recorder (the turn's side-call ledger and live feed) with its outcome.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/terminal/side_calls.hpp"
#include "llm/chat_wire.hpp"
#include "llm/structured_completion.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace house_tools::terminal {

inline constexpr std::chrono::seconds SIDE_CALL_TIME_LIMIT{120};

struct BlockedJson {
  std::string action;
  std::string input;
  static const platform::json_record::RecordReader<BlockedJson>& json_reader();
};
struct CondenseJson {
  std::string answer;
  std::string suggested_next_command;
  static const platform::json_record::RecordReader<CondenseJson>& json_reader();
};
struct SettlementJson {
  std::string answer;
  std::string sanitized_command;
  std::string result_classification;
  static const platform::json_record::RecordReader<SettlementJson>& json_reader();
};

struct TerminalSideCallSettings {
  std::string api_key;
  std::string model;
  std::string thread_id;
  std::optional<std::string> endpoint;
  std::chrono::milliseconds time_limit = SIDE_CALL_TIME_LIMIT;
  llm::CompletionTuning tuning{};
};

// One issued side call, for the trace: what was asked and how it ended.
struct TerminalSideCallRecord {
  const SideCallKind* kind = nullptr;
  std::string model;
  std::vector<llm::ChatMessage> messages;
  std::string started_at;
  llm::LlmUsage usage{};
  // The structured reply text that was read; empty after a failure.
  std::string content;
  std::optional<std::string> error;
};
using TerminalSideCallRecorder = std::function<void(const TerminalSideCallRecord&)>;

// The reply object (every field of the kind's record as a string), or
// nothing: unknown kind (nothing sent, nothing recorded), failure, time-out
// or cancellation.
std::optional<platform::Json> issue_terminal_side_call(const TerminalSideCallSettings& settings, std::string_view kind,
                                                       const platform::Json& payload,
                                                       const platform::runtime::CancellationToken& cancel,
                                                       const TerminalSideCallRecorder& recorder = {});

// The hook the terminal tool asks through; with a blank model it answers
// nothing at once and sends nothing.
SideCallHook model_wake_dispatcher(TerminalSideCallSettings settings, platform::runtime::CancellationToken cancel,
                                   TerminalSideCallRecorder recorder = {});

}  // namespace house_tools::terminal
