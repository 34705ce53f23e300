/*
 * Registers two commands that tell the page about the system it runs on: a fixed platform name,
 * and a check for an installed program that runs `which` and looks only at its exit status.
 */
#include "lib_sections/commands_os_integration.hpp"

#include <string>

#include "lib_sections/command_params.hpp"
#include "platform/process.hpp"

namespace lib_sections {

bool command_exists(const std::string& program) {
  platform::process::Command probe("which");
  probe.arg(program)
      .stdout_to(platform::process::OutputMode::Null)
      .stderr_to(platform::process::OutputMode::Null);
  auto ran = platform::process::run(probe);
  // False covers both a probe that did not run and one that exited with failure; callers cannot
  // tell them apart.
  return ran && ran->status.success();
}

platform::Result<void> register_os_integration_commands(CommandTable& table) {
  if (auto added =
          table.add(make_command("virelo_desktop_platform", CommandMode::Inline,
                                 [](const CommandContext&) -> platform::Result<std::string> {
                                   return std::string("linux");
                                 }));
      !added) {
    return added;
  }
  return table.add(make_command(
      "virelo_command_exists", CommandMode::TaskPool,
      [](const CommandContext&, std::string cmd) -> platform::Result<bool> {
        return command_exists(cmd);
      },
      required<std::string>("cmd")));
}

}  // namespace lib_sections
