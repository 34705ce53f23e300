#pragma once

// The one way a file gets written into a workspace, for the user's editor
// and for the agent alike: the text before, the line counts, who wrote it,
// the tree generation, the code index and, for the agent, the change event.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/services.hpp"
#include "workspace_files/watcher/code_index.hpp"
#include "workspace_files/writes/diff_stats.hpp"
#include "workspace_files/writes/kept_originals.hpp"

namespace workspace_files::writes {

struct WriteFileResult {
  DiffStats diff_stats;
  // "" when nothing was there or it was not UTF-8 text.
  std::string before_content;
  bool existed = false;
  std::size_t bytes_written = 0;
  // What was there was not text: the copy kept for Undo.
  std::optional<KeptOriginal> kept_before;
};

// {diffStats, beforeContent, existed, bytesWritten}, then, when what was
// there was not text, beforeKept (the kept copy's id) and beforeBytes.
platform::OrderedJson to_json(const WriteFileResult& result);

struct WriteServices {
  // None: the index is left to the watcher.
  const watcher::WorkspaceCodeIndex* code_index = nullptr;
  // None: no change event (no application yet, or a caller without one).
  const app_shell::AppHandle* events = nullptr;
};

// Writes `content` to the place the resolver approved (`place.resolved`,
// inside `place.jail`; `path` as the caller sent it) atomically: a reader, or
// a crash, sees the old file or the new one, and an existing file keeps its
// permission bits. A final symbolic link is written through to the file it
// names. The place is resolved once more when the write starts and every
// folder on the way is opened without following links, so a link swapped in
// after the check cannot send the write, or its temporary file, anywhere
// else: such a write is refused with the path-escapes text. Once the file is
// written the write counts as done: an index failure is logged as
// "[workspace_blocks] ..." and the result and event still go out.
//
// `unchanged_since`, when given, holds the bytes the writer read before it
// worked out `content`: a file that no longer holds exactly those bytes (or
// is gone) is refused with CHANGED_SINCE_READ_TEXT and left as it is, so an
// edit never overwrites a change made in between. From that comparison to the
// rename the file is locked against every other write through here, in this
// process and in others, so of two writers that read the same bytes only one
// gets through.
//
// With a code index (which names the workspace's cache folder), a file that
// is there and is not text is first copied aside for Undo (kept_originals),
// and the write is refused, nothing changed, when that copy cannot be made;
// `restore_id` then writes such a kept copy back in place of `content`. A
// file that is there but cannot be read is never replaced.
platform::Result<WriteFileResult> write_workspace_file_at(
    const WriteServices& services, const paths::ResolvedPath& place, std::string_view path,
    std::string_view content, const std::optional<std::string>& source,
    const std::optional<std::string_view>& unchanged_since = std::nullopt,
    const std::optional<std::string>& restore_id = std::nullopt);

// What the agent's write resolves and checks against.
struct AgentWriteServices {
  const paths::LaneBindingLookup& lanes;
  const paths::BrainDataFolders& brain;
  WriteServices write;
};

// The agent's write: resolved through the chat's binding for writing, then
// held to the user's AI file policy, then written as above. With an
// application handle, every window open on the matched folder first keeps
// the file's content for its diff review (as remember_original_content).
platform::Result<WriteFileResult> write_workspace_file_for_thread(
    const AgentWriteServices& services, std::optional<std::string_view> thread_id, std::string_view path,
    std::string_view content, const std::optional<std::string>& source,
    const std::optional<std::string_view>& unchanged_since = std::nullopt);

// Keeps the file's text as it was before its first change (or, when it holds
// no text, its size), under "/" and its path below the window's root byte
// for byte, however `path` spelled it; an earlier record is never replaced,
// and a file that cannot be read is not recorded. The caller holds the
// registry lock.
void remember_original_content(app_shell::WindowWorkspaceState& entry, std::string_view path,
                               const std::filesystem::path& target, const std::filesystem::path& jail);

// A file that is not text as the review records it: its size, and which file
// it is and when it last changed (from its status).
app_shell::BinaryBefore identify_binary(const struct stat& st, std::uintmax_t size);

// Names, for a file remember_original_content found was not text, the copy
// the write kept of it, so the review can tell when it holds it again.
void note_kept_original(app_shell::WindowWorkspaceState& entry, std::string_view path,
                        const std::filesystem::path& target, const KeptOriginal& kept);

// Undo wrote the kept copy `kept_id` back: the file holds again what it held
// before its first change, so the review has nothing to tell of it (and
// needs no copy that may be swept away to know so).
void forget_restored_original(app_shell::WindowWorkspaceState& entry, std::string_view path,
                              const std::filesystem::path& target, std::string_view kept_id);

}  // namespace workspace_files::writes
