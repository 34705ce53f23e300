#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "app_shell/managed_state.hpp"
#include "app_shell/window_shell.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace app_shell {

// The running application as commands, tasks and the setup step see it: the
// window shell and the managed state. Cheap to copy; every copy is the same
// application.
class AppHandle {
 public:
  AppHandle(std::shared_ptr<WindowShell> shell, std::shared_ptr<ManagedState> state)
      : shell_(std::move(shell)), state_(std::move(state)) {}

  WindowShell& shell() const { return *shell_; }
  // For holders the application itself owns, which must not keep it alive.
  std::weak_ptr<WindowShell> weak_shell() const { return shell_; }
  ManagedState& state() const { return *state_; }

  template <class T>
  std::shared_ptr<T> get() const {
    return state_->get<T>();
  }

  // An event reaches every window, whichever window's code sends it.
  platform::Result<void> emit(std::string_view event, const platform::Json& payload) const {
    return shell_->emit(event, payload);
  }

  // An event for one window only, as the shell's emit_to delivers it.
  platform::Result<void> emit_to(std::string_view label, std::string_view event,
                                 const platform::Json& payload) const {
    return shell_->emit_to(label, event, payload);
  }

 private:
  std::shared_ptr<WindowShell> shell_;
  std::shared_ptr<ManagedState> state_;
};

}  // namespace app_shell
