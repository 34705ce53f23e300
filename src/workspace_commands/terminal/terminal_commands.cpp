#include "workspace_commands/terminal/terminal_commands.hpp"

#include <future>
#include <utility>
#include <vector>

#include "app_shell/command_params.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/text.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/core/packet.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_commands/frame/frame.hpp"
#include "workspace_commands/terminal/cli_wrapper.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/shell_jail/path_policy.hpp"

namespace workspace_commands::terminal_commands {

namespace {

// A screen read's most bytes: a session's kept tail comes over a few reads.
constexpr std::size_t SCREEN_READ_LIMIT = 256 * 1024;

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::optional;
using app_shell::required;
using OptionalText = std::optional<std::string>;
using ServicesHandle = std::shared_ptr<const WorkspaceCommandServices>;
namespace boundary = terminal::boundary;

struct CommandOptions {
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> stdin_policy;
  std::optional<bool> long_running;
  std::optional<std::string> spawn_modality;
  std::optional<bool> auto_confirm_on_block;

  static const platform::json_record::RecordReader<CommandOptions>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<CommandOptions>("CommandOptions")
                                   .optional("timeoutMs", &CommandOptions::timeout_ms)
                                   .optional("stdinPolicy", &CommandOptions::stdin_policy)
                                   .optional("longRunning", &CommandOptions::long_running)
                                   .optional("spawnModality", &CommandOptions::spawn_modality)
                                   .optional("autoConfirmOnBlock", &CommandOptions::auto_confirm_on_block);
    return reader;
  }
};

bool names_a_chat(const OptionalText& thread_id) { return thread_id && !platform::text::is_blank(*thread_id); }

// The options in the words the packet uses ("open"/"closed",
// "pty_server"/"pipe_finite"); any other word leaves the core to decide.
terminal::session::StartOptions start_options_from(const std::optional<CommandOptions>& options) {
  terminal::session::StartOptions out;
  if (!options) return out;
  out.timeout_ms = options->timeout_ms;
  out.long_running = options->long_running;
  out.auto_confirm_on_block = options->auto_confirm_on_block;
  if (options->stdin_policy == boundary::STDIN_OPEN) out.stdin_policy = true;
  if (options->stdin_policy == boundary::STDIN_CLOSED) out.stdin_policy = false;
  if (options->spawn_modality == boundary::MODALITY_PTY) out.spawn_modality = true;
  if (options->spawn_modality == boundary::MODALITY_PIPE) out.spawn_modality = false;
  return out;
}

terminal::watcher::PacketCallback emitter_for(const app_shell::AppHandle& app, std::string_view event) {
  // The watcher outlives the command; it must not keep the shell alive.
  return [shell = app.weak_shell(), event = std::string(event)](const std::string& id, const std::string& packet) {
    auto alive = shell.lock();
    if (!alive) return;
    (void)alive->emit(event, platform::Json(to_json(terminal_boundary_payload(id, packet))));
  };
}

platform::Result<terminal::core::SharedTerminalCore> window_core(const CommandContext& context) {
  return terminal::windows::terminal_core_for_label(context.app, context.window_label);
}

platform::Result<platform::OrderedJson> execute_command(const ServicesHandle& services, const CommandContext& context,
                                                        std::string command, std::optional<CommandOptions> options,
                                                        OptionalText thread_id, OptionalText root) {
  auto registry = frame::registry_of(context, "virelo_execute_command");
  if (!registry) return platform::fail(registry.error());
  std::filesystem::path folder;
  if (names_a_chat(thread_id)) {
    auto main = workspace_files::paths::lane_main_folder(*services->lanes, std::string_view(*thread_id));
    if (!main) return platform::fail(main.error());
    folder = *main;
    auto binding = workspace_files::paths::lane_bindings(*services->lanes, platform::text::trim(*thread_id));
    if (!binding) return platform::fail(binding.error());
    auto verdict = workspace_files::shell_jail::shell_jail_verdict(*services->brain, command, *binding);
    if (verdict.kind == workspace_files::shell_jail::ShellJailVerdict::Kind::deny) {
      return platform::fail(verdict.reason);
    }
  } else {
    frame::OpenWorkspaceFolders open(*registry, services->bound_folders);
    auto named = workspace_files::paths::canvas_folder(root ? std::optional<std::string_view>(*root) : std::nullopt,
                                                       &open);
    if (!named) return platform::fail(named.error());
    folder = *named;
  }
  auto core = window_core(context);
  if (!core) return platform::fail(core.error());
  terminal::watcher::WatchCallbacks callbacks{emitter_for(context.app, TERMINAL_BOUNDARY_EVENT),
                                              emitter_for(context.app, TERMINAL_COMPLETION_EVENT)};
  auto locked = (*core)->lock();
  if (!locked) return platform::fail(app_shell::lock_error());
  auto ack = (*locked)->start_and_watch(command, folder.string(), start_options_from(options), std::move(callbacks));
  if (!ack) return platform::fail(ack.error());
  return terminal::core::to_json(*ack);
}

platform::Result<platform::OrderedJson> shell_jail_verdict_command(const ServicesHandle& services,
                                                                   const CommandContext&, std::string command,
                                                                   OptionalText thread_id, OptionalText) {
  if (!names_a_chat(thread_id)) return workspace_files::shell_jail::ShellJailVerdict{}.to_json();
  auto binding = workspace_files::paths::lane_bindings(*services->lanes, platform::text::trim(*thread_id));
  if (!binding) return platform::fail(binding.error());
  return workspace_files::shell_jail::shell_jail_verdict(*services->brain, command, *binding).to_json();
}

// One core operation under the core's lock.
template <class Operation>
auto under_core_lock(const CommandContext& context, Operation&& operation)
    -> decltype(operation(std::declval<terminal::core::NativeTerminalCore&>())) {
  auto core = window_core(context);
  if (!core) return platform::fail(core.error());
  auto locked = (*core)->lock();
  if (!locked) return platform::fail(app_shell::lock_error());
  return operation(**locked);
}

}  // namespace

