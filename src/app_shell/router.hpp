#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "app_shell/window_shell.hpp"

namespace app_shell {

// "Command NAME not found"
std::string not_found_text(std::string_view name);

// Hands each front-end call to its command. Holds no lock and keeps nothing
// between calls.
class Router {
 public:
  explicit Router(std::shared_ptr<const CommandTable> table) : table_(std::move(table)) {}

  // Answers the call exactly once: at once for an unknown name or an inline
  // command (on the calling thread, the shell's main thread), from a detached
  // task for the others. Closing the calling window does not stop a task.
  void handle(CommandCall call, const AppHandle& app) const;

 private:
  std::shared_ptr<const CommandTable> table_;
};

}  // namespace app_shell
