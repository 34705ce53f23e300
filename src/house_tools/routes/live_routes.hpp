#pragma once

// The dispatcher's routes as the desktop program binds them: every tool
// family whose route has been built, and none for the others, whose calls
// the dispatcher then refuses as not available in this build. The program
// keeps the result in its application state for the turn loop.

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/mutations/services.hpp"
#include "house_tools/research/route.hpp"
#include "house_tools/side_calls/side_call_ledger.hpp"

namespace house_tools::routes {

// What the routes need from the libraries above them.
struct LiveRouteServices {
  // The trace record of a model side call, as the turn's side calls mint it.
  side_calls::StructuredTraceMinter mint_side_call_trace;
  // The file mutation tools' path resolution and re-index.
  mutations::MutationServices mutations;
  // Lets the window stop one running research, analysis or MCP call; none:
  // only the turn's stop ends it.
  research::ToolCancelRegistrar register_tool_cancel;
};

// Today: the workspace tools (the code index's reads and queries), the
// agent terminal, the file mutations, MCP calls (through the MCP registry
// in the application state), the question to the user, the snippet
// library, skills, the whiteboard, workspace research, the workspace analysis
// and the agent browser.
dispatch::DispatchRoutes live_dispatch_routes(LiveRouteServices services);

}  // namespace house_tools::routes
