#include "command_registrations.hpp"

#include "lib_sections/commands_model_catalogue.hpp"
#include "lib_sections/commands_os_integration.hpp"
#include "tavrin/llm/openrouter/model_catalogue.hpp"

namespace app {

namespace {

platform::Result<void> register_model_catalogue(lib_sections::CommandTable& table) {
  return lib_sections::register_model_catalogue_commands(
      table, &tavrin::llm::openrouter::openai_compatible_models_reply);
}

}  // namespace

platform::Result<std::shared_ptr<const lib_sections::CommandTable>> build_command_table() {
  auto table = std::make_shared<lib_sections::CommandTable>();
  // Each subsystem's registration joins this list as the subsystem is built.
  for (auto add : {&lib_sections::register_os_integration_commands, &register_model_catalogue}) {
    if (auto added = add(*table); !added) return platform::fail(added.error());
  }
  return std::shared_ptr<const lib_sections::CommandTable>(std::move(table));
}

}  // namespace app
