#include "house_tools/routes/live_routes.hpp"

#include <memory>
#include <utility>

#include "house_tools/terminal/route.hpp"

namespace house_tools::routes {

dispatch::DispatchRoutes live_dispatch_routes(LiveRouteServices services) {
  dispatch::DispatchRoutes routes;
  routes.terminal = std::make_shared<terminal::AgentTerminalRoute>(std::move(services.mint_side_call_trace));
  return routes;
}

}  // namespace house_tools::routes
