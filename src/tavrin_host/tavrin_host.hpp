#pragma once

// tavrin_host: the desktop side of orchestrator jobs. The in-memory job
// registry with its wake lists, disk baselines and task handles (registry/),
// what the windows see of it: job views, snapshots, wake and finish events
// (views/), the front end's job commands: start, resume, snapshot, wake
// ledger, seal query and the coding-window handshake (commands/), and the
// task body of one whole job that runs the orchestrator's session with the
// desktop's coding backend and settles the job (runner/). The desktop coding
// backend over chat windows (backend/), the coding seats (seats/), the
// orchestrator's workspace tools, inspect seating, skills, disk pulse and
// prep-tool filters live in their own folders beside these.
//
// May use: host_chat_turn, tavrin (and what those may use).
