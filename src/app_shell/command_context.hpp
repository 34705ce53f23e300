#pragma once

#include <string>

#include "app_shell/app_handle.hpp"

namespace app_shell {

// What the shell supplies to every command besides its JSON arguments: the
// running application (shell, events, managed state) and the calling window.
struct CommandContext {
  AppHandle app;
  std::string window_label;
};

}  // namespace app_shell
