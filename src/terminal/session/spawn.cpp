#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process/child.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/command.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/launch.hpp"
#include "platform/process/reaper.hpp"
#include "platform/process/wait.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/session/login_path.hpp"
#include "terminal/session/session.hpp"

extern char** environ;

namespace terminal::session {
namespace {

using platform::process::ExitStatus;
using platform::process::UniqueFd;

// Every session of the process that may still run, for quitting. Never
// destroyed: detached reader, watcher and stop threads may still use them
// while the process exits.
std::mutex& live_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::weak_ptr<SessionCells>>& live_sessions() {
  static auto* sessions = new std::vector<std::weak_ptr<SessionCells>>;
  return *sessions;
}

void remember_live(const std::shared_ptr<SessionCells>& cells) {
  std::lock_guard lock(live_mutex());
  auto& all = live_sessions();
  std::erase_if(all, [](const auto& weak) { return weak.expired(); });
  all.push_back(cells);
}

class PipeChild final : public SessionChild {
 public:
  explicit PipeChild(platform::process::Child child) : child_(std::move(child)) {}
  pid_t pid() const override { return child_.pid(); }
  platform::Result<std::optional<ExitStatus>> try_wait() override { return child_.try_wait(); }
  platform::Result<void> kill_group(int signal) override { return child_.kill_group(signal); }
  int exit_fd() const override { return child_.exit_fd(); }

