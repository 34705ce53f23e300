#include "workspace_brain/turn_owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>
#include <algorithm>

#include "platform/process/tree.hpp"
#include "platform/text/text.hpp"

namespace workspace_brain {
namespace {

constexpr const char* BOOT_ID_PATH = "/proc/sys/kernel/random/boot_id";

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

const std::optional<std::string>& boot_id() {
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    auto text = read_small_file(BOOT_ID_PATH);
    if (!text) return std::nullopt;
    std::string trimmed(platform::text::trim(*text));
    if (trimmed.empty() || trimmed.find(' ') != std::string::npos) return std::nullopt;
    return trimmed;
  }();
  return id;
}

// The start time of a process that runs (a zombie or a dead one has
// ended); nothing when there is none.
std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
  const auto stat = platform::process::read_process_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return std::nullopt;
  return stat->start_ticks;
}

// The pid namespace `pid` lives in, by the inode of its namespace link.
std::optional<std::uint64_t> pid_namespace_of(const std::string& proc_entry) {
  struct stat info {};
  if (::stat(("/proc/" + proc_entry + "/ns/pid").c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_ino);
}

const std::optional<std::uint64_t>& own_pid_namespace() {
  // Per process: a child may have entered a namespace of its own.
  thread_local pid_t known_pid = 0;
  thread_local std::optional<std::uint64_t> space;
  const pid_t pid = ::getpid();
  if (pid != known_pid) {
    space = pid_namespace_of("self");
    known_pid = pid;
  }
  return space;
}

struct Owner {
  std::string boot;
  pid_t pid = 0;
  std::uint64_t start = 0;
  // Absent in owners recorded before namespaces were.
  std::optional<std::uint64_t> pid_namespace;
};

template <class Number>
bool read_number(std::string_view text, Number& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Owner> parse_owner(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t blank = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
  Owner owner;
  owner.boot = std::string(fields[0]);
  if (owner.boot.empty()) return std::nullopt;
  if (!read_number(fields[1], owner.pid) || owner.pid <= 0) return std::nullopt;
  if (!read_number(fields[2], owner.start)) return std::nullopt;
  if (fields.size() == 4) {
    std::uint64_t space = 0;
    if (!read_number(fields[3], space)) return std::nullopt;
    owner.pid_namespace = space;
  }
  return owner;
}

// The pids of `entry` in each pid namespace from this /proc's down to its
// own ("NSpid:" in its status, readable by anyone); nothing where that
// cannot be read or the system does not say.
std::optional<std::vector<pid_t>> namespace_pids(const std::string& entry) {
  std::ifstream in("/proc/" + entry + "/status");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("NSpid:")) continue;
    std::vector<pid_t> pids;
    std::string_view rest = std::string_view(line).substr(6);
    while (true) {
      rest = platform::text::trim(rest);
      if (rest.empty()) break;
      const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      pid_t pid = 0;
      if (!read_number(rest.substr(0, end), pid)) return std::nullopt;
      pids.push_back(pid);
      rest = rest.substr(end);
    }
    if (pids.empty()) return std::nullopt;
    return pids;
  }
  return std::nullopt;
}

// The pid namespace every other one descends from has this fixed inode.
constexpr std::uint64_t INITIAL_PID_NAMESPACE = 0xEFFFFFFCU;

OwnerState owner_in_other_namespace(const Owner& owner, std::uint64_t own_space) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return OwnerState::unknown;
  bool seen_space = false;
  bool unreadable = false;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (!read_number(name, pid) || pid <= 0) continue;
    const auto pids = namespace_pids(name);
    if (!pids) {
      // Ended meanwhile, or a system that does not say.
      if (::access(("/proc/" + name).c_str(), F_OK) == 0) unreadable = true;
      continue;
    }
    // One pid: a process of this namespace, which is not the owner's.
    if (pids->size() < 2) continue;
    const bool could_be_owner = pids->back() == owner.pid;
    struct stat info {};
    if (::stat(("/proc/" + name + "/ns/pid").c_str(), &info) != 0) {
      // Its namespace is not this process's to look at; only a process with
      // the owner's pid there matters.
      if (could_be_owner && errno != ENOENT && errno != ESRCH) unreadable = true;
      continue;
    }
    if (static_cast<std::uint64_t>(info.st_ino) != *owner.pid_namespace) continue;
    seen_space = true;
    if (!could_be_owner) continue;
    const auto start = start_ticks_of(pid);
    if (start && *start == owner.start) return OwnerState::alive;
  }
  if (unreadable) return OwnerState::unknown;
  // Seen, the namespace holds no process that is the owner. Unseen, it has
  // no process left, unless it lies above this one, where nothing shows.
  if (seen_space || own_space == INITIAL_PID_NAMESPACE) return OwnerState::gone;
  return OwnerState::unknown;
}

}  // namespace

StoredOwner stored_owner_form(std::string_view owner) {
  // The blank after the third field, if there is one.
  std::size_t at = std::string_view::npos;
  for (std::size_t blanks = 0, from = 0; blanks < 3; ++blanks) {
    at = owner.find(' ', from);
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  if (at == std::string_view::npos) return {std::string(owner), std::nullopt};
  return {std::string(owner.substr(0, at)), std::string(owner)};
}

std::optional<std::string> owner_of_process(pid_t pid) {
  const auto& boot = boot_id();
  if (!boot) return std::nullopt;
  const auto start = start_ticks_of(pid);
  if (!start) return std::nullopt;
  std::string owner = *boot + " " + std::to_string(pid) + " " + std::to_string(*start);
  const auto space = pid == ::getpid() ? own_pid_namespace() : pid_namespace_of(std::to_string(pid));
  if (space) owner += " " + std::to_string(*space);
  return owner;
}

const std::optional<std::string>& this_process_owner() {
  // Per process: a child forked from this one is another owner.
  thread_local pid_t known_pid = 0;
  thread_local std::optional<std::string> owner;
  const pid_t pid = ::getpid();
  if (pid != known_pid) {
    owner = owner_of_process(pid);
    known_pid = pid;
  }
  return owner;
}

OwnerState owner_state(const std::optional<std::string>& text) {
  if (!text) return OwnerState::gone;
  const auto owner = parse_owner(*text);
  if (!owner) return OwnerState::gone;
  const auto& boot = boot_id();
  if (!boot) return OwnerState::unknown;
  if (owner->boot != *boot) return OwnerState::gone;
  // A pid of another namespace (a sandbox with pids of its own sharing this
  // home) names some other process here, or none.
  const auto& own_space = own_pid_namespace();
  if (owner->pid_namespace && own_space && *owner->pid_namespace != *own_space) {
    return owner_in_other_namespace(*owner, *own_space);
  }
  const auto start = start_ticks_of(owner->pid);
  return !start || *start != owner->start ? OwnerState::gone : OwnerState::alive;
}

bool owner_is_gone(const std::optional<std::string>& owner) { return owner_state(owner) == OwnerState::gone; }

}  // namespace workspace_brain
