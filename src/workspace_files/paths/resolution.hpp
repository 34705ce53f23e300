#pragma once

// Turns a path from outside (a model's tool call, a front-end request, a
// remote command) into a path on disk inside the folders the caller may use,
// or refuses it with a short sentence.
//
// The text rules: a path that is not filesystem-absolute (path_vocab) is
// taken inside the root, "/src/a.rs" included; a filesystem-absolute path must
// lie lexically inside the root; the relative form refuses every "..";
// "/.WorkspaceBrain/skills" and "/.WorkspaceBrain/memories" lead into the
// workspace's brain data folder. On top of the text rules every resolution is
// checked on canonical paths, so a symbolic link inside a folder cannot lead
// a read or a write outside it: the deepest existing ancestor of the result
// (a final link followed too) must lie inside the canonical folder. A portal
// path must stay inside its own "skills" or "memories" folder, never reaching
// the rest of the brain data folder.
//
// A resolution that succeeds does not promise that the file exists.

#include <filesystem>
#include <optional>
#include <string_view>

#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"
#include "platform/result.hpp"

namespace workspace_files::paths {

struct ResolvedPath {
  // The matched bound folder, or the named folder as it was passed.
  std::filesystem::path root;
  std::filesystem::path resolved;
  // The canonical folder `resolved` was held inside: the root, or for a
  // brain portal path its "skills" or "memories" folder. A write checks the
  // place it lands against it again, since links can change after the check.
  std::filesystem::path jail;
};

platform::Result<std::filesystem::path> resolve_path_under_root(const BrainDataFolders& brain,
                                                                const std::filesystem::path& root,
                                                                std::string_view path);
// The same with the folder the result was held inside, for a caller that
// opens the file: its read starts from that folder (read_inside_jail).
platform::Result<ResolvedPath> resolve_under_root(const BrainDataFolders& brain, const std::filesystem::path& root,
                                                  std::string_view path);

// The text rules alone, for callers that only reason about command text (the
// leading-cd peel) and never open the result themselves.
platform::Result<std::filesystem::path> resolve_path_under_root_lexically(const BrainDataFolders& brain,
                                                                          const std::filesystem::path& root,
                                                                          std::string_view path);

// Resolves under the bound folder that holds the path (the main folder for
// every path that is not filesystem-absolute). Writes, creations, deletions
// and both ends of a move set `require_writable`; such a resolution is also
// refused when its canonical target lies in a read-only bound folder (the
// deepest bound folder holding it decides), however the path was spelled.
platform::Result<ResolvedPath> resolve_path_under_bindings(const BrainDataFolders& brain,
                                                           const ChatBinding& binding,
                                                           std::string_view path, bool require_writable);

// The entry for agent tools and file commands: under the chat's binding when a
// thread id is given, else under the named workspace root (where
// `require_writable` plays no part). Set `remote_caller` for requests from
// the peer server or the remote gateway: a named root must then be open.
platform::Result<ResolvedPath> resolve_tool_path(const LaneBindingLookup& lanes, const BrainDataFolders& brain,
                                                 std::optional<std::string_view> thread_id,
                                                 std::optional<std::string_view> workspace_root,
                                                 std::string_view path, bool require_writable,
                                                 const OpenFolderList* remote_caller = nullptr);


}  // namespace workspace_files::paths
