#include "desktop/window_look.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "app_shell/command_params.hpp"

namespace desktop {

namespace {

// "#rrggbb" as a colour; any other text names none.
std::optional<app_shell::Rgba> colour_of(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t channels[3] = {};
  for (int i = 0; i < 3; ++i) {
    const int high = digit(hex[1 + 2 * i]);
    const int low = digit(hex[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return app_shell::Rgba{channels[0], channels[1], channels[2], 255};
}

}  // namespace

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
  // The page names its own ground as its look changes; the window around it
  // (the menu bar above the page) takes it, so the menu reads as the page
  // does in the light look as well as the dark. A text that names no colour
  // leaves the window as it is.
  return table.add(app_shell::make_command(
      "virelo_set_window_background", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context, const std::string& hex) -> platform::Result<void> {
        const auto colour = colour_of(hex);
        if (!colour) return {};
        return context.app.shell().set_background(context.window_label, *colour);
      },
      app_shell::required<std::string>("hex")));
}

}  // namespace desktop
