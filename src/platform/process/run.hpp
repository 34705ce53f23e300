#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/process/command.hpp"
#include "platform/process/status.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"

namespace platform::process {

// Bytes kept of each captured stream unless the caller says otherwise.
inline constexpr std::size_t DEFAULT_OUTPUT_CAP = 16 * 1024 * 1024;
// Time a stopped child has between SIGTERM and SIGKILL.
inline constexpr runtime::SteadyDuration DEFAULT_KILL_GRACE = std::chrono::milliseconds(2000);

struct RunOptions {
  runtime::SteadyDuration timeout = runtime::SteadyDuration::max();  // max: no time-out
  const runtime::CancellationToken* token = nullptr;
  std::size_t output_cap = DEFAULT_OUTPUT_CAP;  // per stream
  runtime::SteadyDuration kill_grace = DEFAULT_KILL_GRACE;
};

struct Output {
  ExitStatus status;
  std::string out;  // captured stdout (with stderr when merged)
  std::string err;  // captured stderr
  bool out_truncated = false;  // more came than output_cap; the rest was read and dropped
  bool err_truncated = false;
  bool timed_out = false;  // the time-out stopped the child
  bool cancelled = false;  // the token stopped the child
};

// Runs `command` to its end, feeding preset stdin bytes and capturing output.
// On time-out or cancel the whole process group gets SIGTERM, then SIGKILL
// after kill_grace; the result still carries what was captured. An error
// means the program could not be started or watched.
Result<Output> run(const Command& command, const RunOptions& options = {});

}  // namespace platform::process
