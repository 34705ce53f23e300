#include "platform/process/status.hpp"

#include <sys/wait.h>

namespace platform::process {

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return signaled(WTERMSIG(status));
  return exited(WEXITSTATUS(status));
}

std::optional<int> ExitStatus::code() const {
  if (signaled_) return std::nullopt;
  return value_;
}

std::optional<int> ExitStatus::signal() const {
  if (!signaled_) return std::nullopt;
  return value_;
}

std::string exit_status_text(const ExitStatus& status) {
  if (auto signal = status.signal()) return "signal " + std::to_string(*signal);
  return "exit status " + std::to_string(*status.code());
}

}  // namespace platform::process
