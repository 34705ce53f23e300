#include "lib_sections/commands_os_integration.hpp"

#include <string>

#include "lib_sections/command_params.hpp"

namespace lib_sections {

platform::Result<void> register_os_integration_commands(CommandTable& table) {
  return table.add(make_command("virelo_desktop_platform", CommandMode::Inline,
                                [](const CommandContext&) -> platform::Result<std::string> {
                                  return std::string("linux");
                                }));
}

}  // namespace lib_sections
