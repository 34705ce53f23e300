#include "desktop/window_look.hpp"

#include <string>

#include "app_shell/command_params.hpp"

namespace desktop {

platform::Result<void> register_window_look_commands(app_shell::CommandTable& table) {
  // The title goes to the shell exactly as the page sent it: an empty title
  // is a title too.
  auto title = table.add(app_shell::make_command(
      "virelo_set_window_title", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context, const std::string& title) -> platform::Result<void> {
        return context.app.shell().set_title(context.window_label, title);
      },
      app_shell::required<std::string>("title")));
  if (!title) return title;
  // A window keeps the background it was built with; the page paints its
  // own theme, so the colour it names is read and left unapplied.
  return table.add(app_shell::make_command(
      "virelo_set_window_background", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, const std::string&) -> platform::Result<void> { return {}; },
      app_shell::required<std::string>("hex")));
}

}  // namespace desktop
