#pragma once

// Which process wrote the session file, in a form that survives the
// process: a pid alone may be reused after a crash, so the start time from
// /proc/PID/stat and the executable travel with it. A client compares the
// record with the live process, and asks the kernel whether that process
// holds the listener on the recorded port, before it sends the token.

#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace peer::server {

struct ProcessIdentity {
  std::int64_t pid = 0;
  // Clock ticks after boot at which the process started.
  std::uint64_t start_time = 0;
  std::string executable;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The live process `pid`; an error when it does not exist (any more).
platform::Result<ProcessIdentity> identity_of_process(std::int64_t pid);
platform::Result<ProcessIdentity> own_process_identity();

// Whether every TCP socket listening where a connection to 127.0.0.1:port
// lands is one of `pid`'s descriptors, and there is at least one.
bool process_holds_loopback_listener(std::int64_t pid, std::uint16_t port);

// Whether the recorded writer still runs as the program it was and holds
// the listener at 127.0.0.1:port: a session file of it reaches it.
bool is_live_peer(const ProcessIdentity& writer, std::uint16_t port);

}  // namespace peer::server
