#pragma once

// What one wake decided: hand the next step to a coding agent ("message"),
// or close the job as delivered ("done") or "blocked". Held in memory only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/seals/seal.hpp"

namespace tavrin::wake {

using seals::PendingHandoff;

inline constexpr std::string_view ACTION_MESSAGE = "message";
inline constexpr std::string_view ACTION_PARALLEL_MESSAGE = "parallel_message";
inline constexpr std::string_view ACTION_DONE = "done";
inline constexpr std::string_view ACTION_BLOCKED = "blocked";

struct TavrinDecision {
  std::string action;
  // The handoff's text of a "message" decision.
  std::optional<std::string> message;
  // Ordered by slot; empty for a close decision.
  std::vector<PendingHandoff> handoffs;
  // The close tool's summary; empty for a handoff.
  std::string summary;
  std::optional<std::string> blocker;

  bool operator==(const TavrinDecision&) const = default;
};

}  // namespace tavrin::wake
