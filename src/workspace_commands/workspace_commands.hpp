#pragma once

// workspace_commands: the front end's workspace commands. The command frame
// with its folder rules and locks (frame/), the file commands over the write
// path they share with the agent's mutations (files/; the path itself is
// workspace_files' writes/), the workspace brain
// commands (brain/), and the terminal commands of a window with the
// command-line wrapper sessions (terminal/). The block index joins when the
// code index has landed; until then the code index is reached through
// workspace_files' WorkspaceCodeIndex interface, which the code index
// implements.
//
// May use: platform, app_shell, workspace_files, workspace_brain, chat_lanes,
// terminal, code_index (and what those may use).
