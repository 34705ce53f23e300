/*
 * Keeps the window's tool switches behind one lock and registers the command that replaces them.
 * The command writes through set, a turn's preferences come in through seed_if_empty, and wakes
 * read a copy through seating.
 */
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"

#include "app_shell/command_params.hpp"

namespace host_chat_turn::house_tool_seating {

const platform::json_record::RecordReader<HouseToolSeatingSetRequest>& HouseToolSeatingSetRequest::json_reader() {
  using R = HouseToolSeatingSetRequest;
  // Built once, on the first call, and then shared, so the returned reference stays valid for
  // later callers.
  static const auto reader = platform::json_record::RecordReader<R>("HouseToolSeatingSetRequest")
                                 .optional("whiteboard", &R::whiteboard)
                                 .optional("snippets", &R::snippets)
                                 .optional("browser", &R::browser);
  return reader;
}

void HouseToolSeatingHost::set(HouseToolSeating seating) {
  if (auto guard = seating_.lock()) **guard = seating;
}

void HouseToolSeatingHost::seed_if_empty(HouseToolSeating seating) {
  auto guard = seating_.lock();
  // The check and the write share one lock, so switches sent by the window in between cannot be
  // overwritten by older preferences.
  if (guard && !(*guard)->has_value()) **guard = seating;
}

std::optional<HouseToolSeating> HouseToolSeatingHost::seating() {
  auto guard = seating_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

platform::Result<void> register_house_tool_seating_commands(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command(
      "virelo_house_tool_seating_set", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& ctx, HouseToolSeatingSetRequest request) -> platform::Result<void> {
        // Without a registered host the command still succeeds and the switches are dropped;
        // live_seating then reports none.
        if (auto host = ctx.app.get<HouseToolSeatingHost>()) {
          host->set({request.whiteboard, request.snippets, request.browser});
        }
        return {};
      },
      app_shell::required<HouseToolSeatingSetRequest>("request")));
}

}  // namespace host_chat_turn::house_tool_seating
