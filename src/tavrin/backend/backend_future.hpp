#pragma once

// The result of one coding-backend operation that is still under way. An
// operation returns its future at once; the future owns everything it needs,
// may be moved to another thread and be kept while the caller does other
// work, and yields the operation's record or its error text once.

#include <string>
#include <utility>

#include "platform/result.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/spawn.hpp"

namespace tavrin::backend {

// What a future yields when its operation went away without an answer (its
// thread could not start, or it was dropped unanswered).
inline constexpr const char* OPERATION_LOST_TEXT = "Coding backend operation ended without a result.";

template <class T>
class BackendFuture;
template <class T>
class BackendPromise;
template <class T>
std::pair<BackendPromise<T>, BackendFuture<T>> make_backend_future();

// The answering half, held by the operation's implementation.
template <class T>
class BackendPromise {
 public:
  // Spends the promise; later calls do nothing.
  void resolve(platform::Result<T> value) { sender_.send(std::move(value)); }
  bool is_spent() const { return sender_.is_spent(); }

 private:
  template <class U>
  friend std::pair<BackendPromise<U>, BackendFuture<U>> make_backend_future();
  explicit BackendPromise(platform::runtime::OneShotSender<platform::Result<T>> sender)
      : sender_(std::move(sender)) {}

  platform::runtime::OneShotSender<platform::Result<T>> sender_;
};

template <class T>
class BackendFuture {
 public:
  static BackendFuture ready(platform::Result<T> value) {
    auto [promise, future] = make_backend_future<T>();
    promise.resolve(std::move(value));
    return std::move(future);
  }

  // Blocks until the operation has answered. Call once.
  platform::Result<T> wait() {
    auto value = receiver_.wait();
    if (!value) return platform::fail(OPERATION_LOST_TEXT);
    return std::move(*value);
  }

 private:
  template <class U>
  friend std::pair<BackendPromise<U>, BackendFuture<U>> make_backend_future();
  explicit BackendFuture(platform::runtime::OneShot<platform::Result<T>> receiver)
      : receiver_(std::move(receiver)) {}

  platform::runtime::OneShot<platform::Result<T>> receiver_;
};

template <class T>
std::pair<BackendPromise<T>, BackendFuture<T>> make_backend_future() {
  auto [sender, receiver] = platform::runtime::make_one_shot<platform::Result<T>>();
  return {BackendPromise<T>(std::move(sender)), BackendFuture<T>(std::move(receiver))};
}

// Runs `work` (returning Result<T>) on a task of its own named `name` and
// returns its future at once. `work` must own what it uses. A task that
// cannot start, or whose work throws, yields OPERATION_LOST_TEXT.
template <class T, class F>
BackendFuture<T> run_backend_operation(std::string name, F work) {
  auto [promise, future] = make_backend_future<T>();
  auto started = platform::runtime::spawn(
      std::move(name), [promise = std::move(promise), work = std::move(work)]() mutable {
        promise.resolve(work());
      });
  if (!started) return BackendFuture<T>::ready(platform::fail(OPERATION_LOST_TEXT));
  return std::move(future);
}

}  // namespace tavrin::backend
