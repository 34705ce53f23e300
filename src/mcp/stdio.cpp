#include "mcp/stdio.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "mcp/protocol/oversized_message.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "platform/process/fd.hpp"

namespace mcp::stdio {

using platform::fail;
using platform::Json;
using platform::Result;
using platform::process::UniqueFd;

namespace {

// A server that does not read its input for this long is not going to.
constexpr int SEND_LIMIT_MS = 30'000;
constexpr auto EXIT_GRACE = std::chrono::milliseconds(1500);
constexpr auto KILL_GRACE = std::chrono::milliseconds(1500);
// What the reader keeps of its line buffer between messages.
constexpr std::size_t KEPT_LINE_CAPACITY = 1024 * 1024;

class StdioTransport final : public protocol::Transport {
 public:
  StdioTransport(platform::process::Child child, UniqueFd wake, UniqueFd stderr_wake,
                 std::shared_ptr<StderrTail> stderr_tail)
      : child_(std::move(child)),
        stdout_(child_.take_stdout()),
        stderr_(child_.take_stderr()),
        wake_(std::move(wake)),
        stderr_wake_(std::move(stderr_wake)),
        stderr_tail_(std::move(stderr_tail)) {
    stderr_reader_ = std::thread([this] { stderr_loop(); });
  }

  ~StdioTransport() override { close(); }

  void start(protocol::TransportSinks sinks) override {
    sinks_ = std::move(sinks);
    reader_ = std::thread([this] { read_loop(); });
  }

  Result<void> send(const Json& message) override {
    const std::string line = platform::dump_compact(message) + "\n";
    std::lock_guard lock(write_mutex_);
    return write_line_locked(line);
  }

  // An answer to the request would come on the one output stream, where the
  // client drops it; all there is to do is pass the notice on. A short line
  // goes into a pipe whole or not at all, so one attempt never leaves half a
  // line behind and never waits: a server whose input is full is not reading
  // notices anyway.
  void abandon(const Json& id, const Json& notice) override {
    (void)id;
    const std::string line = platform::dump_compact(notice) + "\n";
    std::lock_guard lock(write_mutex_);
    if (line.size() > PIPE_BUF) {
      (void)write_line_locked(line);
      return;
    }
    const int fd = child_.stdin_fd();
    if (fd < 0 || closing_) return;
    ssize_t n = 0;
    do {
      n = platform::process::write_without_sigpipe(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
  }

  void close() override {
    std::call_once(close_once_, [this] {
      {
        std::lock_guard lock(write_mutex_);
        closing_ = true;
      }
      platform::process::poke_wake_fd(wake_.get());
      {
        std::lock_guard lock(write_mutex_);
        child_.close_stdin();
      }
      auto ended = child_.wait_for(EXIT_GRACE);
      if (!ended || !*ended) (void)child_.terminate_group(KILL_GRACE);
      if (reader_.joinable()) reader_.join();
      // The server has ended, so what it wrote is in the pipe; a child it
      // left behind holding the pipe open must not keep us here.
      platform::process::poke_wake_fd(stderr_wake_.get());
      if (stderr_reader_.joinable()) stderr_reader_.join();
    });
  }

 private:
  // Under write_mutex_.
  Result<void> write_line_locked(std::string_view line) {
    const int fd = child_.stdin_fd();
    if (fd < 0 || closing_) return fail("the server's input is closed");
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = platform::process::write_without_sigpipe(fd, line.data() + written, line.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, SEND_LIMIT_MS);
        if (ready == 0) return fail("the server did not read its input");
        if (ready < 0 && errno != EINTR) return fail(platform::fs::os_text(errno));
        if (fds[1].revents != 0) return fail("the server's input is closed");
        continue;
      }
      return fail(platform::fs::os_text(n < 0 ? errno : EPIPE));
    }
    return {};
  }

  void deliver_line(std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    auto parsed = platform::parse_json(line);
    // A screenshot's line is let go once read, before its answer is worked
    // on, and must not stay allocated for the session's life either.
    if (line.capacity() > KEPT_LINE_CAPACITY) std::string().swap(line);
    // Servers print banners and stray logging to stdout; only JSON counts.
    if (!parsed) return;
    if (sinks_.on_message) sinks_.on_message(std::move(*parsed));
  }

