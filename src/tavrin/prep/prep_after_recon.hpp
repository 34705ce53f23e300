#pragma once

// Preparation of a fresh job after recon, before its first wake: mint the
// coding chat's folder tree, install the chosen framework scaffold (one
// retry), settle the world-state flags and lists against what the workspace
// now holds, and run one research pass whose file hits land in CURRENT
// VERSIONS. A scaffold or research that does not land is reported and
// preparation goes on; only a missing coding thread or a stop fails it. Each
// step that acts is reported once, when it has finished, as a wake event.
// Blocks the job's task for each backend call in turn.

#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/time/clock.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/prep/recon_decision.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::prep {

inline constexpr std::string_view MISSING_CODING_THREAD_TEXT = "Tavrin prep missing coding thread id.";
inline constexpr std::string_view SCAFFOLD_WITHOUT_SOURCES_TEXT =
    "Scaffold install returned without source files in the workspace map.";
inline constexpr std::string_view SCAFFOLD_FAILED_TEXT = "Framework scaffold failed.";
// Followed by the last scaffold error.
inline constexpr std::string_view SCAFFOLD_SKIPPED_PREFIX = "Scaffold did not land; continuing. ";
// Followed by the install summary.
inline constexpr std::string_view SCAFFOLD_RETRY_PREFIX = "ok on retry: ";
// Followed by the research error.
inline constexpr std::string_view RESEARCH_SKIPPED_PREFIX = "Prep research did not land; continuing. ";
// Followed by the scaffold label.
inline constexpr std::string_view SCAFFOLD_MESSAGE_PREFIX = "Architecture framework scaffold: ";

inline constexpr int SCAFFOLD_ATTEMPTS = 2;

// `skip_research`: the recon already did the research. On error the receipt
// keeps what the steps before the stop put in it; the runner may prepare
// again on the same receipt after a resume.
platform::Result<void> run_prep_after_recon(const backend::CodingBackend& backend, std::string_view job_id,
                                            session::TavrinSession& session, const ReconDecision& decision,
                                            PrepReceipt& receipt, const platform::runtime::CancellationToken& work,
                                            const events::WakeSink& sink, bool skip_research,
                                            const std::optional<brief::BackendModelConfig>& model,
                                            const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace tavrin::prep
