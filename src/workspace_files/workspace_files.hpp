#pragma once

// workspace_files: one workspace's files. Data and cache roots (roots/), path
// resolution against a chat's bound folders with canonical containment
// (paths/), the shell path jail (shell_jail/), leading-cd handling of
// terminal commands (leading_cd/), ignore rules (ignore/), the file tree and
// its commands (tree/), the file watcher and a window's root (watcher/), the
// AI file policy (policy/), edit attribution (attribution/) and the one
// write path that the file commands and the agent share (writes/).
//
// May use: platform, app_shell.
