#pragma once

// Runs a piece of work in a forked child and reports how far its resident
// memory rose above where it started, and how long it took: the figure a
// bound on an outside amount has to hold, measured without the rest of the
// suite's memory in the way. The child's peak is reset at its start, so
// what the parent had already touched is not counted.
//
// The child has only the thread that forked: a lock another thread held at
// that moment stays held there. So the work starts what it needs (its
// servers too) itself, and a test forks before it starts threads of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace support {

struct PeakRun {
  bool finished = false;           // the child reported before the limit
  std::size_t growth_bytes = 0;    // peak resident size minus the size at the start
  std::chrono::milliseconds took{0};
  std::string report;              // what the work returned (a short text to check)
};

namespace peak_detail {

// "VmRSS:  1234 kB" and its kin, in bytes; 0 when absent.
inline std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) != 0) continue;
    return std::stoull(line.substr(length + 1)) * 1024;
  }
  return 0;
}

inline void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace peak_detail

// `work` returns a short text for the parent to check. A child that does not
// report within `limit` is killed and the run is not finished.
inline PeakRun measure_in_child(const std::function<std::string()>& work,
                                std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(pipe_fds[0]);
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    const std::size_t start = peak_detail::status_bytes("VmRSS:");
    const auto began = std::chrono::steady_clock::now();
    std::string report;
    try {
      report = work();
    } catch (...) {
      report = "threw";
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    const std::size_t peak = peak_detail::status_bytes("VmHWM:");
    const std::size_t growth = peak > start ? peak - start : 0;
    peak_detail::write_all(pipe_fds[1],
                           std::to_string(growth) + " " + std::to_string(took.count()) + " " + report);
    ::close(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool closed = false;
  while (!closed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!closed) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  PeakRun run;
  const auto first = text.find(' ');
  const auto second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
  if (!closed || second == std::string::npos) return run;
  run.finished = true;
  run.growth_bytes = std::stoull(text.substr(0, first));
  run.took = std::chrono::milliseconds(std::stoll(text.substr(first + 1, second - first - 1)));
  run.report = text.substr(second + 1);
  return run;
}

inline constexpr std::size_t MIB = 1024 * 1024;

// Under the address sanitizer freed memory waits in quarantine and every
// allocation carries shadow and red zones, so peaks say nothing about a
// bound: the figures are still printed, the memory checks skipped.
#if defined(VV_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool MEMORY_FIGURES_HOLD = false;
#else
inline constexpr bool MEMORY_FIGURES_HOLD = true;
#endif

}  // namespace support
