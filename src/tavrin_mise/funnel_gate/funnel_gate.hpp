#pragma once

// Whether a preparation run builds a funnel of its own. It never does: the
// sealed intent and the first-open mockup are the handoff, and the
// orchestrator owns decomposition.

#include <string>
#include <string_view>

namespace tavrin_mise::funnel_gate {

inline constexpr std::string_view FUNNEL_SKIP_REASON =
    "funnel disabled \xE2\x80\x94 sealed intent (first-open mockup) is the handoff; Tavrin owns decomposition";

struct FunnelDecision {
  bool run = false;
  std::string reason;
};

FunnelDecision should_run_funnel();

}  // namespace tavrin_mise::funnel_gate
