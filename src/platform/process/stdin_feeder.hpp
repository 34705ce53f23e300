#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/process/fd.hpp"

namespace platform::process::detail {

// Writes preset bytes into a spawned child's stdin on a thread of its own and
// then closes it, so that a child which first fills its stdout cannot
// deadlock against us. Destroying the feeder stops it and waits for it.
class StdinFeeder {
 public:
  static Result<std::unique_ptr<StdinFeeder>> start(UniqueFd stdin_write, std::string bytes);
  ~StdinFeeder();
  StdinFeeder(const StdinFeeder&) = delete;
  StdinFeeder& operator=(const StdinFeeder&) = delete;

 private:
  StdinFeeder() = default;

  UniqueFd stop_;
  std::thread thread_;
};

// Writes as much of `bytes` from `offset` as the non-blocking pipe takes now.
// Returns false once the pipe is done with: all written, or the reader gone.
bool feed_some(int fd, const std::string& bytes, std::size_t& offset);

}  // namespace platform::process::detail
