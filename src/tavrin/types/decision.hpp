#pragma once

// What one orchestrator wake decided, and what a coding send came back with.
// Both live in memory only: the runner acts on them and drops them.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/seals/seal.hpp"

namespace tavrin::types {

using seals::PendingFlight;
using seals::PendingHandoff;

inline constexpr std::string_view ACTION_MESSAGE = "message";
inline constexpr std::string_view ACTION_PARALLEL_MESSAGE = "parallel_message";
inline constexpr std::string_view ACTION_DONE = "done";
inline constexpr std::string_view ACTION_BLOCKED = "blocked";

// "message" and "parallel_message" hand work to the coding agents (their
// handoffs, slot "a" first); "done" and "blocked" close the job with the
// close tool's summary and, for "blocked", its blocker.
struct TavrinDecision {
  std::string action;
  // For "message": the text of its one handoff.
  std::optional<std::string> message;
  std::vector<PendingHandoff> handoffs;
  std::string summary;
  std::optional<std::string> blocker;
  // What each accepted handoff asked the workspace to seat in CURRENT
  // VERSIONS (the handoff tool's arguments with their slot), in call order.
  // A decision made ahead of its round seats them again on the session the
  // round left, so that its coding agent reads today's bodies of them.
  std::vector<platform::Json> seatings;

  bool operator==(const TavrinDecision&) const = default;
};

// The coding turn ended and its reply was recorded: go on with the next wake.
struct Delivered {
  bool operator==(const Delivered&) const = default;
};
// The user asked for a pause; `flight` is what must be sent again once the
// job resumes (a coding send always gives one).
struct PauseRequested {
  std::optional<PendingFlight> flight;
  bool operator==(const PauseRequested&) const = default;
};
// The run ends with this receipt: cancelled, or paused and sealed because the
// application is closing.
struct Ended {
  outcomes::TavrinReceipt receipt;
  bool operator==(const Ended&) const = default;
};

// The result of a coding send that did not fail (a failed send is an error
// text instead).
using SendTurnOutcome = std::variant<Delivered, PauseRequested, Ended>;

}  // namespace tavrin::types
