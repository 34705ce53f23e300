#pragma once

// The in-memory state of one Lite takeover. The job task owns it and hands
// it by value through the loop; other tasks read the takeover's standing
// terms from the job record instead (`lite_session_from_job`).

#include <optional>
#include <string>
#include <vector>

#include "llm/usage/llm_usage.hpp"

namespace tavrin_host::lite {

// A settle the cold check ordered for after the next completed coding turn.
struct PendingSettle {
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;

  bool operator==(const PendingSettle&) const = default;
};

struct LiteSession {
  std::string outcome_intent;        // the briefing until the intent mint replaces it
  std::string handback_trigger;      // when the proxy may hand back
  std::string receipt_must_contain;  // what the handback receipt must hold
  std::string receipt_path;          // relative to the takeover's root; fixed at start
  std::string briefing;              // refreshed from the controller each round
  std::vector<std::string> proxy_messages;  // every non-empty message sent in the user's seat
  std::string last_coding_reply;     // trimmed
  std::string handback_focus;        // why the last handback was turned down
  std::string pending_interjections; // packaged replies waiting for the next proxy wake
  std::optional<PendingSettle> pending_settle;
  llm::usage::LlmUsage proxy_usage;  // mint and proxy wakes since the last coding turn
  bool existing_project = false;     // the root held a file at start
  bool handback_audited = false;     // a cold check of the handback has run

  bool operator==(const LiteSession&) const = default;
};

}  // namespace tavrin_host::lite
