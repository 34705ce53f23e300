#pragma once

#include <chrono>
#include <thread>

#include "platform/runtime/cancellation_token.hpp"

namespace support {

// Cancels a call's token if the call outlives `limit`, so that a call with
// no limit of its own fails its test instead of hanging the suite.
class CancelWatchdog {
 public:
  CancelWatchdog(platform::runtime::CancellationToken call, std::chrono::milliseconds limit)
      : thread_([this, call, limit] {
          if (!done_.wait_for(limit)) call.cancel();
        }) {}
  ~CancelWatchdog() {
    done_.cancel();
    thread_.join();
  }
  CancelWatchdog(const CancelWatchdog&) = delete;
  CancelWatchdog& operator=(const CancelWatchdog&) = delete;

 private:
  platform::runtime::CancellationToken done_;
  std::thread thread_;
};

}  // namespace support