  // A line past the message budget is read on without being kept; the call
  // it answers fails as soon as its id is known, not when its time runs out.
  void scan_oversized(std::string_view bytes) {
    oversized_->feed(bytes);
    if (oversized_reported_) return;
    auto id = oversized_->answered_id();
    if (!id) return;
    oversized_reported_ = true;
    if (sinks_.on_answer_unread) sinks_.on_answer_unread(*id, std::string(protocol::ANSWER_TOO_LARGE_TEXT));
  }

  // Appends to the line in hand, or, once it passes the budget, scans it.
  void take_line_bytes(std::string& buffer, std::string_view bytes) {
    if (oversized_) {
      scan_oversized(bytes);
      return;
    }
    if (buffer.size() + bytes.size() <= protocol::MESSAGE_BUDGET_BYTES) {
      protocol::make_room(buffer, bytes.size());
      buffer.append(bytes);
      return;
    }
    oversized_.emplace();
    oversized_reported_ = false;
    scan_oversized(buffer);
    scan_oversized(bytes);
    std::string().swap(buffer);
  }

  void read_loop() {
    std::string buffer;
    char chunk[65536];
    std::string reason = "the server closed its output";
    for (;;) {
      pollfd fds[2] = {{stdout_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        reason = platform::fs::os_text(errno);
        break;
      }
      if (fds[1].revents != 0) {
        reason = "closed";
        break;
      }
      const ssize_t n = ::read(stdout_.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        reason = platform::fs::os_text(errno);
        break;
      }
      if (n == 0) break;
      std::string_view data(chunk, static_cast<std::size_t>(n));
      while (!data.empty()) {
        const auto newline = data.find('\n');
        if (newline == std::string_view::npos) {
          take_line_bytes(buffer, data);
          break;
        }
        take_line_bytes(buffer, data.substr(0, newline));
        if (!oversized_) deliver_line(buffer);
        buffer.clear();
        oversized_.reset();
        data.remove_prefix(newline + 1);
      }
    }
    if (sinks_.on_closed) sinks_.on_closed(reason);
  }

  // The server's standard error still reaches ours, as it always did; its
  // tail is kept as well. Stops at the end of the pipe, or once closing has
  // taken what the pipe holds.
  void stderr_loop() {
    char chunk[4096];
    bool draining = false;
    for (;;) {
      if (!draining) {
        pollfd fds[2] = {{stderr_.get(), POLLIN, 0}, {stderr_wake_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) {
          draining = true;
          (void)platform::process::set_nonblocking(stderr_.get());
        }
      }
      const ssize_t n = ::read(stderr_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      if (stderr_tail_) stderr_tail_->append(bytes);
      (void)platform::process::write_without_sigpipe(STDERR_FILENO, bytes.data(), bytes.size());
    }
  }

  platform::process::Child child_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd wake_;
  UniqueFd stderr_wake_;
  std::shared_ptr<StderrTail> stderr_tail_;
  std::thread stderr_reader_;
  protocol::TransportSinks sinks_;
  std::thread reader_;
  // The reader's own: the line it reads past, while it is too large.
  std::optional<protocol::OversizedMessageScan> oversized_;
  bool oversized_reported_ = false;
  std::mutex write_mutex_;
  bool closing_ = false;
  std::once_flag close_once_;
};

}  // namespace

Result<std::unique_ptr<protocol::Transport>> build_transport(const config::McpServerConfig& config,
                                                             std::shared_ptr<StderrTail> stderr_tail) {
  const auto* stdio = std::get_if<config::Stdio>(&config);
  if (stdio == nullptr) return fail(std::string("stdio transport requires command"));
  platform::process::Command command(stdio->command);
  command.args(stdio->args);
  for (const auto& [name, value] : stdio->env) command.env(name, value);
  command.stdin_pipe();
  command.stdout_to(platform::process::OutputMode::Capture);
  command.stderr_to(platform::process::OutputMode::Capture);
  auto wake = platform::process::make_wake_fd();
  if (!wake) return fail("spawn MCP process: " + wake.error());
  auto stderr_wake = platform::process::make_wake_fd();
  if (!stderr_wake) return fail("spawn MCP process: " + stderr_wake.error());
  auto child = platform::process::spawn(command);
  if (!child) return fail("spawn MCP process: " + child.error());
  if (child->stdin_fd() >= 0) (void)platform::process::set_nonblocking(child->stdin_fd());
  return std::unique_ptr<protocol::Transport>(
      new StdioTransport(std::move(*child), std::move(*wake), std::move(*stderr_wake), std::move(stderr_tail)));
}

}  // namespace mcp::stdio
