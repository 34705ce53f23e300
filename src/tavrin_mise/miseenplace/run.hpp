#pragma once

// One attempt at the preparation stage of a fresh job: keepers, style
// package, first-open mockup and named surfaces (new products with a screen
// in an empty workspace only), the sealed world-recon decision around the
// host's salience map, the artifacts, and the completion wake. Blocks the
// calling task until done; the keepers run side by side inside it. Every
// step whose slot in `progress` is filled is skipped, and every slot a step
// fills stays filled when a later step fails, so the next attempt resumes
// where this one stopped. The job's token is checked before the keepers,
// before the mockup and before the seal; a stop ends the run with "stopped".

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_mise/miseenplace/request.hpp"

namespace tavrin_mise::miseenplace {

inline constexpr std::string_view SEAL_NEEDS_KEEPER1_TEXT = "seal_style_world requires Keeper 1";
// "secondBank=Off; wrote <path of miseenplace.json>"
inline constexpr std::string_view COMPLETION_MARKER_PREFIX = "secondBank=";

// Success while the token has not fired; otherwise "stopped".
platform::Result<void> check_cancel(const platform::runtime::CancellationToken& cancel);

// Mock text, then one line per surface: its name and, after a space, its
// responsibilities when there are any.
std::string salience_text(std::string_view mock_text,
                          const std::vector<visual_surfaces::VisualSurfaceName>& surfaces);

platform::Result<MiseEnPlaceResult> run_miseenplace(WakeSink wake_sink, const MiseEnPlaceConfig& config,
                                                    const MiseEnPlaceInput& input, std::string_view job_id,
                                                    const platform::runtime::CancellationToken& cancel,
                                                    MiseProgress& progress,
                                                    const std::optional<std::string>& coding_thread_id,
                                                    std::optional<SalienceCallback> salience);

}  // namespace tavrin_mise::miseenplace
