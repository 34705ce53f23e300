#pragma once

// chat_lanes: which chat works in which folders and which chat a window
// shows. Chat-to-folder bindings (registry/, identity/), desks and split
// views (desk/), live lanes with their stop tokens (chat_lane_host), the
// chat-lane commands and requests, their events, a window's root following
// its desk chat (window_canvas), and the application state registered at
// start-up (lane_state), which includes the chat-to-folder lookup the brain
// store uses to find a chat's history database (registry/chat_folders).
//
// May use: workspace_brain (and what it may use).
