/*
 * Reads /proc to pin a process down by pid, start time and executable, and to tell whether it
 * holds the listeners on a port. identity_of_process builds the record from the stat file and the
 * exe link; is_live_peer builds it afresh for the recorded pid and compares the two before it
 * looks at sockets. The socket check joins two lists by inode: listeners from the kernel's TCP
 * tables and descriptors from the process's fd folder. Nothing is cached, so an answer describes
 * the moment of the call.
 */
#include "peer/server/process_identity.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace peer::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NO_SUCH_PROCESS_TEXT = "No such process.";
constexpr std::string_view LISTEN_STATE = "0A";
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

// /proc files report a size of 0, so they are read to their end.
std::optional<std::string> read_proc_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 22nd field of /proc/PID/stat. The command name before it sits in
// parentheses and may itself hold spaces and ')', so fields are counted
// from the last ')'.
std::optional<std::uint64_t> start_time_of(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  std::string field;
  // Field 3 (the state) comes first after the name; field 22 is the 20th.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t value = 0;
  // The number must fill the whole field: "12x" stops at the x and a value beyond 64 bits sets an
  // error, and both give no start time.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// An executable replaced on disk while it runs (an update) is still the
// same program; the kernel marks its link " (deleted)".
std::string without_deleted_mark(std::string target) {
  if (target.ends_with(DELETED_SUFFIX)) target.resize(target.size() - DELETED_SUFFIX.size());
  return target;
}

// Local addresses, as /proc/net/tcp{,6} print them, at which a listener
// receives a connection made to 127.0.0.1.
bool reaches_ipv4_loopback(std::string_view address) {
  return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
         address == "0000000000000000FFFF00000100007F";
}

std::vector<std::string> loopback_listener_inodes(std::uint16_t port) {
  char port_hex[8];
  // The tables print ports as four upper-case hex digits, so 80 becomes "0050" and 8080 "1F90";
  // the text comparison below relies on that padding.
  std::snprintf(port_hex, sizeof port_hex, "%04X", static_cast<unsigned>(port));
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto text = read_proc_text(table);
    // A table that cannot be read is skipped, so a system without IPv6 is judged by the IPv4 table
    // alone.
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      if (state != LISTEN_STATE) continue;
      const std::size_t colon = local.find(':');
      if (colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
      if (!reaches_ipv4_loopback(std::string_view(local).substr(0, colon))) continue;
      inodes.push_back(inode);
    }
  }
  return inodes;
}

std::set<std::string> socket_inodes_of(std::int64_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  fs::directory_iterator fds(fs::path("/proc") / std::to_string(pid) / "fd", error);
  if (error) return inodes;
  constexpr std::string_view PREFIX = "socket:[";
  for (const auto& entry : fds) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    // A descriptor may be closed between the listing and this read, so a link that fails is passed
    // over.
    if (error) continue;
    const std::string text = target.string();
    if (text.starts_with(PREFIX) && text.ends_with(']')) {
      // For "socket:[12345]", 14 characters less the prefix's 8 and the closing bracket leave 5:
      // "12345", the form the table's inode column has.
      inodes.insert(text.substr(PREFIX.size(), text.size() - PREFIX.size() - 1));
    }
  }
  return inodes;
}

}  // namespace

platform::Result<ProcessIdentity> identity_of_process(std::int64_t pid) {
  if (pid <= 0) return platform::fail(std::string(NO_SUCH_PROCESS_TEXT));
  const fs::path folder = fs::path("/proc") / std::to_string(pid);
  const auto stat = read_proc_text(folder / "stat");
  if (!stat) return platform::fail(std::string(NO_SUCH_PROCESS_TEXT));
  const auto start = start_time_of(*stat);
  if (!start) return platform::fail(std::string(NO_SUCH_PROCESS_TEXT));
  std::error_code error;
  const fs::path executable = fs::read_symlink(folder / "exe", error);
  if (error) return platform::fail(error.message());
  return ProcessIdentity{pid, *start, without_deleted_mark(executable.string())};
}

platform::Result<ProcessIdentity> own_process_identity() { return identity_of_process(::getpid()); }

bool process_holds_loopback_listener(std::int64_t pid, std::uint16_t port) {
  const std::vector<std::string> listeners = loopback_listener_inodes(port);
  // Without this check the loop below would have nothing to refuse and would return true for a
  // port on which nobody listens.
  if (listeners.empty()) return false;
  const std::set<std::string> held = socket_inodes_of(pid);
  for (const std::string& inode : listeners) {
    // One listener held elsewhere is enough to refuse, since a connection could land there instead
    // of at `pid`.
    if (!held.contains(inode)) return false;
  }
  return true;
}

bool is_live_peer(const ProcessIdentity& writer, std::uint16_t port) {
  auto running = identity_of_process(writer.pid);
  // All three fields must match: a pid in use again shows another start time.
  if (!running || *running != writer) return false;
  return process_holds_loopback_listener(writer.pid, port);
}

}  // namespace peer::server
