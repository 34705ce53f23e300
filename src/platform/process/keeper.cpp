#include "platform/process/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/process/spawn_attributes.hpp"

extern char** environ;

namespace platform::process {
namespace {

// The keeper's argument vector: its name, this marker, then the terminal
// ("" for none), the working directory, the program's path and the program's
// own arguments from its argv[0] on. Its environment is the program's.
constexpr const char* KEEPER_ARGUMENT = "--vudovoveviz-process-keeper";
constexpr int KEEPER_ARGUMENTS_BEFORE_PROGRAM_ARGV = 5;
// This process's executable even after an upgrade has replaced its file on
// disk: a keeper started from the new file could speak another protocol.
constexpr const char* OWN_EXECUTABLE = "/proc/self/exe";

// The keeper's descriptors: where it tells us the program's pid and then the
// program's wait status, where the program reports a failed exec (closed on
// exec, so a started program leaves it at end of file), the read end of the
// pipe whose only writer is this program (its end of file says this program
// has gone, however it went), and the program's standard streams when it has
// no terminal. The keeper's own 0-2 stay ours, so whatever our executable's
// start-up may print goes where ours does, never into the program's output.
constexpr int STATUS_FD = 3;
constexpr int REPORT_FD = 4;
// Once the program runs, the report's number reads the ends of the keeper's
// children (SIGCHLD as a descriptor, beside the life pipe).
constexpr int CHILDREN_FD = 4;
constexpr int LIFE_FD = 5;
constexpr int PROGRAM_STDIO_FD = 6;  // 6, 7 and 8
constexpr int FIRST_UNUSED_FD = 9;
// The descriptors to place are copied up here first, so placing one on 3-8
// can never overwrite another still to be placed.
constexpr int SCRATCH_FD_FLOOR = 10;
constexpr int KEEPER_FAILED = 127;
// Once this program has gone, how long a keeper goes on killing and reaping
// what it holds (a process may fork while it is being killed) before it
// exits all the same.
constexpr std::chrono::milliseconds KILL_ALL_LIMIT{1'000};
constexpr int KILL_ALL_ROUND_MS = 10;
// How long the keeper waits for word of a child's end before it looks again
// whether one has ended.
constexpr int REAP_AGAIN_MS = 50;

// Set once main() has been through run_process_keeper_if_requested(): only
// then does our executable started as a keeper become one, and not a second
// copy of this program that could start keepers of its own without end.
std::atomic<bool> keepers_can_start{false};

std::string start_failure(const KeptProgram& kept, const std::string& why) {
  return "failed to start `" + kept.label + "`: " + why;
}

void wait_blocking(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// One whole word, or nullopt at end of file (or an error).
std::optional<int> read_word(int fd) {
  int word = 0;
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&word);
  while (have < sizeof word) {
    const ssize_t got = ::read(fd, bytes + have, sizeof word - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  return word;
}

// ---- The keeper's side, in a process of its own. ----

void default_signals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_word(int fd, int word) {
  while (::write(fd, &word, sizeof word) < 0 && errno == EINTR) {
  }
}

// A start that failed inside the keeper: a pid word of minus the errno.
[[noreturn]] void keeper_fails(int error) {
  write_word(STATUS_FD, -error);
  ::_exit(KEEPER_FAILED);
}

void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int limit = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 1024;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

// This program has gone (it ended, crashed or was killed): whatever the
// keeper holds ends with it. A child that forks while being killed leaves an
// orphan the keeper adopts, so this goes round until nothing is left or the
// limit passes; then the keeper exits.
[[noreturn]] void end_everything_below() {
  const auto stat = read_process_stat(::getpid());
  const ProcessIdentity self{::getpid(), stat ? stat->start_ticks : 0};
  const auto until = std::chrono::steady_clock::now() + KILL_ALL_LIMIT;
  while (std::chrono::steady_clock::now() < until) {
    (void)signal_descendants(self, SIGKILL);
    int raw = 0;
    pid_t done;
    while ((done = ::waitpid(-1, &raw, __WALL | WNOHANG)) > 0) {
    }
    if (done < 0 && errno == ECHILD) break;
    ::poll(nullptr, 0, KILL_ALL_ROUND_MS);
  }
  ::_exit(0);
}

struct KeptArguments {
  const char* terminal;
  const char* dir;
  const char* program;
  char* const* argv;
};

// The program's side of the fork inside the keeper.
[[noreturn]] void exec_kept(const KeptArguments& kept, char* const* envp) {
  default_signals();  // the keeper ignores SIGPIPE; the program must not
  int error = 0;
  if (kept.terminal == nullptr) {
    for (int target = 0; target < 3; ++target) {
      if (::dup2(PROGRAM_STDIO_FD + target, target) < 0) error = errno;
    }
    if (error == 0 && ::setpgid(0, 0) < 0) error = errno;
  } else {
    int slave = -1;
    if (::setsid() < 0) error = errno;
    if (error == 0 && (slave = ::open(kept.terminal, O_RDWR)) < 0) error = errno;
    if (error == 0 && ::ioctl(slave, TIOCSCTTY, 0) < 0) error = errno;
    if (error == 0) {
      for (int target = 0; target < 3; ++target) {
        if (::dup2(slave, target) < 0) error = errno;
      }
      if (slave > 2) ::close(slave);
    }
  }
  if (error == 0 && ::chdir(kept.dir) < 0) error = errno;
  if (error == 0) {
    ::execve(kept.program, kept.argv, envp);
    error = errno;
  }
  write_word(REPORT_FD, error);
  ::_exit(KEEPER_FAILED);
}

[[noreturn]] void keep(int argc, char** argv) {
  char** const envp = environ;
  // Not started by start_process_keeper(): there is nobody to tell.
  if (::fcntl(STATUS_FD, F_SETFD, FD_CLOEXEC) != 0) ::_exit(KEEPER_FAILED);
  if (::fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC) != 0) keeper_fails(errno);
  if (argc <= KEEPER_ARGUMENTS_BEFORE_PROGRAM_ARGV) keeper_fails(EINVAL);
  const KeptArguments kept{*argv[2] != '\0' ? argv[2] : nullptr, argv[3], argv[4],
                           argv + KEEPER_ARGUMENTS_BEFORE_PROGRAM_ARGV};
  if (::fcntl(LIFE_FD, F_SETFD, FD_CLOEXEC) != 0) keeper_fails(errno);
  if (kept.terminal == nullptr) {
    for (int fd = PROGRAM_STDIO_FD; fd < PROGRAM_STDIO_FD + 3; ++fd) {
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) keeper_fails(errno);
    }
  }
  // Whatever the libraries' start-up opened must not stay open in the keeper
  // or pass to the program.
  close_from(kept.terminal == nullptr ? FIRST_UNUSED_FD : PROGRAM_STDIO_FD);
  // A status word written after the starting program has gone must not kill
  // the keeper while it still has orphans to reap.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Without the subreaper (kernels before 3.4) orphans go to init as they
  // used to; the rest still works.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Otherwise it shows in process lists as "exe", the name it was started by.
  (void)::prctl(PR_SET_NAME, argv[0], 0, 0, 0);
  // Blocked from before the fork, so that no child's end is missed before
  // the descriptor that reads them exists; the program unblocks it again
  // before it execs.
  sigset_t child_ended;
  ::sigemptyset(&child_ended);
  ::sigaddset(&child_ended, SIGCHLD);
  if (::sigprocmask(SIG_BLOCK, &child_ended, nullptr) != 0) keeper_fails(errno);

  // _Fork: no fork handlers that the libraries' start-up registered run here.
  const pid_t program = ::_Fork();
  if (program == 0) exec_kept(kept, envp);
  const int fork_error = errno;
  // Nothing is left open but the status: the program's streams end with the
  // program, and ours are not held past our own end.
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  for (int fd = PROGRAM_STDIO_FD; fd < PROGRAM_STDIO_FD + 3; ++fd) ::close(fd);
  ::close(REPORT_FD);
  if (program < 0) keeper_fails(fork_error);
  const int opened = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
  if (opened < 0 || (opened != CHILDREN_FD && ::dup2(opened, CHILDREN_FD) < 0)) {
    // Without it the keeper could not notice its children ending: the
    // program is stopped rather than left with nobody to reap it.
    ::kill(program, SIGKILL);
    keeper_fails(errno);
  }
  if (opened != CHILDREN_FD) ::close(opened);
  const int children = CHILDREN_FD;
  write_word(STATUS_FD, program);

  bool told = false;
  for (;;) {
    // Everything that has ended so far; then nothing left, or a wait for the
    // next end or for this program to go.
    bool left = true;
    for (;;) {
      int raw = 0;
      const pid_t done = ::waitpid(-1, &raw, __WALL | WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) {
        left = false;  // nothing left below the keeper
        break;
      }
      if (done == 0) break;
      if (done == program && !told) {
        write_word(STATUS_FD, raw);
        ::close(STATUS_FD);
        told = true;
      }
    }
    if (!left) break;
    pollfd watch[2] = {{children, POLLIN, 0}, {LIFE_FD, POLLIN, 0}};
    // The wait also ends on its own now and then: a child's end that the
    // descriptor never shows (its SIGCHLD taken by a thread the libraries'
    // start-up left in this process, where it is not blocked) is still
    // reaped, a moment later, instead of leaving the command running forever.
    if (::poll(watch, 2, REAP_AGAIN_MS) < 0) continue;  // EINTR
    if (watch[0].revents != 0) {
      signalfd_siginfo info;
      while (::read(children, &info, sizeof info) > 0) {
      }
    }
    if (watch[1].revents != 0) {
      char byte;
      const ssize_t got = ::read(LIFE_FD, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) end_everything_below();
    }
  }
  ::_exit(0);
}

}  // namespace

void run_process_keeper_if_requested(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], KEEPER_ARGUMENT) == 0) keep(argc, argv);
  keepers_can_start = true;
}

