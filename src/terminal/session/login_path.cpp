/*
 * Asks the user's shell for its PATH once per process and hands the remembered answer to every
 * caller. A command that needs the PATH while the warm-up is still probing waits for that probe
 * instead of starting a second one.
 */
#include "terminal/session/login_path.hpp"

#include <mutex>

#include "platform/process/command.hpp"
#include "platform/process/run.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/config/config.hpp"
#include "terminal/session/session.hpp"

namespace terminal::session {

std::optional<std::string> resolve_user_login_path(const std::string& shell, std::chrono::milliseconds timeout) {
  platform::process::Command command(shell);
  command.arg("-ilc").arg("printf '%s' \"$PATH\"").env("TERM", "dumb").stdin_null();
  platform::process::RunOptions options;
  options.timeout = timeout;
  options.kill_grace = std::chrono::milliseconds(200);
  auto output = platform::process::run(command, options);
  if (!output || output->timed_out || !output->status.success()) return std::nullopt;
  const std::string decoded = platform::text::decode_utf8_lossy(output->out);
  const std::string_view path = platform::text::trim(decoded);
  // A single directory counts as no answer: "/usr/bin" is refused, "/usr/bin:/bin" is kept.
  if (path.empty() || path.find(':') == std::string_view::npos) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> user_login_path() {
  // Never destroyed: the warm-up runs on a detached thread that may outlive
  // the process's static objects.
  static std::once_flag once;
  static auto* cached = new std::optional<std::string>;
  std::call_once(once, [] {
    *cached = resolve_user_login_path(default_unix_shell(), config::TerminalTimings{}.login_path_timeout);
  });
  // Needs no lock: call_once returns only after the probe has finished, whichever thread ran it,
  // and nothing writes the value afterwards.
  return *cached;
}

void warm_user_login_path() {
  (void)platform::runtime::spawn("login-path", [] { (void)user_login_path(); });
}

}  // namespace terminal::session
