/*
 * Registers three commands in the table it is given. Each handler takes the application context
 * and a parsed request, looks up the shared services the work needs in the application state, and
 * hands over to a function that does the work and whose result becomes the command's answer. The
 * handlers capture nothing, so no state lives here between calls. Registration goes in order, and
 * a failed add ends it with that error.
 */
#include "tavrin_host/lite/lite_commands.hpp"

#include <memory>
#include <utility>

#include "app_shell/command_params.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/lite/briefing.hpp"
#include "tavrin_host/lite/interjections.hpp"
#include "tavrin_host/lite/start.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::lite {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::required;

platform::Result<void> register_lite_commands(app_shell::CommandTable& table) {
  VV_TRY(table.add(make_command(
      "virelo_tavrin_lite_start", CommandMode::Task,
      [](const CommandContext& ctx, StartTavrinLiteRequest request) -> platform::Result<platform::OrderedJson> {
        // A failed start leaves the handler here with its error, so only a receipt that exists is
        // turned into JSON.
        auto receipt = VV_TRY(start_tavrin_lite(ctx.app, ctx.window_label, ctx.app.get<TavrinHostController>(),
                                                ctx.app.get<turn_bus::HostTurnDispatch>(), std::move(request)));
        return receipt.to_json();
      },
      required<StartTavrinLiteRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_lite_interject", CommandMode::Task,
      [](const CommandContext& ctx, InterjectTavrinLiteRequest request) -> platform::Result<void> {
        auto controller = ctx.app.get<TavrinHostController>();
        // These locals hold the dispatch and the lanes while the callee works through the plain
        // pointers taken from them below.
        auto dispatch = ctx.app.get<turn_bus::HostTurnDispatch>();
        auto lanes = ctx.app.get<chat_lanes::ChatLaneHost>();
        return virelo_tavrin_lite_interject(ctx.app, std::move(controller), dispatch.get(), lanes.get(), request);
      },
      required<InterjectTavrinLiteRequest>("request"))));

  return table.add(make_command(
      "virelo_tavrin_lite_set_briefing", CommandMode::Inline,
      [](const CommandContext& ctx, SetTavrinLiteBriefingRequest request) -> platform::Result<void> {
        auto controller = ctx.app.get<TavrinHostController>();
        // The controller can be absent from the application state, and the call below dereferences
        // it, so this check has to come first.
        if (!controller) return platform::fail(std::string(commands::CONTROLLER_MISSING_TEXT));
        return virelo_tavrin_lite_set_briefing(ctx.app, *controller, request);
      },
      required<SetTavrinLiteBriefingRequest>("request")));
}

}  // namespace tavrin_host::lite
