#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace platform::runtime {

// The text of a lock that an earlier holder left while unwinding.
inline constexpr const char* LOCK_POISONED_TEXT = "Internal desktop state lock failed.";

// A mutex with the value it protects. When a guard is destroyed while an
// exception unwinds, the value may be half-changed, so the lock is poisoned and
// every later lock() fails with `poisoned_text`.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_start_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner),
          lock_(std::move(lock)),
          exceptions_at_start_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  Guarded() = default;
  explicit Guarded(T value, std::string poisoned_text = LOCK_POISONED_TEXT)
      : value_(std::move(value)), poisoned_text_(std::move(poisoned_text)) {}

  Result<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load()) return fail(poisoned_text_);
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
  std::string poisoned_text_ = LOCK_POISONED_TEXT;
};

}  // namespace platform::runtime
