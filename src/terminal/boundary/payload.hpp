#pragma once

// The payload of the window events "virelo://terminal-boundary" and
// "virelo://terminal-completion", the one form every sender uses (the
// window's execute command, the agent's terminal runner, the build checks):
// {"sessionId", "receipt", "boundary", "packet"}, with the packet as the text
// the core wrote.
//
// The packet already carries the session's whole retained output; the
// "boundary" copy beside it keeps only the output's tail, so an event never
// carries a large output twice.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace terminal::boundary {

// Characters of output the "boundary" copy keeps: what a person or a model
// is ever shown of a command's output at once.
inline constexpr std::size_t EVENT_RECENT_OUTPUT_CHARS = 12000;

struct TerminalBoundaryPayload {
  std::string session_id;
  std::string receipt;
  platform::OrderedJson boundary;
  std::string packet;
};

// "sessionId", "receipt", "boundary", "packet".
platform::OrderedJson to_json(const TerminalBoundaryPayload& payload);

// Never fails: a packet that is not a JSON object gives "" and null beside
// the text. A "boundary" object's "recentOutput" is cut to its last
// EVENT_RECENT_OUTPUT_CHARS characters.
TerminalBoundaryPayload terminal_boundary_payload(std::string_view session_id, std::string_view packet);

}  // namespace terminal::boundary