 private:
  platform::process::Child child_;
};

// A pseudo-terminal child leads its own session, so its group id is its pid.
// Dropped before it was waited for, its group is killed and the pid reaped in
// the background, as a pipe child's is.
class PtyChild final : public SessionChild {
 public:
  explicit PtyChild(pid_t pid) : pid_(pid), pidfd_(platform::process::detail::open_pidfd(pid)) {}
  ~PtyChild() override {
    if (status_) return;
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == 0) platform::process::reap_in_background(pid_);
  }
  pid_t pid() const override { return pid_; }
  platform::Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    int raw = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return platform::fail(platform::fs::os_text(errno));
    if (done == 0) return std::optional<ExitStatus>();
    status_ = ExitStatus::from_wait_status(raw);
    pidfd_.reset();
    return status_;
  }
  int exit_fd() const override { return pidfd_.get(); }
  platform::Result<void> kill_group(int signal) override {
    if (status_ && ::kill(-pid_, 0) != 0) return {};
    if (::kill(-pid_, signal) != 0 && errno != ESRCH) return platform::fail(platform::fs::os_text(errno));
    return {};
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

class FdWriter final : public InputWriter {
 public:
  explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  platform::Result<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = platform::process::write_without_sigpipe(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return platform::fail(platform::fs::os_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  UniqueFd fd_;
};

struct Switches {
  bool long_running;
  bool pty;
  bool stdin_open;
  bool auto_confirm;
};

Switches resolve_switches(std::string_view command, const StartOptions& options) {
  const std::string intent = intent::terminal_intent(command);
  const bool app_like = intent == intent::RUN_APP || intent == intent::DEPLOY_APP;
  Switches s{};
  s.long_running = options.long_running.value_or(intent::likely_long_running_command(command) || app_like);
  s.pty = options.spawn_modality.value_or(app_like || s.long_running);
  s.stdin_open = s.pty && options.stdin_policy.value_or(true);
  s.auto_confirm = s.pty && options.auto_confirm_on_block.value_or(false);
  return s;
}

platform::process::Command shell_command(std::string_view command, std::string_view cwd, bool pipe,
                                         const config::TerminalConfig& config) {
  platform::process::Command built(default_unix_shell());
  built.arg("-c").arg("set -o pipefail; " + std::string(command)).current_dir(std::string(cwd));
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (is_secret_bearing_variable(name)) built.env_remove(std::string(name));
  }
  built.env("VIRELO_WORKSPACE_ROOT", std::string(cwd));
  built.env("CI", "true");
  built.env("VIRELO_AGENT", "1");
  built.env("VSCODE_AGENT", "1");
  built.env("GIT_TERMINAL_PROMPT", "0");
  built.env("NPM_CONFIG_YES", "true");
  if (pipe) built.env("TERM", "dumb");
  const auto login_path = config.login_path ? config.login_path() : user_login_path();
  if (login_path) built.env("PATH", *login_path);
  return built;
}

void fill_common(NativeTerminalSession& session, std::string_view command, std::string_view cwd,
                 const StartOptions& options) {
  session.command = std::string(command);
  session.cwd = std::string(cwd);
  if (options.lane) {
    const std::string_view lane = platform::text::trim(*options.lane);
    if (!lane.empty()) session.lane = std::string(lane);
  }
}

platform::Result<NativeTerminalSession> spawn_pipes(std::string_view command, std::string_view cwd,
                                                    const StartOptions& options, const Switches& switches,
                                                    const config::TerminalConfig& config) {
  auto built = shell_command(command, cwd, true, config);
  built.stdin_null().stdout_to(platform::process::OutputMode::Capture).stderr_to(
      platform::process::OutputMode::Capture);
  auto child = platform::process::spawn(built);
  if (!child) return platform::fail(child.error());
  UniqueFd out = child->take_stdout();
  if (!out) return platform::fail(std::string(PIPE_MISSING_STDOUT_TEXT));
  UniqueFd err = child->take_stderr();
  if (!err) return platform::fail(std::string(PIPE_MISSING_STDERR_TEXT));

  NativeTerminalSession session;
  fill_common(session, command, cwd, options);
  session.cells = std::make_shared<SessionCells>();
  session.pid = static_cast<std::uint32_t>(child->pid());
  session.long_running = switches.long_running;
  {
    auto slot = session.cells->child.lock();
    if (slot) **slot = std::make_unique<PipeChild>(std::move(*child));
  }
  spawn_reader(out.release(), session.cells, config.output_cap_bytes);
  spawn_reader(err.release(), session.cells, config.output_cap_bytes);
  return session;
}

// What the forked child does; async-signal-safe calls only.
[[noreturn]] void exec_on_terminal(const char* slave_name, const char* dir, const char* program, char* const* argv,
                                   char* const* envp, int report_fd) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::setsid() < 0) error = errno;
  int slave = -1;
  if (error == 0 && (slave = ::open(slave_name, O_RDWR)) < 0) error = errno;
  if (error == 0 && ::ioctl(slave, TIOCSCTTY, 0) < 0) error = errno;
  if (error == 0) {
    for (int target = 0; target < 3; ++target) {
      if (::dup2(slave, target) < 0) error = errno;
    }
    if (slave > 2) ::close(slave);
  }
  if (error == 0 && ::chdir(dir) < 0) error = errno;
  if (error == 0) {
    ::execve(program, argv, envp);
    error = errno;
  }
  (void)::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

platform::Result<NativeTerminalSession> spawn_pty(std::string_view command, std::string_view cwd,
                                                  const StartOptions& options, const Switches& switches,
                                                  const config::TerminalConfig& config) {
  const auto built = shell_command(command, cwd, false, config);
  auto program = platform::process::detail::find_program(built.program(), built.env_value("PATH"),
                                                         built.working_dir());
  if (!program) return platform::fail("failed to start `" + built.program() + "`: " + platform::fs::os_text(program.error()));

  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return platform::fail(platform::fs::os_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return platform::fail(platform::fs::os_text(errno));
  char slave_name[128];
  if (::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) return platform::fail(platform::fs::os_text(errno));
  struct winsize size {};
  size.ws_row = config::PTY_ROWS;
  size.ws_col = config::PTY_COLUMNS;
  (void)::ioctl(master.get(), TIOCSWINSZ, &size);

  // Everything the child needs is built before the fork.
  std::vector<std::string> arg_texts{built.program()};
  arg_texts.insert(arg_texts.end(), built.arguments().begin(), built.arguments().end());
  std::vector<char*> argv;
  for (auto& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = built.environment();
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string dir(cwd);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return platform::fail(platform::fs::os_text(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return platform::fail(platform::fs::os_text(errno));
  if (pid == 0) exec_on_terminal(slave_name, dir.c_str(), program->c_str(), argv.data(), envp.data(), report[1]);
  report_write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return platform::fail("failed to start `" + built.program() + "`: " + platform::fs::os_text(child_error));
  }

  NativeTerminalSession session;
  fill_common(session, command, cwd, options);
  session.cells = std::make_shared<SessionCells>();
  session.pid = static_cast<std::uint32_t>(pid);
  session.is_pty = true;
  session.long_running = switches.long_running;
  session.stdin_open = switches.stdin_open;
  session.auto_confirm_on_block = switches.auto_confirm;
  {
    auto slot = session.cells->child.lock();
    if (slot) **slot = std::make_unique<PtyChild>(pid);
  }
  if (switches.stdin_open) {
    UniqueFd input(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
    if (!input) {
      terminate_group(session.cells, std::chrono::milliseconds(0));
      return platform::fail(platform::fs::os_text(errno));
    }
    auto slot = session.cells->writer.lock();
    if (slot) **slot = std::make_unique<FdWriter>(std::move(input));
  }
  spawn_reader(master.release(), session.cells, config.output_cap_bytes);
  return session;
}

}  // namespace

std::string default_unix_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0' && platform::text::is_valid_utf8(shell)) return shell;
  return "/bin/bash";
}

bool is_secret_bearing_variable(std::string_view name) {
  if (name == "OPENROUTER_API_KEY" || name == "OPENAI_API_KEY") return true;
  if (!name.starts_with("VUDOVOVEVIZ_")) return false;
  for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD"}) {
    if (name.find(word) != std::string_view::npos) return true;
  }
  return false;
}

void spawn_reader(int raw_fd, std::shared_ptr<SessionCells> cells, std::size_t output_cap) {
  ++cells->open_readers;
  auto read_loop = [fd = UniqueFd(raw_fd), cells = std::move(cells), output_cap]() mutable {
    platform::text::Utf8StreamDecoder decoder;
    char buffer[config::READ_CHUNK_BYTES];
    const auto deliver = [&](const std::string& text) {
      if (!text.empty()) {
        if (auto output = cells->output.lock()) (*output)->append(text, output_cap);
      }
      if (auto last = cells->last_output_at.lock()) **last = Clock::now();
    };
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      deliver(decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got))));
    }
    const std::string rest = decoder.finish();
    if (!rest.empty()) deliver(rest);
    --cells->open_readers;
  };
  // Without a thread the output stays empty; the process still runs and is
  // watched.
  if (!platform::runtime::spawn("term-reader", std::move(read_loop))) --cells->open_readers;
}

