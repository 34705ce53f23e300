#pragma once

// Pipes, sockets and devices in a test folder, and a deadline for a call that
// could block on one: a call that hangs fails its test instead of holding the
// whole suite.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace special_files {

struct Kind {
  std::string name;
  // Creates the special file at the path; false when this system cannot.
  std::function<bool(const std::filesystem::path&)> make;
};

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A bound socket with the descriptor closed: the name stays in the folder.
inline bool make_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The null device under a new name (needs the right to make devices).
inline bool make_device(const std::filesystem::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

inline std::vector<Kind> kinds() {
  return {{"fifo", make_fifo}, {"socket", make_socket}, {"device", make_device}};
}

// Runs `call` on its own thread and waits at most `limit`. None when it did
// not return in time; the thread is then left behind (detached) so the test
// can fail instead of hanging.
template <typename T>
std::optional<T> within(std::chrono::milliseconds limit, std::function<T()> call) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(call));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

inline constexpr std::chrono::milliseconds DEADLINE{3000};

}  // namespace special_files
