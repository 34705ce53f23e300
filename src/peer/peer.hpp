#pragma once

// peer: the loopback peer server and the command-line client.
//
// The server (server/) listens on 127.0.0.1, publishes its address and a
// fresh bearer token in the session file, and serves one request per
// connection with its own HTTP/1.1 reader and writer (http/); the routes
// (routes/) open desk and side chats and run turns through the desktop's own
// turn road, and stream the controller's events (controller). The client
// (cli/) is the same executable started with a verb: it finds or wakes the
// desktop through the session file and drives one turn from a terminal; its
// launchers make it reachable from the user's shell.
//
// May use: host_chat_turn, workspace_windows, tavrin_host (and what those
// may use).
