/*
 * Runs a blocking layout audit on a spawned task and waits for either its answer or the job's
 * cancellation. The result comes back through a one-shot channel, and the auditor is passed in, so
 * the race does not depend on the browser.
 */
#include "tavrin_host/quality_gate/layout_race.hpp"

#include <chrono>
#include <utility>

#include "browser/session/layout_audit_op.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/spawn.hpp"

namespace tavrin_host::quality_gate {

namespace {

constexpr std::string_view AUDIT_LOST_TEXT = "The layout audit ended without a result.";

}  // namespace

platform::Result<std::string> browser_layout_audit(std::string_view lane) {
  auto package = browser::run_layout_audit(lane);
  if (!package) return platform::fail(std::move(package.error()));
  return package->to_agent_text();
}

platform::Result<std::string> lane_layout_audit(std::string_view lane, const platform::runtime::CancellationToken& cancel,
                                                const LayoutAuditor& auditor) {
  if (cancel.is_cancelled()) return platform::fail(std::string(AUDIT_CANCELLED_TEXT));
  if (!auditor) return platform::fail(std::string(AUDIT_LOST_TEXT));
  auto [sender, receiver] = platform::runtime::make_one_shot<platform::Result<std::string>>();
  // The task owns copies of everything it touches: it may outlive this call.
  auto started = platform::runtime::spawn(
      "layout-audit", [auditor, lane = std::string(lane), sender = std::move(sender)]() mutable {
        sender.send(auditor(lane));
      });
  if (!started) return platform::fail(std::move(started.error()));
  // Sets no practical time limit: the wait ends with a result, a cancel or a channel that closes
  // without one, the last being reported as a lost audit.
  auto outcome = receiver.wait_for(std::chrono::steady_clock::duration::max(), &cancel);
  if (outcome) return std::move(*outcome);
  if (outcome.error() == platform::runtime::WaitError::Cancelled) {
    return platform::fail(std::string(AUDIT_CANCELLED_TEXT));
  }
  return platform::fail(std::string(AUDIT_LOST_TEXT));
}

}  // namespace tavrin_host::quality_gate
