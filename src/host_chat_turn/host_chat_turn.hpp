#pragma once

// host_chat_turn: a chat turn on the desktop. The turn commands and
// application state (turn_commands), the minted turn request and the seams to
// the turn loop and the Designer (turn_request/), the live tool cancels
// (tool_cancel/), the house-tool seating (house_tool_seating/), the turn
// context (turn_context/), the wake's world and tools (world/), the system
// prompt (prompt/), the turn record (turn_record/), the conversation render
// (render/), topic titles (titles/), the side calls (side_calls/), the
// previous-turns seat (previous_turns/), the wire cap (wire_cap/), the
// last-wake hangs (wake_hangs/), the CURRENT VERSIONS resync (resync/ over the
// deposit operations of current_versions/) and image transcription
// (transcription/), and the turn loop itself (loop/: the entry, the wakes,
// the reply handling, the tool round and the endings).
//
// May use: turn_bus, house_tools (and what those may use).
