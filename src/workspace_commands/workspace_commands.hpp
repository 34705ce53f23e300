#pragma once

// workspace_commands: the front end's workspace commands. The command frame
// with its folder rules and locks (frame/), the file commands and the one
// write path that the agent's mutations share (files/), and the workspace
// brain commands (brain/). The terminal commands and the block index join
// when the terminal core and the code index have landed; until then the
// code index is reached through workspace_files' WorkspaceCodeIndex
// interface, which the code index implements.
//
// May use: platform, app_shell, workspace_files, workspace_brain, chat_lanes,
// terminal, code_index (and what those may use).
