#include "gateway/broker/executed_commands.hpp"

#include <utility>

#include "gateway/broker/worker.hpp"

namespace gateway::broker {

void ExecutedCommands::add(platform::Json event) {
  if (held_.empty()) due_ = std::chrono::steady_clock::now() + hold_;
  held_.push_back(std::move(event));
}

void ExecutedCommands::flush() {
  due_.reset();
  std::vector<platform::Json> held;
  held.swap(held_);
  for (const platform::Json& event : held) (void)app_.emit(COMMAND_EXECUTED_EVENT, event);
}

}  // namespace gateway::broker
