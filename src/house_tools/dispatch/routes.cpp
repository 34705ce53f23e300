#include "house_tools/dispatch/routes.hpp"

namespace house_tools::dispatch {

using wire::ToolKind;

CallRoute* DispatchRoutes::call_route(ToolKind family) const {
  CallRoute* route = nullptr;
  switch (family) {
    case ToolKind::WebResearch:
    case ToolKind::CodebaseResearch:
      route = research.get();
      break;
    case ToolKind::QuorvexAnalyze:
      route = analysis.get();
      break;
    case ToolKind::Mcp:
      route = mcp.get();
      break;
    case ToolKind::Whiteboard:
    case ToolKind::AskQuestion:
    case ToolKind::Snippets:
    case ToolKind::Skill:
      route = user.get();
      break;
    case ToolKind::Browser:
      route = browser.get();
      break;
    default:
      return nullptr;
  }
  return route != nullptr && route->serves(family) ? route : nullptr;
}

bool DispatchRoutes::routes(std::string_view house_name) const {
  const wire::DesktopAgentToolDef* row = wire::lookup(house_name);
  if (row == nullptr) return false;
  switch (row->kind) {
    case ToolKind::FileMutation:
      return mutation != nullptr;
    case ToolKind::ReadFiles:
    case ToolKind::WorkspaceQuery:
      return workspace != nullptr;
    case ToolKind::TerminalRun:
    case ToolKind::TerminalControl:
      return terminal != nullptr;
    case ToolKind::Unresolved:
      return false;
    default:
      return call_route(row->kind) != nullptr;
  }
}

std::string route_not_available_text(const ExpandedToolCall& call) {
  return "Tool `" + call.name + "` is not available in this desktop build.";
}

}  // namespace house_tools::dispatch
