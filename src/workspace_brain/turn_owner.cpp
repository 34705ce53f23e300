#include "workspace_brain/turn_owner.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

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

struct Owner {
  std::string boot;
  pid_t pid = 0;
  std::uint64_t start = 0;
};

template <class Number>
bool read_number(std::string_view text, Number& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Owner> parse_owner(std::string_view text) {
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Owner owner;
  owner.boot = std::string(text.substr(0, first));
  if (owner.boot.empty()) return std::nullopt;
  if (!read_number(text.substr(first + 1, second - first - 1), owner.pid) || owner.pid <= 0) return std::nullopt;
  if (!read_number(text.substr(second + 1), owner.start)) return std::nullopt;
  return owner;
}

}  // namespace

std::optional<std::string> owner_of_process(pid_t pid) {
  const auto& boot = boot_id();
  if (!boot) return std::nullopt;
  const auto start = start_ticks_of(pid);
  if (!start) return std::nullopt;
  return *boot + " " + std::to_string(pid) + " " + std::to_string(*start);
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

bool owner_is_gone(const std::optional<std::string>& text) {
  if (!text) return true;
  const auto owner = parse_owner(*text);
  if (!owner) return true;
  const auto& boot = boot_id();
  if (!boot) return false;
  if (owner->boot != *boot) return true;
  const auto start = start_ticks_of(owner->pid);
  return !start || *start != owner->start;
}

}  // namespace workspace_brain
