#pragma once

// Routes for every tool family that refuse each call as not available, the
// way the dispatcher answers a family without a route. A turn offers only
// routed tools, so a test that scripts calls of families it does not run
// binds these: the calls are offered, fire and come back refused.

#include <memory>
#include <string>
#include <vector>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/routes.hpp"

namespace loop_test {

namespace refusing {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;

inline void refuse(const ExpandedToolCall& call, HouseExecuteOut& out) {
  const std::string message = house_tools::dispatch::route_not_available_text(call);
  out.results.push_back(house_tools::dispatch::reject_courier(call, message));
  out.tool_events.push_back(house_tools::dispatch::reject_event(call, message));
}

class Workspace final : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  platform::Result<house_tools::dispatch::ToolResult> run_tool(std::string_view tool_name, const platform::Json&,
                                                               const house_tools::dispatch::RunContext&,
                                                               const workspace_files::paths::ChatBinding&) const override {
    return platform::fail("Tool `" + std::string(tool_name) + "` is not available in this desktop build.");
  }
};

// Hands out no runner, as for a window without a terminal core.
class Terminal final : public house_tools::dispatch::TerminalRoute {
 public:
  std::shared_ptr<house_tools::dispatch::TerminalRunner> runner_for_round(
      const house_tools::dispatch::RoundScope&, const std::optional<std::string>&,
      const house_tools::side_calls::SharedSideCallLedger&) override {
    return nullptr;
  }
  void execute_terminal_control(const ExpandedToolCall& call, house_tools::dispatch::TerminalRunner*,
                                HouseExecuteOut& out) override {
    platform::Json courier = house_tools::dispatch::courier_identity(call);
    courier["wireKind"] = "terminal_control";
    courier["error"] = std::string(house_tools::dispatch::NO_TERMINAL_CORE_TEXT);
    house_tools::dispatch::push_error(out, call, std::move(courier), house_tools::dispatch::NO_TERMINAL_CORE_TEXT);
  }
};

class Mutation final : public house_tools::dispatch::MutationRoute {
 public:
  void execute_mutation_batch(const std::vector<ExpandedToolCall>& calls, bool, const house_tools::dispatch::RoundScope&,
                              HouseExecuteOut& out) override {
    for (const auto& call : calls) refuse(call, out);
  }
};

class Call final : public house_tools::dispatch::CallRoute {
 public:
  void execute(const ExpandedToolCall& call, house_tools::wire::ToolKind, const house_tools::dispatch::RoundScope&,
               HouseExecuteOut& out) override {
    refuse(call, out);
  }
};

}  // namespace refusing

inline house_tools::dispatch::DispatchRoutes refusing_routes() {
  house_tools::dispatch::DispatchRoutes routes;
  routes.workspace = std::make_shared<refusing::Workspace>();
  routes.terminal = std::make_shared<refusing::Terminal>();
  routes.mutation = std::make_shared<refusing::Mutation>();
  routes.research = std::make_shared<refusing::Call>();
  routes.user = std::make_shared<refusing::Call>();
  routes.browser = std::make_shared<refusing::Call>();
  routes.mcp = std::make_shared<refusing::Call>();
  return routes;
}

}  // namespace loop_test
