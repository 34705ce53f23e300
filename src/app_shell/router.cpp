#include "app_shell/router.hpp"

#include <exception>
#include <utility>

#include "app_shell/window_registry.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/spawn.hpp"

namespace app_shell {

namespace {

std::string command_crashed_text(std::string_view name, std::string_view what);

CommandReply run_guarded(const CommandEntry& entry, const platform::Json& args,
                         const CommandContext& context) {
  try {
    return entry.body(args, context);
  } catch (const std::exception& error) {
    return platform::fail(command_crashed_text(entry.name, platform::error_string(error)));
  } catch (...) {
    return platform::fail(command_crashed_text(entry.name, "unknown error"));
  }
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// The reply of a command body that threw instead of returning.
std::string command_crashed_text(std::string_view name, std::string_view what) {
  return "Command " + std::string(name) + " failed unexpectedly: " + std::string(what);
}

}  // namespace

void Router::handle(CommandCall call, const AppHandle& app) const {
  const CommandEntry* entry = table_->find(call.name);
  if (entry == nullptr) {
    call.reply.reject(not_found_text(call.name));
    return;
  }
  CommandContext context{app, call.window_label};

  if (entry->mode == CommandMode::Inline) {
    call.reply.send(run_guarded(*entry, call.args, context));
    return;
  }

  // Shared with the task so that the call can still be answered when no
  // thread can be started for it.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  auto started = platform::runtime::spawn(
      shared->name, [table = table_, entry, shared, context = std::move(context)]() {
        if (entry->mode == CommandMode::TaskPool) {
          // Answered from the pool's thread as soon as the body returns,
          // without waiting for this task to wake first; this task still
          // waits for the body, so the call stays owned until it ends.
          auto ran = platform::runtime::run_blocking(
              [&]() { shared->reply.send(run_guarded(*entry, shared->args, context)); });
          if (!ran) shared->reply.reject(ran.error());
        } else {
          shared->reply.send(run_guarded(*entry, shared->args, context));
        }
      });
  if (!started) shared->reply.reject(started.error());
}

}  // namespace app_shell
