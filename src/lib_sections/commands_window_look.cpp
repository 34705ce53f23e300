#include "lib_sections/commands_window_look.hpp"

#include <string>

#include "lib_sections/command_params.hpp"

namespace lib_sections {

platform::Result<void> register_window_look_commands(CommandTable& table) {
  // The title goes to the shell exactly as the page sent it: an empty title
  // is a title too.
  auto title = table.add(make_command(
      "virelo_set_window_title", CommandMode::Inline,
      [](const CommandContext& context, const std::string& title) -> platform::Result<void> {
        return context.app.shell().set_title(context.window_label, title);
      },
      required<std::string>("title")));
  if (!title) return title;
  // A window keeps the background it was built with; the page paints its
  // own theme, so the colour it names is read and left unapplied.
  return table.add(make_command(
      "virelo_set_window_background", CommandMode::Inline,
      [](const CommandContext&, const std::string&) -> platform::Result<void> { return {}; },
      required<std::string>("hex")));
}

}  // namespace lib_sections
