#pragma once

// chat_lanes: which chat works in which folders and which chat a window
// shows. Chat-to-folder bindings (registry/, identity/), desks and split
// views (desk/), live lanes with their stop tokens (chat_lane_host), the
// chat-lane commands and requests, their events, and a window's root
// following its desk chat (window_canvas).
//
// May use: workspace_brain (and what it may use).
