#include "tavrin_mise/funnel_gate/funnel_gate.hpp"

namespace tavrin_mise::funnel_gate {

FunnelDecision should_run_funnel() { return FunnelDecision{false, std::string(FUNNEL_SKIP_REASON)}; }

}  // namespace tavrin_mise::funnel_gate
