#pragma once

// The dispatch-join gate. While the coding agent builds one round, the
// orchestrator's lookahead wake already proposes the next; once the round is
// back, one structured call to a judge model decides whether that proposal
// may still fire. The judge sees what the round was asked to build, what
// landed (CURRENT VERSIONS), a layout audit of the chat's browser tab and
// the proposal, and answers whether the proposal still fits
// (lookaheadStillValid) and what must be fixed before it (mustResolveFirst).
// A successful gate leaves one "dispatch_join" wake event; a failed one
// leaves none. The gate keeps no state.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_post.hpp"
#include "llm/chat_wire.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin_host/quality_gate/layout_race.hpp"

namespace tavrin_host::dispatch_join {

inline constexpr std::string_view JOIN_SCHEMA_NAME = "tavrin_dispatch_join";
inline constexpr double JOIN_TEMPERATURE = 0.2;
// The wake event keeps this many characters of the judge's raw answer.
inline constexpr std::size_t RESULT_SUMMARY_CHARS = 500;

inline constexpr std::string_view NEEDS_KEY_OR_ENDPOINT_TEXT =
    "dispatch join requires an api key or an openai-compatible endpoint";
inline constexpr std::string_view NEEDS_MODEL_TEXT = "dispatch join requires a model";

// The judge's instructions, seven lines (the fourth empty).
// In this header for its tests of the exact text.
std::string join_system_prompt();

// The judge's structured answer. Both keys may be left out: a missing
// verdict reads as "not valid" and missing blockers as none.
struct JoinArtifact {
  bool lookahead_still_valid = false;
  std::vector<std::string> must_resolve_first;

  static const platform::json_record::RecordReader<JoinArtifact>& json_reader();
  // {"lookaheadStillValid": ..., "mustResolveFirst": [...]}, in that order.
  platform::OrderedJson to_json() const;
  bool operator==(const JoinArtifact&) const = default;
};

// In this header for its table of cases.
platform::Result<JoinArtifact> read_join_artifact(const platform::Json& value);
// In this header for its table of cases.
platform::Result<JoinArtifact> read_join_artifact(std::string_view text);

// In this header for its table of cases.
platform::Json join_schema();

// The user message: the sections the judge reads, blank optional ones left out.
// In this header for its tests of the exact text.
std::string join_user(std::string_view outcome_intent, std::string_view must_be_true, std::string_view craft,
                      std::string_view current_versions, std::string_view in_flight, std::string_view proposed,
                      std::string_view layout_audit);

// The blockers as the runner splices them: trimmed, blank ones dropped, order kept.
// In this header for its table of cases.
std::vector<std::string> trimmed_blockers(const std::vector<std::string>& blockers);

// What the gate is asked, in the order the coding backend receives it.
struct JoinRequest {
  std::string job_id;
  // Whose browser tab is audited; also the session id of the model call.
  std::string coding_thread_id;
  std::string outcome_intent;
  std::string must_be_true;
  std::string craft;
  std::string current_versions;
  std::string in_flight;
  std::string proposed;
  std::optional<tavrin::backend::BackendModelConfig> model;
};

struct JoinServices {
  // Receives the gate's wake event; none drops it.
  tavrin::events::WakeSink sink;
  // Audits the chat's tab; none leaves the layout section out.
  quality_gate::LayoutAuditor layout_auditor;
  // The pause between attempts of the model call; tests shorten it.
  std::chrono::milliseconds retry_pause = llm::RETRY_PAUSE;
};

// The whole gate: settings checks, the layout audit raced against `cancel`,
// the judge call (3 attempts, no further attempt once stopped or on an error
// a retry cannot cure) and the wake event. Errors: the settings texts, the
// provider's error text, "stopped", or "<parse error> (finish_reason=<r>)".
platform::Result<tavrin::backend::DispatchJoinReceipt> run_dispatch_join(
    const JoinRequest& request, const platform::runtime::CancellationToken& cancel, const JoinServices& services);

}  // namespace tavrin_host::dispatch_join
