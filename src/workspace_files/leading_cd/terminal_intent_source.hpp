#pragma once

#include <string>
#include <string_view>

namespace workspace_files::leading_cd {

// The native terminal core's reading of what a command is for: one of
// "verify_project", "prepare_project", "run_app", "deploy_app" and
// "terminal_command". The terminal subsystem implements it.
class TerminalIntentSource {
 public:
  virtual ~TerminalIntentSource() = default;
  virtual std::string terminal_intent(std::string_view command) const = 0;
};

}  // namespace workspace_files::leading_cd
