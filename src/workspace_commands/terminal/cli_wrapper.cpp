#include "workspace_commands/terminal/cli_wrapper.hpp"

#include <poll.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app_shell/command_params.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/text.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/watcher/watcher.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_commands/frame/frame.hpp"
#include "workspace_commands/terminal/terminal_commands.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_commands::terminal_commands {

namespace {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::required;
using WrapperCore = terminal::windows::WrapperTerminalCore;

// How often a blocked wrapper input looks whether its session has ended (the
// reaper marks the end).
constexpr std::chrono::milliseconds WRAPPER_INPUT_LIVENESS_CHECK{100};

platform::Result<std::shared_ptr<WrapperCore>> wrapper_core_of(const CommandContext& context,
                                                               std::string_view command) {
  auto wrapper = context.app.get<WrapperCore>();
  if (!wrapper || !wrapper->core) {
    return platform::fail(workspace_files::paths::fill_placeholders(frame::MISSING_STATE_TEXT, {"registry", command}));
  }
  return wrapper;
}

// Collects the wrapper's process the moment it ends, so no finished command
// lingers as a zombie until someone reads it; the session and its final
// packet stay in the core for the read.
void start_wrapper_reaper(terminal::session::NativeTerminalSession session, std::chrono::milliseconds idle_tick) {
  auto reap = [session = std::move(session), idle_tick]() {
    for (;;) {
      if (!terminal::watcher::update_status(session)) return;
      {
        auto status = session.cells->status.lock();
        if (!status || !terminal::boundary::is_live_status(**status)) return;
      }
      int exit_fd = -1;
      {
        auto child = session.cells->child.lock();
        if (!child || !**child) return;
        exit_fd = (**child)->exit_fd();
      }
      if (exit_fd >= 0) {
        pollfd ready{exit_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(idle_tick.count())) >= 0 && (ready.revents & (POLLERR | POLLNVAL)) == 0) {
          continue;
        }
      }
      std::this_thread::sleep_for(idle_tick);
    }
  };
  // Without the thread the session is still collected by its read or stop.
  (void)platform::runtime::spawn("wrapper-reap", std::move(reap));
}

platform::Result<std::string> start_cli_wrapper(const CommandContext& context, std::string command,
                                                std::optional<std::string> cwd) {
  std::string folder;
  if (cwd && !platform::text::is_blank(*cwd)) {
    folder = *cwd;
  } else {
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    if (error) return platform::fail(error.message());
    folder = here.string();
  }
  auto wrapper = wrapper_core_of(context, "virelo_start_cli_wrapper");
  if (!wrapper) return platform::fail(wrapper.error());
  auto locked = (*wrapper)->core->lock();
  if (!locked) return platform::fail(app_shell::lock_error());
  auto id = (*locked)->start_wrapper(command, folder);
  if (!id) return platform::fail(id.error());
  if (auto session = (*locked)->session(*id)) {
    start_wrapper_reaper(std::move(*session), (*locked)->config().timings.exit_only_poll_interval);
  }
  return id;
}

platform::Result<std::string> pump_cli_wrapper(const CommandContext& context, std::string id) {
  auto wrapper = wrapper_core_of(context, "virelo_pump_cli_wrapper");
  if (!wrapper) return platform::fail(wrapper.error());
  auto locked = (*wrapper)->core->lock();
  if (!locked) return platform::fail(app_shell::lock_error());
  std::string text = (*locked)->drain_new_output(id).value_or(std::string());
  if (!platform::text::is_blank(text)) {
    platform::OrderedJson payload = platform::OrderedJson::object();
    payload["sessionId"] = id;
    payload["text"] = text;
    (void)context.app.emit(CLI_WRAPPER_OUTPUT_EVENT, platform::Json(payload));
  }
  return text;
}

template <class Operation>
platform::Result<std::string> on_wrapper_core(const CommandContext& context, std::string_view command,
                                              Operation&& operation) {
  auto wrapper = wrapper_core_of(context, command);
  if (!wrapper) return platform::fail(wrapper.error());
  auto locked = (*wrapper)->core->lock();
  if (!locked) return platform::fail(app_shell::lock_error());
  return operation(**locked);
}

}  // namespace

platform::Result<void> register_cli_wrapper_commands(app_shell::CommandTable& table) {
  const auto session_id = required<std::string>("sessionId");
  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(app_shell::make_command("virelo_start_cli_wrapper", CommandMode::Task, start_cli_wrapper,
                                            required<std::string>("command"), app_shell::optional<std::string>("cwd")));
  entries.push_back(app_shell::make_command("virelo_pump_cli_wrapper", CommandMode::Task, pump_cli_wrapper, session_id));
  entries.push_back(app_shell::make_command(
      "virelo_send_cli_wrapper_input", CommandMode::Task,
      [](const CommandContext& context, std::string id, std::string input) -> platform::Result<std::string> {
        // Written with the wrappers' lock released: one wrapper whose input
        // is full must not hold up every other wrapper of the application.
        auto wrapper = wrapper_core_of(context, "virelo_send_cli_wrapper_input");
        if (!wrapper) return platform::fail(wrapper.error());
        return send_input_outside_core_lock((*wrapper)->core, id, input, WRAPPER_INPUT_LIVENESS_CHECK);
      },
      session_id, required<std::string>("input")));
  entries.push_back(app_shell::make_command(
      "virelo_stop_cli_wrapper", CommandMode::Task,
      [](const CommandContext& context, std::string id) {
        return on_wrapper_core(context, "virelo_stop_cli_wrapper", [&](terminal::core::NativeTerminalCore& core) {
          return core.stop_maybe_lane(id, std::nullopt);
        });
      },
      session_id));
  entries.push_back(app_shell::make_command(
      "virelo_read_cli_wrapper", CommandMode::Task,
      [](const CommandContext& context, std::string id) {
        return on_wrapper_core(context, "virelo_read_cli_wrapper",
                               [&](terminal::core::NativeTerminalCore& core) { return core.read(id); });
      },
      session_id));
  for (auto& entry : entries) {
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return {};
}

}  // namespace workspace_commands::terminal_commands
