#pragma once

// tavrin: the orchestrator's core, free of desktop code. Today the CURRENT
// VERSIONS code (current_versions/): the deposit of file texts the model has
// been shown and must take as the files' present state, its merge, ageing
// and narrowing rules, its rendering into the seated message and into FILE
// sections, the per-file coverage, and the seating of paged file reads as
// whole files. Everything here is pure functions over JSON values; the
// desktop reads the files and owns the deposits.
// Job records: brief/ (briefs, model settings), session/, prep/, seals/, ledger/.
// wake_texts/: the orchestrator's tool catalogue, wake prompt, verification receipts and coding-send helpers.
// wake/: one wake of the orchestrator (its rounds of streamed tool calls, the
// tool batch and its decision, the live stream feed); bailout/: condensing
// runaway reasoning. run/: one whole run of a job, fresh or resumed, from
// its attach to its receipt.
//
// Job control: the coding-backend seam the desktop implements (backend/),
// the live-job registry and pause gates (supervisor/), wake events and feed
// items (events/), and the pause, cancel and abort outcomes (outcomes/).
// The work of a job: the wake's decision and a send's outcome (types/), the
// preparation after recon (prep/), and the coding sends and the coding round
// with its lookahead wake (coding/).
//
// May use: platform, llm (and what those may use). Never a desktop library.