std::optional<int> read_kept_status(int status_fd) { return read_word(status_fd); }

namespace {

// The read end of this program's life pipe, made once. Its write end is held
// by this program alone (close-on-exec, never closed), so every keeper sees
// end of file the moment this program is gone, kill -9 included. Both ends
// live as long as the process: a descriptor, not an object to tear down.
Result<int> life_pipe_read_end() {
  static std::once_flag made;
  static int read_end = -1;
  static std::string failure;
  std::call_once(made, [] {
    auto pipe = make_pipe();
    if (!pipe) {
      failure = pipe.error();
      return;
    }
    read_end = pipe->read.release();
    (void)pipe->write.release();
  });
  if (read_end < 0) return fail(failure);
  return read_end;
}

}  // namespace

Result<StartedKeeper> start_process_keeper(const KeptProgram& kept) {
  if (!keepers_can_start) return fail(start_failure(kept, "this executable does not run process keepers"));
  const int life = VV_TRY(life_pipe_read_end());
  auto status = VV_TRY(make_pipe());
  auto report = VV_TRY(make_pipe());

  const int placed[6] = {status.write.get(), report.write.get(), life, kept.stdio[0], kept.stdio[1], kept.stdio[2]};
  const int targets[6] = {STATUS_FD,        REPORT_FD,           LIFE_FD,
                          PROGRAM_STDIO_FD, PROGRAM_STDIO_FD + 1, PROGRAM_STDIO_FD + 2};
  const int to_place = kept.terminal != nullptr ? 3 : 6;
  UniqueFd scratch[6];
  detail::FileActions actions;
  detail::FirstError first_error;
  for (int i = 0; i < to_place; ++i) {
    if (placed[i] < 0) return fail(start_failure(kept, fs::os_text(EBADF)));
    scratch[i] = UniqueFd(::fcntl(placed[i], F_DUPFD_CLOEXEC, SCRATCH_FD_FLOOR));
    if (!scratch[i]) return fail(start_failure(kept, fs::os_text(errno)));
    first_error(posix_spawn_file_actions_adddup2(actions.get(), scratch[i].get(), targets[i]));
  }
  // Everything else we have open, other keepers' pipes and terminals
  // included, would otherwise stay open as long as the keeper runs.
  first_error(posix_spawn_file_actions_addclosefrom_np(actions.get(), FIRST_UNUSED_FD));

  detail::SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  first_error(posix_spawnattr_setsigmask(attributes.get(), &no_signals));
  first_error(posix_spawnattr_setsigdefault(attributes.get(), &all_signals));
  // Out of our group: a signal to our group (Ctrl+C where we were started)
  // is not a stop of what the keeper keeps.
  first_error(posix_spawnattr_setpgroup(attributes.get(), 0));
  first_error(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETPGROUP));
  if (first_error.code != 0) return fail(start_failure(kept, fs::os_text(first_error.code)));

  std::vector<char*> argv{const_cast<char*>(kept.keeper_name), const_cast<char*>(KEEPER_ARGUMENT),
                          const_cast<char*>(kept.terminal != nullptr ? kept.terminal : ""),
                          const_cast<char*>(kept.dir), const_cast<char*>(kept.program)};
  for (char* const* argument = kept.argv; *argument != nullptr; ++argument) argv.push_back(*argument);
  argv.push_back(nullptr);

  // A clone that shares our memory until it execs: unlike a fork, it copies
  // nothing of this program, whatever its size.
  pid_t keeper = -1;
  const int spawned = posix_spawn(&keeper, OWN_EXECUTABLE, actions.get(), attributes.get(), argv.data(), kept.envp);
  if (spawned != 0) return fail(start_failure(kept, fs::os_text(spawned)));
  // The keeper's copies are all there may be: its end is then the end of file.
  for (auto& copy : scratch) copy.reset();
  status.write.reset();
  report.write.reset();
  // Not reaped before we wait for it, so its pid still names it here.
  const auto stat = read_process_stat(keeper);
  const ProcessIdentity identity{keeper, stat ? stat->start_ticks : 0};

  const auto program = read_word(status.read.get());
  if (!program || *program <= 0) {
    wait_blocking(keeper);
    return fail(start_failure(kept, fs::os_text(program ? -*program : ECHILD)));
  }
  if (const auto exec_error = read_word(report.read.get())) {
    wait_blocking(keeper);  // it ends with the program that failed
    return fail(start_failure(kept, fs::os_text(*exec_error)));
  }
  return StartedKeeper{identity, *program, std::move(status.read)};
}

}  // namespace platform::process
