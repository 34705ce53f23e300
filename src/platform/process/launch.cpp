#include "platform/process/launch.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/spawn_attributes.hpp"
#include "platform/text/chars.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::process::detail {

namespace {

// What exec uses when the environment has no PATH at all.
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

std::string start_failure(const Command& command, const std::string& why) {
  return "failed to start `" + command.program() + "`: " + why;
}

}  // namespace

std::expected<std::string, int> find_program(const std::string& program,
                                             const std::optional<std::string>& path_var,
                                             const std::optional<std::filesystem::path>& working_dir) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;

  const std::string_view path = path_var ? std::string_view(*path_var) : DEFAULT_PATH;
  int failure = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::filesystem::path dir(path.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) dir = ".";
    if (dir.is_relative() && working_dir) dir = *working_dir / dir;
    const std::string candidate = (dir / program).string();

    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Like exec: a match we may not run is reported only if nothing later fits.
    failure = EACCES;
  }
  return std::unexpected(failure);
}

Result<void> check_working_dir(const Command& command) {
  const auto& dir = command.working_dir();
  if (!dir) return {};
  struct stat info {};
  if (::stat(dir->c_str(), &info) != 0) {
    return fail(start_failure(
        command, "working directory `" + text::quote_prefix(dir->string()) + "`: " + platform::fs::os_text(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(start_failure(
        command, "working directory `" + text::quote_prefix(dir->string()) + "`: " + platform::fs::os_text(ENOTDIR)));
  }
  return {};
}

Result<Launched> launch(const Command& command, Grouping grouping) {
  const bool detached = grouping == Grouping::NewSession;

  if (auto checked = check_working_dir(command); !checked) return fail(checked.error());

  auto resolved = find_program(command.program(), command.env_value("PATH"), command.working_dir());
  if (!resolved) return fail(start_failure(command, platform::fs::os_text(resolved.error())));

  Launched launched;
  // The child's ends of the pipes; they close here once the child has its copies.
  UniqueFd child_stdin;
  UniqueFd child_stdout;
  UniqueFd child_stderr;

  FileActions actions;
  FirstError first_error;

  const StdinMode stdin_mode =
      detached && command.stdin_mode() == StdinMode::Pipe ? StdinMode::Null : command.stdin_mode();
  if (stdin_mode == StdinMode::Pipe) {
    auto pipe = make_pipe();
    if (!pipe) return fail(start_failure(command, pipe.error()));
    child_stdin = std::move(pipe->read);
    launched.stdin_write = std::move(pipe->write);
    first_error(posix_spawn_file_actions_adddup2(actions.get(), child_stdin.get(), STDIN_FILENO));
  } else if (stdin_mode == StdinMode::Null) {
    first_error(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }

  auto wire_output = [&](OutputMode mode, int target, UniqueFd& child_end, UniqueFd& our_end,
                         const std::filesystem::path& file) -> Result<void> {
    if (detached && mode == OutputMode::Capture) mode = OutputMode::Null;
    if (mode == OutputMode::File) {
      first_error(posix_spawn_file_actions_addopen(actions.get(), target, file.c_str(),
                                                   O_WRONLY | O_APPEND | O_NOFOLLOW, 0));
    } else if (mode == OutputMode::Capture) {
      auto pipe = make_pipe();
      if (!pipe) return fail(pipe.error());
      child_end = std::move(pipe->write);
      our_end = std::move(pipe->read);
      first_error(posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target));
    } else if (mode == OutputMode::Null) {
      first_error(posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0));
    }
    return {};
  };

  if (auto wired = wire_output(command.stdout_mode(), STDOUT_FILENO, child_stdout, launched.stdout_read,
                                   command.stdout_file()); !wired) {
    return fail(start_failure(command, wired.error()));
  }
  if (command.stderr_merged()) {
    first_error(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO));
  } else if (auto wired = wire_output(command.stderr_mode(), STDERR_FILENO, child_stderr, launched.stderr_read,
                                              command.stderr_file());
             !wired) {
    return fail(start_failure(command, wired.error()));
  }

  if (const auto& dir = command.working_dir()) {
    first_error(posix_spawn_file_actions_addchdir_np(actions.get(), dir->c_str()));
  }
  // Whatever other threads opened without close-on-exec stays with us.
  first_error(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1));

  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  flags |= detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  first_error(posix_spawnattr_setsigmask(attributes.get(), &no_signals));
  // A SIGPIPE or SIGINT we ignore must not stay ignored in the child.
  first_error(posix_spawnattr_setsigdefault(attributes.get(), &all_signals));
  first_error(posix_spawnattr_setpgroup(attributes.get(), 0));
  first_error(posix_spawnattr_setflags(attributes.get(), flags));
  if (first_error.code != 0) return fail(start_failure(command, platform::fs::os_text(first_error.code)));

  std::vector<std::string> argument_strings;
  argument_strings.reserve(command.arguments().size() + 1);
  argument_strings.push_back(command.program());
  for (const auto& argument : command.arguments()) argument_strings.push_back(argument);
  std::vector<char*> argv;
  for (auto& argument : argument_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = command.environment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // glibc's posix_spawn reports a failed exec (and a failed chdir or open)
  // as its result and reaps the child itself.
  const int result = posix_spawn(&launched.pid, resolved->c_str(), actions.get(), attributes.get(),
                                 argv.data(), envp.data());
  if (result != 0) return fail(start_failure(command, platform::fs::os_text(result)));
  return launched;
}

}  // namespace platform::process::detail
