#pragma once

// When the orchestrator reasons too long before calling a tool, its wake
// cuts the stream and comes here: one short structured call distils what the
// reasoning had settled into decisions and a next move, which go back to the
// model so that it acts instead of reasoning again. The call is bounded by a
// deadline and never fails: without a usable answer the wake falls back to a
// fixed nudge.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llm/structured_completion.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/model_settings.hpp"

namespace tavrin::bailout {

inline constexpr std::string_view BAILOUT_SCHEMA_NAME = "tavrin_reasoning_bailout";
inline constexpr std::string_view BAILOUT_PURPOSE = "tavrin-reasoning-bailout";
// The whole condensing call, its retries included.
inline constexpr std::chrono::seconds BAILOUT_TIMEOUT{12};

extern const std::string_view BAILOUT_CONDENSER_PROMPT;
// The nudge used alone when nothing could be condensed, and as the closing
// paragraph of a condensed re-wake.
extern const std::string_view BAILOUT_NUDGE_TEXT;

// The condenser's answer: an object with both keys (others ignored) or the
// array [decisions, next_move].
struct BailoutJson {
  std::string decisions;
  std::string next_move;

  static const platform::json_record::RecordReader<BailoutJson>& json_reader();
  bool operator==(const BailoutJson&) const = default;
};

// In this header for its table of cases.
platform::Result<BailoutJson> read_bailout_json(std::string_view text);
// In this header for its table of cases.
platform::Result<BailoutJson> read_bailout_json(const platform::Json& value);

platform::Json bailout_response_schema();

struct BailoutTuning {
  std::chrono::milliseconds timeout = BAILOUT_TIMEOUT;
  llm::CompletionTuning completion{};
};

struct BailoutPair {
  std::string decisions;
  std::string next_move;
  bool operator==(const BailoutPair&) const = default;
};

// Nothing on a fired token, a blank key or model, a provider error, an
// unreadable answer, an answer with both fields blank, or the deadline (which
// cancels the request in flight). Both fields come back trimmed.
std::optional<BailoutPair> run_reasoning_bailout(std::string_view reasoning, const brief::DriverLlm& driver,
                                                 std::string_view coding_thread_id,
                                                 const platform::runtime::CancellationToken& cancel,
                                                 const BailoutTuning& tuning = {});

std::string bailout_rewake_user_message(std::string_view decisions, std::string_view next_move);

}  // namespace tavrin::bailout
