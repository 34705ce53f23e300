#pragma once

// workspace_brain: the per-workspace SQLite history and nothing else. The
// opener and schema, thread and turn writers and readers, forks, rewinds and
// truncation, the conversation feed, Tavrin units, usage rows, file
// locations of a workspace's brain, and the mutation journal (journal/).
//
// May use: platform, llm, workspace_files (and what those may use).
