#pragma once

// The two world-recon keepers, asked at the same time: the outcome-truth
// keeper (what the user walks away with and what must be true) and the
// design-tropes keeper (what would make the product look generic). A keeper
// whose answer the progress record already holds is not asked again. The
// outcome-truth keeper's failure fails the step; the design-tropes keeper's
// is absorbed as an empty trope list (a stop leaves its slot as it was), and
// survives only in that keeper's sealed failed wake. The slots are written
// once both keepers have finished.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_mise/miseenplace/request.hpp"
#include "tavrin_mise/wake_emit/wake_emit.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"
#include "tavrin_mise/world_recon/style.hpp"

namespace tavrin_mise::world_recon {

inline constexpr double KEEPER_TEMPERATURE = 0.1;
inline constexpr std::string_view BLANK_NOTES_TEXT = "(none)";
// Followed by the keeper's error.
inline constexpr std::string_view KEEPER1_FAILED_PREFIX =
    "Tavrin mise world recon \xE2\x80\x94 Keeper 1 (outcome truth) failed: ";

// The two user messages: trimmed task, notes or "(none)".
std::vector<::llm::ChatMessage> keeper_messages(std::string_view prompt, const miseenplace::MiseEnPlaceInput& input);

// One keeper call with its started and sealed wakes.
template <class T>
platform::Result<T> keeper_structured(const llm::CallSettings& settings, std::string_view schema_name,
                                      const std::vector<::llm::ChatMessage>& messages, const platform::Json& schema,
                                      const platform::runtime::CancellationToken& cancel, std::string_view job_id,
                                      const std::optional<std::string>& coding_thread_id,
                                      const wake_emit::WakeSink& sink, wake_emit::WakeActor actor) {
  const wake_emit::StartInstant start = std::chrono::steady_clock::now();
  auto started = wake_emit::emit_started_wake(job_id, actor, settings.model, messages, coding_thread_id, sink);
  auto completion = llm::structured_completion<T>(settings, schema_name, messages, schema_name, schema, cancel,
                                                  KEEPER_TEMPERATURE);
  if (!completion) {
    wake_emit::emit_sealed_failed_wake(std::move(started), completion.error(), coding_thread_id, start, sink);
    return platform::fail(std::move(completion.error()));
  }
  wake_emit::emit_sealed_structured_wake(std::move(started), *completion, messages, coding_thread_id, start, sink);
  return std::move(completion->value);
}

template <class T>
platform::Result<T> keeper_held_or_fire(std::optional<T> held, const llm::CallSettings& settings,
                                        std::string_view schema_name, const std::vector<::llm::ChatMessage>& messages,
                                        const platform::Json& schema,
                                        const platform::runtime::CancellationToken& cancel, std::string_view job_id,
                                        const std::optional<std::string>& coding_thread_id,
                                        const wake_emit::WakeSink& sink, wake_emit::WakeActor actor) {
  if (held) return std::move(*held);
  return keeper_structured<T>(settings, schema_name, messages, schema, cancel, job_id, coding_thread_id, sink, actor);
}

// The style package from both keepers. `sink` may be called from two
// threads, one event at a time: the run hands a serialising sink.
platform::Result<StyleRecon> run_style_keepers(const miseenplace::MiseEnPlaceConfig& config,
                                               const miseenplace::MiseEnPlaceInput& input, std::string_view job_id,
                                               const platform::runtime::CancellationToken& cancel,
                                               WorldReconProgress& progress, const wake_emit::WakeSink& sink,
                                               const std::optional<std::string>& coding_thread_id);

}  // namespace tavrin_mise::world_recon
