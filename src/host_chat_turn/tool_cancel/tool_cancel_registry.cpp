/*
 * Keeps the cancel tokens of running tool calls under their trimmed chat and call ids, so that one
 * call can be stopped by itself. Adding an entry returns a move-only handle whose end removes it,
 * and cancelling takes the entry out first. One mutex guards the map and the serial counter.
 */
#include "host_chat_turn/tool_cancel/tool_cancel_registry.hpp"

#include <optional>

#include "platform/text/trim.hpp"

namespace host_chat_turn::tool_cancel {

namespace {

std::pair<std::string, std::string> key_of(std::string_view thread_id, std::string_view call_id) {
  return {std::string(platform::text::trim(thread_id)), std::string(platform::text::trim(call_id))};
}

}  // namespace

ToolCancelRegistry::Registration& ToolCancelRegistry::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The handle's current entry is released before another is taken over; otherwise it would stay
    // in the map with no owner.
    if (registry_ != nullptr) registry_->remove(key_, serial_);
    // The source is left with a null registry, so its destructor removes nothing.
    registry_ = std::exchange(other.registry_, nullptr);
    key_ = std::move(other.key_);
    serial_ = other.serial_;
  }
  return *this;
}

ToolCancelRegistry::Registration::~Registration() {
  if (registry_ != nullptr) registry_->remove(key_, serial_);
}

ToolCancelRegistry::Registration ToolCancelRegistry::add(std::string_view thread_id, std::string_view call_id,
                                                         platform::runtime::CancellationToken token) {
  auto key = key_of(thread_id, call_id);
  // A call without both ids still stops with its turn, just not on its own.
  if (key.first.empty() || key.second.empty()) return Registration();
  std::lock_guard lock(mutex_);
  const std::uint64_t serial = next_serial_++;
  // A repeated key replaces the older entry. If serial 5 is replaced by 6, the end of handle 5
  // finds 6 in remove and leaves the newer call registered.
  entries_.insert_or_assign(key, Entry{std::move(token), serial});
  return Registration(this, std::move(key), serial);
}

bool ToolCancelRegistry::cancel(std::string_view thread_id, std::string_view call_id) {
  std::optional<platform::runtime::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key_of(thread_id, call_id));
    if (it == entries_.end()) return false;
    token = std::move(it->second.token);
    // Once erased, a second cancel returns false and the handle's later remove finds nothing.
    entries_.erase(it);
  }
  // Cancelled outside the lock: a cancel callback may register or remove.
  token->cancel();
  return true;
}

void ToolCancelRegistry::remove(const std::pair<std::string, std::string>& key, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.serial == serial) entries_.erase(it);
}

ToolCancelRegistry& live_tool_cancels() {
  static ToolCancelRegistry registry;
  return registry;
}

}  // namespace host_chat_turn::tool_cancel
