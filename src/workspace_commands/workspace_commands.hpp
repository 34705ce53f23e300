#pragma once

// workspace_commands: the front end's workspace commands. The command frame
// with its folder rules and locks (frame/), the file commands over the write
// path they share with the agent's mutations (files/; the path itself is
// workspace_files' writes/), the workspace brain
// commands (brain/), and the terminal commands of a window with the
// command-line wrapper sessions (terminal/), and the block index commands
// over the code index's full build and stored records (index/). Per-path
// index updates after a write, delete or move go through workspace_files'
// WorkspaceCodeIndex interface, which the code index implements.
//
// May use: platform, app_shell, workspace_files, workspace_brain, chat_lanes,
// terminal, code_index (and what those may use).
