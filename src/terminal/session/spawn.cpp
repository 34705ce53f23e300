/*
 * Turns a command string into a running shell session and stops it again. The options and the
 * command's intent choose between a pseudo-terminal and pipes; the shell is then launched below
 * its keeper, and detached threads decode its output into the shared cells. A stop sends SIGTERM
 * at once and leaves the waiting and the SIGKILL to a background thread. The child cell's lock is
 * held for one look or signal at a time and released before each sleep, so other users of the
 * child get their turn between ticks.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/fs/fs.hpp"
#include "platform/process/command.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/launch.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/session/keeper.hpp"
#include "terminal/session/login_path.hpp"
#include "terminal/session/session.hpp"

extern char** environ;

namespace terminal::session {
namespace {

using platform::process::UniqueFd;

// How often a stop looks whether everything has ended.
constexpr auto STOP_TICK = std::chrono::milliseconds(20);
// After the grace's SIGKILL, how long a stop keeps killing what turns up
// (forked meanwhile, or orphaned by the kill) before it leaves the rest.
constexpr auto KILL_SETTLE_LIMIT = std::chrono::milliseconds(1000);
// Quitting waits this much past the grace for the SIGKILLed to end.
constexpr auto QUIT_MARGIN = std::chrono::milliseconds(100);

// Every session of the process that may still run, for quitting. Never
// destroyed: detached reader, watcher and stop threads may still use them
// while the process exits.
std::mutex& live_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Use only with live_mutex() held. The pointers are weak, so being listed keeps no session alive.
std::vector<std::weak_ptr<SessionCells>>& live_sessions() {
  static auto* sessions = new std::vector<std::weak_ptr<SessionCells>>;
  return *sessions;
}

void remember_live(const std::shared_ptr<SessionCells>& cells) {
  std::lock_guard lock(live_mutex());
  auto& all = live_sessions();
  // Ended sessions are swept out on each add, which keeps the list from growing with every command
  // ever run.
  std::erase_if(all, [](const auto& weak) { return weak.expired(); });
  all.push_back(cells);
}

class FdWriter final : public InputWriter {
 public:
  explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  platform::Result<void> write_all(std::string_view bytes) override {
    // The kernel may accept only part of the bytes: if 3 of "hello" are written, the next pass
    // sends "lo". After an error, an earlier part may already have been delivered.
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

  platform::Result<void> set_screen_size(unsigned short rows, unsigned short columns) override {
    // The pixel fields stay zero; only rows and columns are set. When the size changes, the kernel
    // sends SIGWINCH to the terminal's foreground group so that programs redraw.
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = columns;
    if (::ioctl(fd_.get(), TIOCSWINSZ, &size) != 0) return platform::fail(platform::fs::os_text(errno));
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

// Explicit options win over what the command's text suggests. The order matters, since each switch
// builds on those settled before it.
Switches resolve_switches(std::string_view command, const StartOptions& options) {
  const std::string intent = intent::terminal_intent(command);
  const bool app_like = intent == intent::RUN_APP || intent == intent::DEPLOY_APP;
  Switches s{};
  s.long_running = options.long_running.value_or(intent::likely_long_running_command(command) || app_like);
  // Uses the long_running value just settled, not the guess. A server-like command with
  // long_running set to false therefore gets pipes, while a run-app or deploy command still gets a
  // terminal.
  s.pty = options.spawn_modality.value_or(app_like || s.long_running);
  // Pipes never have open input, even when the caller asks for it, because that path reads from
  // /dev/null. On a terminal, input is open unless refused.
  s.stdin_open = s.pty && options.stdin_policy.value_or(true);
  s.auto_confirm = s.pty && options.auto_confirm_on_block.value_or(false);
  return s;
}

platform::process::Command shell_command(std::string_view command, std::string_view cwd, bool pipe,
                                         const config::TerminalConfig& config) {
  platform::process::Command built(default_unix_shell());
  // With pipefail, a pipeline fails when any stage does: `false | true` exits 1 instead of 0, so a
  // failing build piped into a filter is still reported as failed.
  built.arg("-c").arg("set -o pipefail; " + std::string(command)).current_dir(std::string(cwd));
  // Walks this program's own environment only to find the names to withhold from the child.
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
  // A hook in the config replaces the shared probe. Without one, the first command may wait here
  // until the login shell has answered or timed out. With no answer, PATH is left as it is.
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
    // A lane made only of blanks counts as no lane.
    if (!lane.empty()) session.lane = std::string(lane);
  }
}

// The shell's program, arguments and environment as the exec in the child
// needs them, built before the fork.
class PreparedShell {
 public:
  static platform::Result<PreparedShell> from(const platform::process::Command& built, std::string_view cwd) {
    VV_TRY(platform::process::detail::check_working_dir(built));
    // The program is looked up with the PATH the child will get, not this program's own, so it
    // agrees with the environment built above. A failure ends here, before any process is started.
    auto program =
        platform::process::detail::find_program(built.program(), built.env_value("PATH"), built.working_dir());
    if (!program) {
      return platform::fail("failed to start `" + built.program() + "`: " + platform::fs::os_text(program.error()));
    }
    PreparedShell prepared;
    prepared.label_ = built.program();
    prepared.program_ = std::move(*program);
    prepared.dir_ = std::string(cwd);
    // argv[0] is the shell as it was named; the resolved path goes separately in program_.
    prepared.arg_texts_.push_back(built.program());
    prepared.arg_texts_.insert(prepared.arg_texts_.end(), built.arguments().begin(), built.arguments().end());
    prepared.env_texts_ = built.environment();
    return prepared;
  }

  // Points into this object, which must outlive the launch.
  platform::process::KeptProgram launch() {
    // The pointer arrays are built here and not in from(), because moving the object could
    // relocate the short strings they point into. Clearing first lets a second call start afresh,
    // but it also invalidates the result of the first.
    argv_.clear();
    for (auto& text : arg_texts_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
    envp_.clear();
    for (auto& text : env_texts_) envp_.push_back(text.data());
    envp_.push_back(nullptr);
    platform::process::KeptProgram launch;
    launch.label = label_;
    launch.program = program_.c_str();
    launch.argv = argv_.data();
    launch.envp = envp_.data();
    launch.dir = dir_.c_str();
    return launch;
  }

 private:
  std::string label_;
  std::string program_;
  std::string dir_;
  std::vector<std::string> arg_texts_;
  std::vector<std::string> env_texts_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

void spawn_reader(int raw_fd, std::shared_ptr<SessionCells> cells, std::size_t output_cap);

platform::Result<NativeTerminalSession> spawn_pipes(std::string_view command, std::string_view cwd,
                                                    const StartOptions& options, const Switches& switches,
                                                    const config::TerminalConfig& config) {
  auto prepared = VV_TRY(PreparedShell::from(shell_command(command, cwd, true, config), cwd));
  auto out = VV_TRY(platform::process::make_pipe());
  auto err = VV_TRY(platform::process::make_pipe());
  // Reading from /dev/null gives end of file at once, so a command that asks for input does not
  // hang.
  UniqueFd no_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!no_input) return platform::fail(platform::fs::os_text(errno));
  auto launch = prepared.launch();
  launch.stdio[0] = no_input.get();
  launch.stdio[1] = out.write.get();
  launch.stdio[2] = err.write.get();
  auto child = VV_TRY(spawn_kept_shell(launch));
  // Only the shell holds the writing ends now, so the readers see its end.
  out.write.reset();
  err.write.reset();

  NativeTerminalSession session;
  fill_common(session, command, cwd, options);
  session.cells = std::make_shared<SessionCells>();
  session.pid = static_cast<std::uint32_t>(child->pid());
  session.long_running = switches.long_running;
  {
    auto slot = session.cells->child.lock();
    if (slot) **slot = std::move(child);
  }
  // Each reader takes over its descriptor. Both append to the same output, so stdout and stderr
  // mix in the order in which they are read, which may differ from the order in which they were
  // written.
  spawn_reader(out.read.release(), session.cells, config.output_cap_bytes);
  spawn_reader(err.read.release(), session.cells, config.output_cap_bytes);
  return session;
}

platform::Result<NativeTerminalSession> spawn_pty(std::string_view command, std::string_view cwd,
                                                  const StartOptions& options, const Switches& switches,
                                                  const config::TerminalConfig& config) {
  auto prepared = VV_TRY(PreparedShell::from(shell_command(command, cwd, false, config), cwd));

  // O_NOCTTY keeps the terminal from becoming this program's controlling terminal, and O_CLOEXEC
  // keeps the controlling side out of the programs it executes.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return platform::fail(platform::fs::os_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return platform::fail(platform::fs::os_text(errno));
  char slave_name[128];
  if (::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) return platform::fail(platform::fs::os_text(errno));
  // Set before the shell starts, so a program that asks for the size at once does not see 0 by 0.
  struct winsize size {};
  size.ws_row = config::PTY_ROWS;
  size.ws_col = config::PTY_COLUMNS;
  (void)::ioctl(master.get(), TIOCSWINSZ, &size);

  auto launch = prepared.launch();
  launch.terminal = slave_name;
  auto child = VV_TRY(spawn_kept_shell(launch));

  NativeTerminalSession session;
  fill_common(session, command, cwd, options);
  session.cells = std::make_shared<SessionCells>();
  session.pid = static_cast<std::uint32_t>(child->pid());
  session.is_pty = true;
  session.long_running = switches.long_running;
  session.stdin_open = switches.stdin_open;
  session.auto_confirm_on_block = switches.auto_confirm;
  {
    auto slot = session.cells->child.lock();
    if (slot) **slot = std::move(child);
  }
  if (switches.stdin_open) {
    // The writer gets a descriptor of its own, so reader and writer can each close theirs
    // independently. The 3 asks for a number above the standard streams.
    UniqueFd input(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
    if (!input) {
      // The shell is already running by now, so returning the error alone would leave it to run
      // on. With a grace of 0, the stop thread sends SIGKILL on its first pass if anything is
      // still alive.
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
  // An empty SHELL is treated like an unset one.
  if (shell != nullptr && *shell != '\0' && platform::text::is_valid_utf8(shell)) return shell;
  return "/bin/bash";
}

bool is_secret_bearing_variable(std::string_view name) {
  if (name == "OPENROUTER_API_KEY" || name == "OPENAI_API_KEY") return true;
  // The match is case-sensitive, and beyond the two exact names above it covers only variables
  // with this prefix. One of the words anywhere in the name is enough, so the prefix followed by
  // "A_TOKEN_FILE" is withheld as well.
  if (!name.starts_with("VUDOVOVEVIZ_")) return false;
  for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD"}) {
    if (name.find(word) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// A detached thread reading `fd` in chunks into the session's output. A
// character split between two reads arrives whole.
void spawn_reader(int raw_fd, std::shared_ptr<SessionCells> cells, std::size_t output_cap) {
  // Counted before the thread exists; otherwise wait_for_readers could see 0 and return before the
  // reader had begun.
  ++cells->open_readers;
  auto read_loop = [fd = UniqueFd(raw_fd), cells = std::move(cells), output_cap]() mutable {
    // Read as a UTF-8 terminal reads it: a raw byte 0x80–0x9F (text in an
    // 8-bit code page) is no character and becomes U+FFFD, never a control
    // that would hide what follows from the model and the screen.
    platform::text::Utf8StreamDecoder decoder;
    char buffer[config::READ_CHUNK_BYTES];
    const auto deliver = [&](const std::string& text) {
      // The text is empty when a read held only the start of a character, which the decoder keeps
      // for the next one. The time of last output is still updated below, since bytes did arrive.
      if (!text.empty()) {
        if (auto output = cells->output.lock()) (*output)->append(text, output_cap);
      }
      if (auto last = cells->last_output_at.lock()) **last = Clock::now();
    };
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // Zero is the end of a pipe. On Linux, a pseudo-terminal whose other side has been closed
      // fails with EIO instead, so an error ends the loop in the same way.
      if (got <= 0) break;
      deliver(decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got))));
    }
    // A character cut off by the end of the stream is still held in the decoder and comes out only
    // here.
    const std::string rest = decoder.finish();
    if (!rest.empty()) deliver(rest);
    // Lowered only after the last delivery, so a count of 0 means that the readers' final text has
    // already been handed over.
    --cells->open_readers;
  };
  // Without a thread the output stays empty; the process still runs and is
  // watched.
  if (!platform::runtime::spawn("term-reader", std::move(read_loop))) --cells->open_readers;
}

}  // namespace

void wait_for_readers(const SessionCells& cells, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Returns nothing to tell a full read from a timeout; a caller that needs to know must look at
  // open_readers itself. A limit of 0 does not wait at all.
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
  if (session) {
    // Listed only after a successful start, so quitting has no half-built session to stop.
    remember_live(session->cells);
    // The program's exit (or a test's end) stops the command as its Stop
    // would, so the session's readers and watcher end with it.
    session->cells->stop_with_the_program = platform::runtime::process_tasks().token().on_cancel(
        [weak = std::weak_ptr<SessionCells>(session->cells), grace = config.timings.stop_grace] {
          // The registration is stored in the very cells it refers to, so a shared pointer here
          // could keep them alive through themselves. If the session is already gone, nothing is
          // done. The grace is a copy, because the config may not outlive this call.
          if (auto cells = weak.lock()) terminate_group(cells, grace);
        });
  }
  return session;
}

void terminate_group(const std::shared_ptr<SessionCells>& cells, std::chrono::milliseconds grace) {
  {
    auto child = cells->child.lock();
    if (!child || !**child) return;
    (**child)->kill_all(SIGTERM);
  }
  auto finish = [cells, grace] {
    // With a grace of 2 s, SIGKILL starts 2 s after this point and is repeated about every 20 ms
    // until all have ended, or until 3 s, when the thread gives up.
    const auto deadline = Clock::now() + grace;
    const auto give_up = deadline + KILL_SETTLE_LIMIT;
    for (;;) {
      {
        auto child = cells->child.lock();
        if (!child || !**child) return;
        auto ended = (**child)->try_wait();
        // The shell's end is not enough, since background processes may outlive it. try_wait goes
        // first because it collects the status and may record that the keeper itself has ended,
        // which all_ended then reports. An error from try_wait does not stop the loop.
        if (ended && *ended && (**child)->all_ended()) return;
        const auto now = Clock::now();
        if (now >= give_up) return;
        // Again on every tick: a process forked while the last pass ran, or
        // orphaned by it, is found by the next.
        if (now >= deadline) (**child)->kill_all(SIGKILL);
      }
      std::this_thread::sleep_for(STOP_TICK);
    }
  };
  if (!platform::runtime::spawn("term-stop", finish)) {
    // With no thread to wait out the grace, SIGKILL follows the SIGTERM immediately, so the
    // command is not left running.
    auto child = cells->child.lock();
    if (child && **child) (**child)->kill_all(SIGKILL);
  }
}

void stop_every_session(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<SessionCells>> alive;
  {
    // The lock covers only the copying. The shared pointers keep the cells alive afterwards, and
    // sessions can still be added while the stops run.
    std::lock_guard lock(live_mutex());
    for (const auto& weak : live_sessions()) {
      if (auto cells = weak.lock()) alive.push_back(std::move(cells));
    }
  }
  for (const auto& cells : alive) terminate_group(cells, grace);
  // One deadline for all sessions together: with a grace of 500 ms the waiting ends after 600 ms,
  // whether there is one session or ten. Every session was signalled first, so their graces run
  // side by side.
  const auto deadline = Clock::now() + grace + QUIT_MARGIN;
  for (const auto& cells : alive) {
    while (Clock::now() < deadline) {
      bool done = true;
      {
        auto child = cells->child.lock();
        if (child && **child) {
          auto ended = (**child)->try_wait();
          // A status that cannot be read counts as done, so one failing session does not use up
          // the time left for the others.
          done = !ended || (ended->has_value() && (**child)->all_ended());
        }
      }
      if (done) break;
      std::this_thread::sleep_for(STOP_TICK);
    }
  }
}

}  // namespace terminal::session
