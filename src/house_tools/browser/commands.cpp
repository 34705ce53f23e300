/*
 * Turns the path of a PNG into a data URL and registers that as a command for the window. The
 * handler looks up the captures folder on each call and passes it on with the requested path. The
 * check then resolves links, tests place, type and size, and only after that reads and encodes the
 * file.
 */
#include "house_tools/browser/commands.hpp"

#include <string>
#include <system_error>

#include "app_shell/command_params.hpp"
#include "browser/launch/launcher.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/base64.hpp"

namespace house_tools::browser {

namespace fs = std::filesystem;

platform::Result<std::string> capture_image_data_url(const fs::path& captures, const fs::path& path) {
  const auto refuse = [&] {
    return platform::fail(std::string(NOT_A_CAPTURE_TEXT) + platform::text::quote_prefix(path.string()));
  };
  std::error_code ec;
  const fs::path folder = fs::canonical(captures, ec);
  if (ec) return refuse();
  const fs::path file = fs::canonical(path, ec);
  // Both paths are canonical here, so a link that leads out of the folder, "sub/a.png" and "a.PNG"
  // are all refused.
  if (ec || file.parent_path() != folder || file.extension() != ".png" || !fs::is_regular_file(file, ec)) {
    return refuse();
  }
  const auto size = fs::file_size(file, ec);
  if (ec || size > CAPTURE_IMAGE_MAX_BYTES) return refuse();
  // A failed read passes on its own error, not the refusal text.
  auto bytes = platform::fs::read_file_inside(folder, file);
  if (!bytes) return platform::fail(std::move(bytes.error()));
  return "data:image/png;base64," + platform::text::base64_encode(*bytes);
}

platform::Result<void> register_browser_commands(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command(
      "virelo_browser_capture_image", app_shell::CommandMode::TaskPool,
      [](const app_shell::CommandContext&, std::string path) -> platform::Result<std::string> {
        const fs::path captures = VV_TRY(::browser::launch::agent_capture_dir());
        return capture_image_data_url(captures, path);
      },
      app_shell::required<std::string>("path")));
}

}  // namespace house_tools::browser