platform::Result<std::string> send_input_outside_core_lock(terminal::core::SharedTerminalCore core,
                                                           std::string_view session_id, std::string_view input,
                                                           std::chrono::milliseconds liveness_check) {
  std::optional<terminal::session::NativeTerminalSession> session;
  {
    auto locked = core->lock();
    if (!locked) return platform::fail(app_shell::lock_error());
    session = (*locked)->session(session_id);
  }
  // A write that blocks must not keep a closed window's core alive.
  core.reset();
  if (!session) return platform::fail(std::string(terminal::core::SESSION_NOT_FOUND_TEXT));
  if (!session->stdin_open) return platform::fail(std::string(terminal::core::STDIN_CLOSED_TEXT));
  auto marked = terminal::core::mark_running_for_input(*session->cells);
  if (!marked) return platform::fail(marked.error());

  // The write runs on a thread of its own: a terminal whose input is full
  // does not give the write back even when its process dies, so the command
  // watches the session instead and answers once the session has ended.
  auto outcome = std::make_shared<std::promise<platform::Result<void>>>();
  auto written = outcome->get_future();
  auto started = platform::runtime::spawn(
      "term-input", [cells = session->cells, bytes = std::string(input), outcome]() {
        platform::Result<void> result;
        try {
          auto writer = cells->writer.lock();
          if (!writer) {
            result = platform::fail(writer.error());
          } else if (!**writer) {
            result = platform::fail(std::string(terminal::core::STDIN_CLOSED_TEXT));
          } else {
            result = (**writer)->write_all(bytes);
          }
        } catch (const std::exception& error) {
          result = platform::fail(error.what());
        }
        outcome->set_value(std::move(result));
      });
  if (!started) {
    terminal::core::restore_after_failed_input(*session->cells, *marked);
    return platform::fail(started.error());
  }
  while (written.wait_for(liveness_check) != std::future_status::ready) {
    auto status = session->cells->status.lock();
    if (!status) return platform::fail(status.error());
    // A process that read the input and ended at once is not an abandoned
    // write: look at the write once more before giving up on it.
    if (!boundary::is_live_status(**status) &&
        written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      return platform::fail(std::string(INPUT_ABANDONED_TEXT));
    }
  }
  if (auto done = written.get(); !done) {
    terminal::core::restore_after_failed_input(*session->cells, *marked);
    return platform::fail(done.error());
  }
  // A write that waited long counts from its end for the quiet that follows.
  {
    auto last = session->cells->last_input_at.lock();
    if (!last) return platform::fail(last.error());
    **last = terminal::session::Clock::now();
  }
  return terminal::core::terminal_packet_json(session_id, *session);
}

