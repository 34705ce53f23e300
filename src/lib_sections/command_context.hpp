#pragma once

#include <string>

#include "lib_sections/app_handle.hpp"

namespace lib_sections {

// What the shell supplies to every command besides its JSON arguments: the
// running application (shell, events, managed state) and the calling window.
struct CommandContext {
  AppHandle app;
  std::string window_label;
};

}  // namespace lib_sections
