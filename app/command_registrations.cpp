#include "command_registrations.hpp"

#include "lib_sections/commands_os_integration.hpp"

namespace app {

platform::Result<std::shared_ptr<const lib_sections::CommandTable>> build_command_table() {
  auto table = std::make_shared<lib_sections::CommandTable>();
  // Each subsystem's registration joins this list as the subsystem is built.
  for (auto add : {&lib_sections::register_os_integration_commands}) {
    if (auto added = add(*table); !added) return platform::fail(added.error());
  }
  return std::shared_ptr<const lib_sections::CommandTable>(std::move(table));
}

}  // namespace app