platform::Result<void> register_terminal_commands(app_shell::CommandTable& table, ServicesHandle services,
                                                  TerminalCommandLimits limits) {
  // The chat lanes come from the application's state per call: the table is
  // built before that state exists.
  auto with_services = [&services](auto fn, std::string_view name) {
    return [services, fn, name](const CommandContext& context,
                                auto... args) -> decltype(fn(services, context, std::move(args)...)) {
      auto resolved = frame::command_services(*services, context, name);
      if (!resolved) return platform::fail(resolved.error());
      return fn(std::make_shared<const WorkspaceCommandServices>(std::move(*resolved)), context, std::move(args)...);
    };
  };
  const auto thread = optional<std::string>("threadId");
  const auto root = optional<std::string>("workspaceRootPath");
  const auto session_id = required<std::string>("sessionId");
  const auto awaiter = [limits](SignalKind kind) {
    return [limits, kind](const CommandContext& context, std::string id) -> platform::Result<std::string> {
      auto core = window_core(context);
      if (!core) return platform::fail(core.error());
      return await_session_signal(std::move(*core), id, kind, limits.waits);
    };
  };
  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(app_shell::make_command("virelo_execute_command", CommandMode::TaskPool,
                                            with_services(execute_command, "virelo_execute_command"),
                                            required<std::string>("command"),
                                            optional<CommandOptions>("options"), thread, root));
  entries.push_back(app_shell::make_command("virelo_shell_jail_verdict", CommandMode::Task,
                                            with_services(shell_jail_verdict_command, "virelo_shell_jail_verdict"),
                                            required<std::string>("command"), thread, root));
  entries.push_back(app_shell::make_command("virelo_await_terminal_boundary", CommandMode::TaskPool,
                                            awaiter(SignalKind::boundary), session_id));
  entries.push_back(app_shell::make_command("virelo_await_terminal_completion", CommandMode::TaskPool,
                                            awaiter(SignalKind::completion), session_id));
  entries.push_back(app_shell::make_command(
      "virelo_send_terminal_input", CommandMode::TaskPool,
      [limits](const CommandContext& context, std::string id, std::string input) -> platform::Result<std::string> {
        auto core = window_core(context);
        if (!core) return platform::fail(core.error());
        return send_input_outside_core_lock(std::move(*core), id, input, limits.waits.window_check);
      },
      session_id, required<std::string>("input")));
  entries.push_back(app_shell::make_command(
      "virelo_list_terminal_sessions", CommandMode::TaskPool,
      [](const CommandContext& context) -> platform::Result<platform::OrderedJson> {
        return under_core_lock(context, [](terminal::core::NativeTerminalCore& core) -> platform::Result<platform::OrderedJson> {
          platform::OrderedJson rows = platform::OrderedJson::array();
          for (const auto& face : core.list_live_session_faces()) rows.push_back(terminal::core::to_json(face));
          return rows;
        });
      }));
  entries.push_back(app_shell::make_command(
      "virelo_stop_terminal_session", CommandMode::TaskPool,
      [](const CommandContext& context, std::string id) -> platform::Result<std::string> {
        return under_core_lock(context, [&](terminal::core::NativeTerminalCore& core) {
          return core.stop_maybe_lane(id, std::nullopt);
        });
      },
      session_id));
  entries.push_back(app_shell::make_command(
      "virelo_read_terminal_screen", CommandMode::TaskPool,
      [](const CommandContext& context, std::string id, std::uint64_t offset) -> platform::Result<platform::OrderedJson> {
        return under_core_lock(context, [&](terminal::core::NativeTerminalCore& core) -> platform::Result<platform::OrderedJson> {
          auto slice = core.screen_since(id, offset, SCREEN_READ_LIMIT);
          if (!slice) return platform::fail(std::string(terminal::core::SESSION_NOT_FOUND_TEXT));
          return terminal::core::to_json(*slice);
        });
      },
      session_id, required<std::uint64_t>("offset")));
  entries.push_back(app_shell::make_command(
      "virelo_resize_terminal", CommandMode::TaskPool,
      [](const CommandContext& context, std::string id, int rows, int columns) -> platform::Result<void> {
        return under_core_lock(context, [&](terminal::core::NativeTerminalCore& core) {
          return core.set_screen_size(id, rows, columns);
        });
      },
      session_id, required<int>("rows"), required<int>("columns")));
  entries.push_back(app_shell::make_command(
      "virelo_read_terminal_session", CommandMode::TaskPool,
      [](const CommandContext& context, std::string id) -> platform::Result<std::string> {
        return under_core_lock(context, [&](terminal::core::NativeTerminalCore& core) { return core.read(id); });
      },
      session_id));
  for (auto& entry : entries) {
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return register_cli_wrapper_commands(table);
}

}  // namespace workspace_commands::terminal_commands
