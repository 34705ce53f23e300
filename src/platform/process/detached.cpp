#include "platform/process/detached.hpp"

#include "platform/process/launch.hpp"
#include "platform/process/reaper.hpp"

namespace platform::process {

Result<pid_t> launch_detached(const Command& command) {
  auto launched = detail::launch(command, detail::Grouping::NewSession);
  if (!launched) return fail(launched.error());
  reap_in_background(launched->pid);
  return launched->pid;
}

}  // namespace platform::process
