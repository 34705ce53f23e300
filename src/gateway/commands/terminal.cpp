#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/targets.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_files/shell_jail/path_policy.hpp"

namespace gateway::commands {

using platform::Json;
using protocol::DispatchResult;
using protocol::done;
using protocol::error;
using terminal::core::SharedTerminalCore;

namespace {

// How often a waiter looks at its cancel signal between looks at the
// session's signal; a packet or a cancel wakes it sooner.
constexpr std::chrono::milliseconds WAIT_SLICE{20};

std::optional<std::string> session_id_of(const Json& payload) {
  return payload_string(payload, {"sessionId", "session_id"});
}

// One operation under the core's lock, on the blocking pool.
template <class F>
platform::Result<std::string> with_core(const SharedTerminalCore& core, F&& operation) {
  auto ran = platform::runtime::run_blocking([&]() -> platform::Result<std::string> {
    auto guard = core->lock();
    if (!guard) return platform::fail(std::string(TERMINAL_LOCK_TEXT));
    return operation(**guard);
  });
  if (!ran) return platform::fail(ran.error());
  return std::move(*ran);
}

enum class WaitEnd { packet, cancelled, failed };

// Waits for the session's boundary (or completion) packet, or the cancel.
WaitEnd wait_signal(const SharedTerminalCore& core, std::string_view session_id, bool completion,
                    const CancelSignal& cancel, std::string& out) {
  std::shared_ptr<terminal::session::SessionCells> cells;
  {
    auto guard = core->lock();
    if (!guard) {
      out = std::string(TERMINAL_LOCK_TEXT);
      return WaitEnd::failed;
    }
    auto session = (*guard)->session(session_id);
    if (!session) {
      out = std::string(terminal::core::SESSION_NOT_FOUND_TEXT);
      return WaitEnd::failed;
    }
    cells = session->cells;
  }
  auto& signal = completion ? cells->completion_signal : cells->boundary_signal;
  for (;;) {
    if (cancel.cancelled()) return WaitEnd::cancelled;
    if (auto packet = signal.take_for(WAIT_SLICE)) {
      // A cancel's own stop fills the signal too: the cancel decides.
      if (cancel.cancelled()) return WaitEnd::cancelled;
      out = std::move(*packet);
      return WaitEnd::packet;
    }
  }
}

DispatchResult finish(WaitEnd end, std::string text) {
  switch (end) {
    case WaitEnd::packet: return done(std::move(text));
    case WaitEnd::cancelled: return error(std::string(CANCELLED_TEXT));
    case WaitEnd::failed: return error(std::move(text));
  }
  return error(std::move(text));
}

}  // namespace

DispatchResult dispatch_execute_gateway(const app_shell::AppHandle& app, GatewayInflight& inflight,
                                        std::string_view window_label, std::string_view message_id,
                                        const Json& payload, const OutputSender& output,
                                        std::chrono::milliseconds pump_period) {
  const Json* command = platform::find_member(payload, "command");
  if (command == nullptr || !command->is_string()) return error(std::string(COMMAND_REQUIRED_TEXT));
  const std::string text = command->get<std::string>();
  if (!window_has_workspace_root(app, window_label)) return error(std::string(NO_OPEN_PROJECT_TEXT));
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  // The same jail as the agent's own commands: a path outside the folder is
  // refused before anything runs.
  BrainFolders brain;
  const auto verdict = workspace_files::shell_jail::shell_jail_verdict_for_root(brain, text, *folder);
  if (verdict.kind == workspace_files::shell_jail::ShellJailVerdict::Kind::deny) return error(verdict.reason);
  auto core = terminal::windows::terminal_core_for_label(app, window_label);
  if (!core) return error(core.error());
  const std::string cwd = folder->string();
  auto started = with_core(*core, [&](terminal::core::NativeTerminalCore& terminal) -> platform::Result<std::string> {
    auto ack = VV_TRY(terminal.start_and_watch(text, cwd, terminal::session::StartOptions{}));
    return ack.session_id;
  });
  if (!started) return error(started.error());
  const std::string session_id = *started;
  auto cancel = inflight.register_command(std::string(message_id), session_id, *core);

  // The output pump: new output goes out in the order it was produced, each
  // piece sent before the next is taken, and the last piece before the
  // final answer.
  std::atomic<bool> pump_stop{false};
  const auto drain_and_send = [&] {
    auto piece = with_core(*core, [&](terminal::core::NativeTerminalCore& terminal) -> platform::Result<std::string> {
      return terminal.drain_new_output(session_id).value_or("");
    });
    if (piece && !piece->empty() && output) output(std::move(*piece));
  };
  std::thread pump([&] {
    while (!pump_stop.load() && !cancel->cancelled()) {
      drain_and_send();
      if (cancel->wait_cancelled_for(pump_period)) return;
    }
  });
  std::string packet;
  const WaitEnd end = wait_signal(*core, session_id, false, *cancel, packet);
  pump_stop.store(true);
  pump.join();
  if (end == WaitEnd::packet) drain_and_send();
  inflight.remove(message_id);
  return finish(end, std::move(packet));
}

DispatchResult dispatch_terminal_wait_gateway(const app_shell::AppHandle& app, GatewayInflight& inflight,
                                              std::string_view window_label, std::string_view message_id,
                                              const Json& payload, bool wait_for_completion) {
  if (!window_has_workspace_root(app, window_label)) return error(std::string(NO_OPEN_PROJECT_TEXT));
  auto session_id = session_id_of(payload);
  if (!session_id) return error(std::string(SESSION_ID_REQUIRED_TEXT));
  auto core = terminal::windows::terminal_core_for_label(app, window_label);
  if (!core) return error(core.error());
  auto cancel = inflight.register_command(std::string(message_id), *session_id, *core);
  std::string packet;
  const WaitEnd end = wait_signal(*core, *session_id, wait_for_completion, *cancel, packet);
  inflight.remove(message_id);
  return finish(end, std::move(packet));
}

namespace {

template <class F>
DispatchResult on_session(const app_shell::AppHandle& app, std::string_view window_label, const Json& payload,
                          F&& operation) {
  auto session_id = session_id_of(payload);
  if (!session_id) return error(std::string(SESSION_ID_REQUIRED_TEXT));
  auto core = terminal::windows::terminal_core_for_label(app, window_label);
  if (!core) return error(core.error());
  auto text = with_core(*core, [&](terminal::core::NativeTerminalCore& terminal) { return operation(terminal, *session_id); });
  if (!text) return error(text.error());
  return done(std::move(*text));
}

}  // namespace

DispatchResult dispatch_terminal_read(const app_shell::AppHandle& app, std::string_view window_label,
                                      const Json& payload) {
  return on_session(app, window_label, payload, [](terminal::core::NativeTerminalCore& core, const std::string& id) {
    return core.read(id);
  });
}

DispatchResult dispatch_terminal_input(const app_shell::AppHandle& app, std::string_view window_label,
                                       const Json& payload) {
  const std::string input = payload_string(payload, {"input"}).value_or("");
  return on_session(app, window_label, payload,
                    [&input](terminal::core::NativeTerminalCore& core, const std::string& id) {
                      return core.send_input_maybe_lane(id, input, std::nullopt);
                    });
}

DispatchResult dispatch_terminal_stop(const app_shell::AppHandle& app, std::string_view window_label,
                                      const Json& payload) {
  return on_session(app, window_label, payload, [](terminal::core::NativeTerminalCore& core, const std::string& id) {
    return core.stop_maybe_lane(id, std::nullopt);
  });
}

}  // namespace gateway::commands
