#pragma once

// One run of the quality gate: the schema-bound side call under a
// 120-second limit, the answer's first sentence shown while it streams, the
// hand-back text revealed at reading pace, and its trace. A failed or
// timed-out call never fails the turn: the report carries an empty answer
// and the trace says why. The closer painting sets the wake's message to
// the text that is handed back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/quality_gate/answer.hpp"
#include "host_chat_turn/side_calls/side_call_feed.hpp"
#include "llm/stream_completion.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/feed_lane/stream_feed_lane.hpp"

namespace host_chat_turn::quality_gate {

inline constexpr std::string_view SCHEMA_NAME = "virelo_quality_gate";
inline constexpr std::string_view TRACE_TITLE = "QUALITY GATE";
inline constexpr std::string_view TRIAGE_MODE = "quality_gate";
inline constexpr std::string_view TIMEOUT_ERROR = "quality_gate_timeout";
inline constexpr std::chrono::milliseconds GATE_TIMEOUT{120'000};

struct GateInputs {
  // The run's own events carry an empty job id; the route's overlay goes
  // with the events sent directly.
  side_calls::FeedRoute route;
  const turn_context::CodingTurnContext* context = nullptr;
  std::string closer;
  std::string user_expects;
  std::vector<std::string> edited_paths;
  platform::runtime::CancellationToken turn_token;
  std::uint32_t wake_index = 0;
};

struct GateTimings {
  std::chrono::milliseconds timeout = GATE_TIMEOUT;
  llm::CompletionTuning completion{};
  // Tests reveal the hand-back text at once.
  turn_bus::feed_lane::LanePacer* pacer = nullptr;
};

struct GateReport {
  QualityGateAnswer answer;
  platform::Json trace;
  llm::LlmUsage usage;
};

// Error "cancelled" when the turn was stopped; nothing when the gate did not
// run (no key or model) or its call was stopped while the turn goes on.
platform::Result<std::optional<GateReport>> run_quality_gate_side_call(const GateInputs& inputs,
                                                                       const GateTimings& timings = {});

// {"kind": "quality_gate_release", "content": the trimmed closer}, sent at
// once with the route's job id; a blank closer sends nothing.
void paint_quality_gate_closer(const side_calls::FeedRoute& route, std::string_view thread_id,
                               std::string_view session_id, std::string_view turn_id, std::uint32_t wake_index,
                               std::string_view closer);

}  // namespace host_chat_turn::quality_gate
