#pragma once

// terminal: the native terminal core. Runs shell commands for the agent, the
// chat window, verification checks and remote callers as sessions on a
// pseudo-terminal or on pipes, one core per workspace window; watches each
// session on its own thread and reports its boundaries; classifies commands
// into intents; finds compiler markers and app addresses in their output; and
// renders terminal packets and receipts.
//
// Owns: intent/ (intents, package scripts), markers/ (compiler markers),
// shaping/ (ANSI removal, URLs, tails, ignored-path lines), receipt/,
// boundary/ (the boundary record, packet JSON and the events' payload),
// config/ (every duration and size), session/ (spawning, environment, login
// PATH, readers), watcher/ (boundaries, statuses), core/ (the per-window core
// and its operations), windows/ (a window's core in the application registry).
//
// May use: platform (processes, UTF-8, PCRE2, runtime), app_shell (the window
// registry and managed state), workspace_files (leading cd, output cap, path
// resolution, ignore rules), workspace_brain (its data folder), chat_lanes.

#include "terminal/boundary/boundary.hpp"
#include "terminal/boundary/payload.hpp"
#include "terminal/config/config.hpp"
#include "terminal/core/core.hpp"
#include "terminal/core/packet.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/markers/markers.hpp"
#include "terminal/receipt/receipt.hpp"
#include "terminal/session/login_path.hpp"
#include "terminal/session/session.hpp"
#include "terminal/shaping/shaping.hpp"
#include "terminal/watcher/watcher.hpp"
