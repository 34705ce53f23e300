#pragma once

// A session file outlives a desktop that was killed or crashed, and another
// program may listen on its port by then: it would receive the token, the
// prompt and the folder, and its answer would be printed as the desktop's.
// So before anything is sent, the file's writer must still run, be the
// program it recorded, and hold the listener at the file's address.

#include <cstdint>
#include <optional>
#include <string_view>

#include "peer/cli/client.hpp"

namespace peer::cli {

// The port of "http://127.0.0.1:{port}", the only address a desktop writes.
// In this header also for tests that write a session file for an address.
std::optional<std::uint16_t> loopback_port_of(std::string_view base_url);

// The session file when it belongs to the desktop that runs now; a stale
// one counts as none.
std::optional<PeerSession> read_live_peer_session();

}  // namespace peer::cli
