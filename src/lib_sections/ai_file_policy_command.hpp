#pragma once

#include <memory>

#include "lib_sections/command_table.hpp"
#include "lib_sections/path_services.hpp"
#include "platform/result.hpp"

namespace lib_sections {

// "virelo_set_ai_file_policy", inline.
platform::Result<void> register_ai_file_policy_command(CommandTable& table,
                                                       std::shared_ptr<const BrainDataFolders> brain);

}  // namespace lib_sections
