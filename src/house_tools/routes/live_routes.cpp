/*
 * Builds the dispatcher's routes from one bundle of services, taken by value and used up on the
 * way. A service is copied while a later route still needs it and moved into the last one that
 * does, so reordering the assignments can hand a route an emptied service.
 */
#include "house_tools/routes/live_routes.hpp"

#include <memory>
#include <utility>

#include "house_tools/analysis/route.hpp"
#include "house_tools/browser/execute.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/mcp/execute.hpp"
#include "house_tools/mutations/batch.hpp"
#include "house_tools/terminal/route.hpp"
#include "house_tools/user/route.hpp"

namespace house_tools::routes {

dispatch::DispatchRoutes live_dispatch_routes(LiveRouteServices services) {
  dispatch::DispatchRoutes routes;
  routes.workspace = std::make_shared<dispatch::CodeIndexWorkspaceTools>();
  routes.analysis = std::make_shared<analysis::AnalysisCallRoute>(
      analysis::AnalysisRouteServices{.brain = services.mutations.brain, .register_cancel = services.register_tool_cancel});
  routes.mcp = std::make_shared<mcp_tool::McpCallRoute>(services.register_tool_cancel);
  // Needs routes.workspace set above, as research shares that same object. The cancel registrar
  // has its last use here; the trace minter is copied because the terminal route takes it next.
  routes.research = std::make_shared<research::ResearchCallRoute>(
      research::ResearchTools{routes.workspace, services.mint_side_call_trace}, std::move(services.register_tool_cancel));
  routes.terminal = std::make_shared<terminal::AgentTerminalRoute>(std::move(services.mint_side_call_trace));
  // Copied out before the next line moves services.mutations away, since the user route needs it
  // too.
  auto brain = services.mutations.brain;
  routes.mutation = std::make_shared<mutations::MutationBatchRoute>(std::move(services.mutations));
  routes.user = std::make_shared<user::UserCallRoute>(user::SnippetStoreOpener{}, user::AskSettings{}, std::move(brain));
  routes.browser = std::make_shared<browser_tool::BrowserCallRoute>();
  return routes;
}

}  // namespace house_tools::routes
