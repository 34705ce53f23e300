#include "gateway/commands/inflight.hpp"

#include <optional>
#include <utility>

#include "platform/runtime/blocking_pool.hpp"

namespace gateway::commands {

void CancelSignal::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

void CancelSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool CancelSignal::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CancelSignal::wait_cancelled_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return cancelled_; });
}

std::shared_ptr<CancelSignal> GatewayInflight::register_command(std::string message_id, std::string session_id,
                                                                terminal::core::SharedTerminalCore core) {
  auto signal = std::make_shared<CancelSignal>();
  std::optional<Entry> replaced;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(message_id);
    if (found != entries_.end()) {
      replaced = std::move(found->second);
      entries_.erase(found);
    }
    entries_.emplace(std::move(message_id), Entry{std::move(session_id), signal, std::move(core)});
  }
  if (replaced) replaced->signal->close();
  return signal;
}

void GatewayInflight::remove(std::string_view message_id) {
  std::optional<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(message_id);
    if (found == entries_.end()) return;
    removed = std::move(found->second);
    entries_.erase(found);
  }
  removed->signal->close();
}

bool GatewayInflight::cancel(std::string_view message_id) {
  std::optional<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(message_id);
    if (found == entries_.end()) return false;
    taken = std::move(found->second);
    entries_.erase(found);
  }
  taken->signal->cancel();
  // Stopping takes the core's lock and kills a process: not on the caller.
  try {
    platform::runtime::blocking_pool().submit([session = taken->session_id, core = taken->core] {
      if (!core) return;
      auto guard = core->lock();
      if (!guard) return;
      (void)(*guard)->stop_maybe_lane(session, std::nullopt);
    });
  } catch (...) {
  }
  return true;
}

std::size_t GatewayInflight::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace gateway::commands
