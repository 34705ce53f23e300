#pragma once

// house_tools: the house tools the agent calls. Today the tool wire (wire/):
// the 22-row catalogue with kinds and card labels, the parameter schemas and
// the provider "tools" array, the normalisation of a completion's tool calls,
// argument salvage of cut JSON, the same-request streak, and the live tool
// cards (paint faces, mutation flights) that the feed lane paints while calls
// stream; the receipts (receipts/); the side-call ledger tools fill
// (side_calls/); and the dispatcher (dispatch/) that runs a wake's calls in
// order and reaches each family's route through a small interface. terminal/ is
// the agent's terminal tool: the runner adapter over a window's terminal
// core, the pre-flight redirects, terminal.run with its outcomes,
// settlements, side-call questions and couriers, and the dispatcher's
// terminal route over them. mutations/ is the file mutation family: create,
// exact-text edits and anchored inserts through the shared write path, their
// outcomes, post-write checks, host toolchains, receipts and the mutation
// route with its edit approval. inspect/ keeps file bodies in the model's
// context: the shown form of a body (giant payloads folded), read and query
// receipts, seat shaping, the seating of read paths in CURRENT VERSIONS form
// (seat_paths), FILE sections in the wire, and the re-mint, ageing
// and superseding of rounds that hold them. routes/ binds the families that
// exist into the dispatcher's routes and the receipts' families for the
// program. user/ holds the user-facing tools: the question to the user (the
// window's card through the turn bus) and the snippet library's tools.
// analysis/ is the maker's workspace analysis (quorvex_analyze): the upload
// archive, the service's reply and blueprint deposit, the person's maker
// settings, and its route. One folder per further tool family
// arrives here; a family uses the dispatcher's courier builders and
// implements its route interface, never the other way round.
//
// May use: code_index, terminal, turn_bus, tavrin, mcp, snippets (and what those may use).
