#pragma once

// host_chat_turn: a chat turn on the desktop. Today the host's turn commands
// and application state (turn_commands) and the house-tool seating
// (house_tool_seating/); the turn's set-up, context, prompt, loop and side
// calls arrive here.
//
// May use: turn_bus, house_tools (and what those may use).
