#include "platform/process/run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/process/child.hpp"
#include "platform/process/launch.hpp"
#include "platform/process/stdin_feeder.hpp"
#include "platform/process/wait.hpp"

namespace platform::process {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// What is read after the child has ended: everything it wrote is in the pipe
// by then, but a background job it left may go on writing for ever.
constexpr std::size_t DRAIN_AFTER_EXIT_LIMIT = 4 * 1024 * 1024;

struct Capture {
  UniqueFd fd;
  std::string* text;
  bool* truncated;
};

// Reads what the pipe holds now. Returns the bytes read; closes the pipe at
// end of file or on error.
std::size_t read_available(Capture& capture, std::size_t cap, std::size_t limit) {
  char buffer[READ_CHUNK];
  std::size_t total = 0;
  while (capture.fd && total < limit) {
    const ssize_t got = ::read(capture.fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      capture.fd.reset();
      break;
    }
    total += static_cast<std::size_t>(got);
    const std::size_t room = cap > capture.text->size() ? cap - capture.text->size() : 0;
    const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
    capture.text->append(buffer, keep);
    if (keep < static_cast<std::size_t>(got)) *capture.truncated = true;
  }
  return total;
}

}  // namespace

Result<Output> run(const Command& command, const RunOptions& options) {
  auto launched = detail::launch(command, detail::Grouping::OwnGroup);
  if (!launched) return fail(launched.error());
  auto adopted = detail::adopt_launched(std::move(*launched));
  if (!adopted) return fail(adopted.error());
  Child& child = *adopted;

  Output output;
  Capture captures[2] = {{child.take_stdout(), &output.out, &output.out_truncated},
                         {child.take_stderr(), &output.err, &output.err_truncated}};
  for (auto& capture : captures) {
    if (capture.fd) {
      if (auto nonblocking = set_nonblocking(capture.fd.get()); !nonblocking) return fail(nonblocking.error());
    }
  }
  UniqueFd stdin_write = child.take_stdin();
  const std::string no_bytes;
  const std::string& stdin_bytes = command.stdin_data() ? *command.stdin_data() : no_bytes;
  std::size_t stdin_offset = 0;
  if (stdin_write) {
    if (auto nonblocking = set_nonblocking(stdin_write.get()); !nonblocking) return fail(nonblocking.error());
    if (!detail::feed_some(stdin_write.get(), stdin_bytes, stdin_offset)) stdin_write.reset();
  }

  auto cancel = detail::CancelPoke::watch(options.token);
  if (!cancel) return fail(cancel.error());
  const runtime::SteadyTime deadline = runtime::deadline_after(options.timeout);
  bool stopping = false;
  runtime::SteadyTime kill_at = runtime::SteadyTime::max();

  std::vector<pollfd> fds;
  for (;;) {
    auto status = child.try_wait();
    if (!status) return fail(status.error());
    if (*status) {
      output.status = **status;
      break;
    }
    const runtime::SteadyTime now = std::chrono::steady_clock::now();
    if (!stopping) {
      if (options.token != nullptr && options.token->is_cancelled()) {
        output.cancelled = true;
      } else if (now >= deadline) {
        output.timed_out = true;
      }
      if (output.cancelled || output.timed_out) {
        if (auto sent = child.kill_group(SIGTERM); !sent) return fail(sent.error());
        stopping = true;
        kill_at = runtime::deadline_after(options.kill_grace);
        stdin_write.reset();
      }
    }
    if (stopping && now >= kill_at) {
      if (auto sent = child.kill_group(SIGKILL); !sent) return fail(sent.error());
      auto ended = child.wait();
      if (!ended) return fail(ended.error());
      output.status = *ended;
      break;
    }

    fds.clear();
    fds.push_back({child.exit_fd(), POLLIN, 0});
    fds.push_back({stopping ? -1 : cancel->fd(), POLLIN, 0});
    fds.push_back({stdin_write.get(), POLLOUT, 0});
    for (const auto& capture : captures) fds.push_back({capture.fd.get(), POLLIN, 0});
    const int timeout = detail::poll_timeout_ms(stopping ? kill_at : deadline, child.exit_fd() < 0);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      return fail("could not watch process " + std::to_string(child.pid()) + ": " +
                  std::generic_category().message(errno));
    }

    if (fds[2].revents != 0 && !detail::feed_some(stdin_write.get(), stdin_bytes, stdin_offset)) {
      stdin_write.reset();
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[3 + i].revents != 0) read_available(captures[i], options.output_cap, READ_CHUNK * 16);
    }
  }

  for (auto& capture : captures) read_available(capture, options.output_cap, DRAIN_AFTER_EXIT_LIMIT);
  // A child stopped by us may have left background jobs behind that ignored
  // SIGTERM; the group goes with it.
  if (stopping) {
    if (auto sent = child.kill_group(SIGKILL); !sent) return fail(sent.error());
  }
  return output;
}

}  // namespace platform::process
