#pragma once

// The recon hook a fresh orchestrator job runs in place of its plain recon:
// each call runs one preparation attempt and hands the session its recon
// decision and preparation notes. The hook keeps the run's progress record
// between its calls, so a call after a failed one repeats only the steps
// that had not yet succeeded. The host supplies where the wake events go and
// how the workspace map is rebuilt around a query.
//
// Binding, in the host's job runner, for a job that does not resume from a
// seal (a resumed job gets no hook and keeps the session's own recon):
//
//   inputs.recon_hook = tavrin_mise::host_hook::mise_replace_recon_hook(
//       job_id, tavrin_mise::host_hook::MiseHookHost{
//           .wake_sink = <push_wake of the job's window>,
//           .salience = tavrin_mise::host_hook::salience_callback(<map builder of the project folder>),
//           .before_run = <write the built-in design skill file; errors ignored>});

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "llm/chat_post.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/run/session_runner.hpp"
#include "tavrin_mise/miseenplace/request.hpp"

namespace tavrin_mise::host_hook {

inline constexpr std::string_view SALIENCE_CANCELLED_TEXT = "cancelled";
inline constexpr std::string_view EMPTY_SALIENCE_MAP_TEXT = "Salience map rebuild returned an empty workspace map.";
// Followed by what went wrong, when a call ends in an unexpected failure.
inline constexpr std::string_view HOOK_FAILED_PREFIX = "Tavrin mise en place failed: ";

// Rebuilds the workspace map of the project folder around a query: the map
// text and the workspace paths it names.
using MapBuilder = std::function<platform::Result<miseenplace::SalienceMapResult>(
    const std::string& query, const platform::runtime::CancellationToken& cancel)>;

// The run's salience callback around `build`: "cancelled" once the token has
// fired, the builder's own error, or EMPTY_SALIENCE_MAP_TEXT for a map that
// is blank; the map untrimmed otherwise.
miseenplace::SalienceCallback salience_callback(MapBuilder build);

struct MiseHookHost {
  // Receives every wake event of the runs; when empty, the session's sink.
  tavrin::events::WakeSink wake_sink;
  // Absent: the seal uses the session's world-state text.
  miseenplace::SalienceCallback salience;
  // Runs first in every call; its failures are its own to absorb.
  std::function<void()> before_run;
  std::chrono::milliseconds retry_pause = ::llm::RETRY_PAUSE;
};

// What a successful run gives the session.
tavrin::run::ReplaceReconOutput replace_recon_output_from(const miseenplace::MiseEnPlaceResult& result);

// The hook of one fresh job. Copies share the progress record.
tavrin::run::ReconHook mise_replace_recon_hook(std::string job_id, MiseHookHost host);

// The same with the progress record in the caller's hands, for a host that
// wants to look at it.
struct HookProgress {
  std::mutex mutex;
  miseenplace::MiseProgress progress;
};
tavrin::run::ReconHook mise_replace_recon_hook(std::string job_id, MiseHookHost host,
                                               std::shared_ptr<HookProgress> progress);

}  // namespace tavrin_mise::host_hook
