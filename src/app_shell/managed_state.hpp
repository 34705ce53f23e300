#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace app_shell {

// The application-wide state objects that commands and tasks share, one per
// type. They are registered at start-up in a fixed order and released in the
// reverse order, so a later object may rely on an earlier one while it lives.
class ManagedState {
 public:
  ManagedState() = default;
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;
  ~ManagedState() {
    while (!entries_.empty()) entries_.pop_back();
  }

  // false, leaving the first object in place, when the type is already held.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T))) return false;
    }
    entries_.emplace_back(std::type_index(typeid(T)), std::move(value));
    return true;
  }

  // nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T)))
        return std::static_pointer_cast<T>(entry.second);
    }
    return nullptr;
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace app_shell