void wait_for_readers(const SessionCells& cells, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (cells.open_readers.load() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

platform::Result<NativeTerminalSession> spawn_session(std::string_view command, std::string_view cwd,
                                                      const StartOptions& options,
                                                      const config::TerminalConfig& config) {
  const Switches switches = resolve_switches(command, options);
  auto session = switches.pty ? spawn_pty(command, cwd, options, switches, config)
                              : spawn_pipes(command, cwd, options, switches, config);
  if (session) remember_live(session->cells);
  return session;
}

void terminate_group(const std::shared_ptr<SessionCells>& cells, std::chrono::milliseconds grace) {
  {
    auto child = cells->child.lock();
    if (!child || !**child) return;
    (void)(**child)->kill_group(SIGTERM);
  }
  auto finish = [cells, grace] {
    const auto deadline = Clock::now() + grace;
    for (;;) {
      {
        auto child = cells->child.lock();
        if (!child || !**child) return;
        auto ended = (**child)->try_wait();
        const pid_t group = (**child)->pid();
        const bool group_gone = ::kill(-group, 0) != 0 && errno == ESRCH;
        if (ended && *ended && group_gone) return;
        if (Clock::now() >= deadline) {
          (void)(**child)->kill_group(SIGKILL);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  if (!platform::runtime::spawn("term-stop", finish)) {
    auto child = cells->child.lock();
    if (child && **child) (void)(**child)->kill_group(SIGKILL);
  }
}

void stop_every_session(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<SessionCells>> alive;
  {
    std::lock_guard lock(live_mutex());
    for (const auto& weak : live_sessions()) {
      if (auto cells = weak.lock()) alive.push_back(std::move(cells));
    }
  }
  for (const auto& cells : alive) terminate_group(cells, grace);
  const auto deadline = Clock::now() + grace + std::chrono::milliseconds(100);
  for (const auto& cells : alive) {
    while (Clock::now() < deadline) {
      bool done = true;
      {
        auto child = cells->child.lock();
        if (child && **child) {
          auto ended = (**child)->try_wait();
          done = !ended || ended->has_value();
        }
      }
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace terminal::session
