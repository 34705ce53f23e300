#pragma once

// The dispatcher's research route as this build has it: workspace research
// (research_codebase) and web research (research_web). The maker's
// workspace analysis has its own route (analysis/route.hpp).
//
// Each call runs under a child of the turn's token that the window can stop
// on its own (the program registers it for the call's length); a stopped
// call ends as stopped, with the stop's words and its family's stopped card,
// never as a success or a failure.
// The side calls' traces and usage reach the round's record whatever the
// outcome.

#include <functional>
#include <memory>
#include <string_view>

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/research/codebase.hpp"

namespace house_tools::research {

// Registers a running call's token under (thread id, call id) so that the
// window can stop that one call; the registration ends when the returned
// handle is dropped. An empty registrar registers nothing.
using ToolCancelRegistrar = std::function<std::shared_ptr<void>(
    std::string_view thread_id, std::string_view call_id, platform::runtime::CancellationToken token)>;

class ResearchCallRoute final : public dispatch::CallRoute {
 public:
  ResearchCallRoute(ResearchTools tools, ToolCancelRegistrar register_cancel, ResearchLlm tuning = {});

  bool serves(wire::ToolKind family) const override;
  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;

 private:
  ResearchTools tools_;
  ToolCancelRegistrar register_cancel_;
  // Only its deadline and retry tuning are used; tests shorten them.
  ResearchLlm tuning_;
};

// The event observation's "source" when the result is the gathered evidence
// rather than a brief.
inline constexpr std::string_view EVIDENCE_SOURCE = "workspace_evidence";

// One research_codebase call: courier, event (with its waterfall jobs and
// label) and the side calls' traces and usage, appended to `out`.
// In this header for its tests and benchmark, which run one call on scripted tools.
void execute_research_codebase(const ResearchTools& tools, const ResearchLlm& llm, std::string_view folder_tree,
                               const platform::runtime::CancellationToken& cancel,
                               const dispatch::RunContext& context,
                               const workspace_files::paths::ChatBinding& binding,
                               const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out,
                               const ToolCancelRegistrar& register_cancel = {});

}  // namespace house_tools::research
