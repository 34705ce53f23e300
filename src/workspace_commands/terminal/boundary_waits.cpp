#include "workspace_commands/terminal/boundary_waits.hpp"

#include <algorithm>

#include "app_shell/window_registry.hpp"

namespace workspace_commands::terminal_commands {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

std::optional<std::string> wait_terminal_boundary_on_signal_timeout(TerminalSignal& signal,
                                                                    std::chrono::milliseconds limit) {
  return signal.take_for(std::max(limit, std::chrono::milliseconds::zero()));
}

platform::Result<std::string> wait_terminal_boundary_on_signal(std::shared_ptr<TerminalSignal> signal,
                                                               const SignalWaitLimits& limits,
                                                               std::optional<std::weak_ptr<const void>> window_core) {
  const bool watch_window = window_core.has_value();
  const auto deadline = SteadyClock::now() + limits.limit;
  for (;;) {
    const auto now = SteadyClock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left < std::chrono::milliseconds::zero()) left = std::chrono::milliseconds::zero();
    const auto slice = watch_window ? std::min(left, limits.window_check) : left;
    if (auto packet = wait_terminal_boundary_on_signal_timeout(*signal, slice)) return std::move(*packet);
    if (watch_window && window_core->expired()) {
      // The core's end stops its sessions; their last packet may just be in.
      if (auto packet = signal->take_for(std::chrono::milliseconds::zero())) return std::move(*packet);
      return platform::fail(std::string(WINDOW_CLOSED_TEXT));
    }
    if (SteadyClock::now() >= deadline) {
      if (auto packet = signal->take_for(std::chrono::milliseconds::zero())) return std::move(*packet);
      return platform::fail(std::string(WAIT_LIMIT_TEXT));
    }
  }
}

platform::Result<std::string> await_session_signal(terminal::core::SharedTerminalCore core,
                                                   std::string_view session_id, SignalKind kind,
                                                   const SignalWaitLimits& limits) {
  std::shared_ptr<terminal::session::SessionCells> cells;
  {
    auto locked = core->lock();
    if (!locked) return platform::fail(app_shell::lock_error());
    auto session = (*locked)->session(session_id);
    if (!session) return platform::fail(std::string(terminal::core::SESSION_NOT_FOUND_TEXT));
    cells = session->cells;
  }
  // The signal lives in the session's cells; the alias keeps them alive while
  // the session may leave the core.
  TerminalSignal& chosen = kind == SignalKind::boundary ? cells->boundary_signal : cells->completion_signal;
  if (kind == SignalKind::boundary && chosen.taken()) return platform::fail(std::string(BOUNDARY_TAKEN_TEXT));
  std::shared_ptr<TerminalSignal> signal(cells, &chosen);
  std::weak_ptr<const void> watched = std::static_pointer_cast<const void>(core);
  core.reset();
  return wait_terminal_boundary_on_signal(std::move(signal), limits, std::move(watched));
}

}  // namespace workspace_commands::terminal_commands
