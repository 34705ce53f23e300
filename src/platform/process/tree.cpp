#include "platform/process/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/process/fd.hpp"
#include "platform/process/wait.hpp"

namespace platform::process {

namespace {

// Enough for every field up to the start time, whatever the name holds.
constexpr std::size_t STAT_READ_BYTES = 1024;
// Fields after the name: state is the first, the parent the second and the
// start time the twentieth (field 22 of the whole line).
constexpr int PARENT_FIELD = 2;
constexpr int START_FIELD = 20;

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<ProcessStat> every_process() {
  std::vector<ProcessStat> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(entry->d_name), pid)) continue;
    if (auto stat = read_process_stat(pid)) all.push_back(*stat);
  }
  ::closedir(proc);
  return all;
}

// Signals `process` only while its pid still names it. Through a pidfd, which
// holds on to the process itself, the check and the signal cannot be split
// by the pid being reused; without one a plain kill follows the check.
bool signal_if_same(const ProcessStat& process, int signal) {
  UniqueFd pidfd = detail::open_pidfd(process.pid);
  const bool without_pidfd = !pidfd && errno == ENOSYS;
  if (!pidfd && !without_pidfd) return false;  // gone already
  const auto now = read_process_stat(process.pid);
  if (!now || now->start_ticks != process.start_ticks) return false;
  if (without_pidfd) return ::kill(process.pid, signal) == 0;
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
  const auto open = line.find(" (");
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStat stat;
  if (!parse_number(line.substr(0, open), stat.pid)) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  int field = 0;
  bool have_parent = false;
  bool have_start = false;
  while (!rest.empty() && !have_start) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (value.empty()) break;
    ++field;
    if (field == 1) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value.front();
    } else if (field == PARENT_FIELD) {
      have_parent = parse_number(value, stat.parent);
      if (!have_parent) return std::nullopt;
    } else if (field == START_FIELD) {
      have_start = parse_number(value, stat.start_ticks);
      if (!have_start) return std::nullopt;
    }
  }
  if (!have_parent || !have_start) return std::nullopt;
  return stat;
}

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[STAT_READ_BYTES];
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  return parse_process_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
}

std::size_t signal_descendants(const ProcessIdentity& root, int signal) {
  const auto all = every_process();
  const ProcessStat* root_now = nullptr;
  std::unordered_multimap<pid_t, const ProcessStat*> children;
  for (const auto& process : all) {
    if (process.pid == root.pid) root_now = &process;
    children.emplace(process.parent, &process);
  }
  if (root_now == nullptr || root_now->start_ticks != root.start_ticks) return 0;
  std::size_t signalled = 0;
  std::vector<pid_t> parents{root.pid};
  // A scan is no snapshot: pids reused while it ran could close a loop.
  std::unordered_set<pid_t> seen{root.pid};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      const ProcessStat& child = *it->second;
      // A child starts after its parent; anything else is a stale entry of
      // a pid reused while the scan ran.
      if (child.start_ticks < root.start_ticks || !seen.insert(child.pid).second) continue;
      parents.push_back(child.pid);
      if (child.state != 'Z' && signal_if_same(child, signal)) ++signalled;
    }
  }
  return signalled;
}

}  // namespace platform::process
