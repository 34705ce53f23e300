#pragma once

// gateway: remote control of this desktop through a relay broker.
//
// While the user has remote control switched on, one worker keeps a
// WebSocket to the broker (broker/): it says hello, keeps the link alive,
// answers the remote client's commands (commands/) and forwards presence and
// host-turn events. The controller (state/) holds the configuration, the link
// status and the per-window model settings the front end pushed; the frames
// on the wire are in protocol/.
//
// What a remote command may touch is narrower than what the desktop can:
// files and terminals only inside folders open in a window (canonically, so
// links cannot lead out), remote shell commands through the agent's shell
// jail, and no key or session credential ever leaves in a frame, a log line
// or an event. The broker is reached over wss, or over plain ws only on this
// machine.
//
// May use: host_chat_turn, tavrin_host (and what those may use).
