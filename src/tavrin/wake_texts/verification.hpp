#pragma once

// The automatic checks' receipts (a build check and a render check that the
// desktop runs after each coding turn) as the orchestrator sees them on its
// next wake, and the one-time challenge it meets when it tries to close a
// job as delivered while a check still fails. Receipts are loose JSON
// objects: a value counts only when it has the expected JSON type, and a
// receipt of any other kind or status is ignored. Pure.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace tavrin::wake_texts {

// "BUILD" and "RENDER" for the failed checks, each once, in first-seen order.
// In this header for its tests of the labels' order.
std::vector<std::string> failed_verification_labels(const std::vector<platform::Json>& receipts);
bool has_failed_verification(const std::vector<platform::Json>& receipts);

// One block per qualifying receipt, or nothing when none qualifies.
std::optional<std::string> verification_system_message(const std::vector<platform::Json>& receipts);

// Nothing when no check failed.
std::optional<std::string> verification_done_challenge_message(const std::vector<platform::Json>& receipts);

}  // namespace tavrin::wake_texts
