#pragma once

// Snapshots a session into its terminal packet: the boundary record and the
// receipt rendered from it. Each cell is locked, copied and released before
// the next, so the snapshot never waits on one lock while holding another.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/session/session.hpp"

namespace terminal::core {

platform::Result<boundary::TerminalBoundary> terminal_boundary(std::string_view session_id,
                                                               const session::NativeTerminalSession& session);

platform::Result<std::string> terminal_packet_json(std::string_view session_id,
                                                   const session::NativeTerminalSession& session);

}  // namespace terminal::core
