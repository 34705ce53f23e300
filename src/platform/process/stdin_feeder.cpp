#include "platform/process/stdin_feeder.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/runtime/spawn.hpp"

namespace platform::process::detail {

namespace {

constexpr std::size_t WRITE_CHUNK = 64 * 1024;

}  // namespace

bool feed_some(int fd, const std::string& bytes, std::size_t& offset) {
  while (offset < bytes.size()) {
    const std::size_t size = std::min(WRITE_CHUNK, bytes.size() - offset);
    const ssize_t written = write_without_sigpipe(fd, bytes.data() + offset, size);
    if (written > 0) {
      offset += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the child closed its stdin: what it did not read is dropped
  }
  return false;
}

Result<std::unique_ptr<StdinFeeder>> StdinFeeder::start(UniqueFd stdin_write, std::string bytes) {
  std::unique_ptr<StdinFeeder> feeder(new StdinFeeder());
  auto stop = make_wake_fd();
  if (!stop) return fail(stop.error());
  if (auto nonblocking = set_nonblocking(stdin_write.get()); !nonblocking) return fail(nonblocking.error());
  feeder->stop_ = std::move(*stop);
  try {
    feeder->thread_ = std::thread([fd = std::move(stdin_write), bytes = std::move(bytes), stop = feeder->stop_.get()] {
      runtime::set_current_thread_name("process-stdin");
      std::size_t offset = 0;
      while (feed_some(fd.get(), bytes, offset)) {
        pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
      }
    });
  } catch (const std::system_error& error) {
    return fail(std::string("could not start the stdin writer: ") + error.what());
  }
  return feeder;
}

StdinFeeder::~StdinFeeder() {
  poke_wake_fd(stop_.get());
  if (thread_.joinable()) thread_.join();
}

}  // namespace platform::process::detail
