#pragma once

// code_index: the per-workspace code index. One SQLite file per workspace
// ("workspace-blocks.sqlite" beside the brain's history) holds a row per
// source file, the token tables of a BM25 search and the import specifiers of
// every file; everything in it can be rebuilt from disk, so a file of another
// shape is deleted and built again, never migrated.
//
//   store/    the database: schema and shape check, indexing one file, the
//             full build and readiness, re-index and removal of single paths,
//             stored records, input paths and inspect units
//   concern/  the tokenizer, import-specifier scanners and token tables (also
//             read by the workspace tools), BM25 with path identity hints, the
//             import graph
//   ranking/  the likely-relevant shortlist, ranked files and query matches,
//             the largest code files and which paths count as code files
//   tools/    the live lane's workspace tools (workspace.query and
//             workspace.read_files) behind run_tool, their run context and
//             result records
//   inspect/  one file read as an inspect response: path resolution inside
//             the root, misses, the size and lockfile rules, the row lookups
//             and the refresh of a stale row
//   map/      the workspace map: its mint, its text, the seat splices of the
//             turn's context messages and the lane map of a chat
//   commands/ the front end's ranking, run-tool and lane-map commands, and
//             the index the file watcher drives
//
// May use: platform, app_shell, workspace_files, workspace_brain (and llm,
// which the brain brings, though nothing here needs it).
