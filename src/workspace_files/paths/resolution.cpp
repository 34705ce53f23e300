#include "workspace_files/paths/resolution.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/input_spelling.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

struct LexicalResult {
  std::filesystem::path resolved;
  // The folder the result must stay in: the root, or the brain data folder
  // for a portal path.
  std::filesystem::path jail;
  // For a portal path, "skills" or "memories": the one folder of the jail
  // the result must stay in.
  std::optional<std::string> portal_folder = std::nullopt;
};

bool has_parent_step(std::string_view relative) {
  for (std::string_view name : path_components(relative).names) {
    if (name == "..") return true;
  }
  return false;
}

// `consult_disk` lets a host-folder name that is an entry at the top of the
// root ("/users/x.py" beside a "users" folder) mean that entry; the
// text-only callers, which reason about shell commands, leave it clear.
platform::Result<LexicalResult> resolve_lexically(const BrainDataFolders& brain, const std::filesystem::path& root,
                                                  std::string_view written, bool consult_disk) {
  // The kernel stops reading a path at a NUL byte, so "/w/..\0x" would open
  // "/w/.." while every check here sees a harmless name.
  if (written.find('\0') != std::string_view::npos) return platform::fail(std::string(PATH_ESCAPES_TEXT));

  // On disk a path is read as every other reader of paths reads it (printed
  // names decoded, "\" a separator unless a name holds one); the text-only
  // callers take "\" as a separator in the rooted form and as written in the
  // relative one, as a shell would.
  std::string spelled(written);
  if (consult_disk) spelled = VV_TRY(input_path_on_disk(root, written));
  const std::string_view path = spelled;
  if (path.find('\0') != std::string_view::npos) return platform::fail(std::string(PATH_ESCAPES_TEXT));
  const std::string normalized =
      consult_disk ? std::string(platform::text::trim(path)) : forward_slashes(platform::text::trim(path));
  if (auto below_brain = strip_brain_portal_prefix(normalized)) {
    if (has_parent_step(*below_brain)) return platform::fail(std::string(PATH_ESCAPES_TEXT));
    auto brain_dir = brain.data_dir_for_root(root);
    if (!brain_dir) return platform::fail(brain_dir.error());
    std::string folder = below_brain->substr(0, below_brain->find('/'));
    return LexicalResult{*brain_dir / *below_brain, *brain_dir, std::move(folder)};
  }

  if (normalized.starts_with('/')) {
    std::filesystem::path lexical = normalize_lexical_path(normalized);
    if (is_same_or_below(lexical, root)) return LexicalResult{std::move(lexical), root};
    if (is_filesystem_absolute_path(normalized) && !(consult_disk && names_workspace_top_entry(root, normalized))) {
      return platform::fail(std::string(PATH_ESCAPES_TEXT));
    }
  }

  // The relative form reads the text exactly as given, untrimmed.
  auto relative = jailed_relative_path(path);
  if (!relative) return platform::fail(relative.error());
  if (relative->empty()) return LexicalResult{root, root};
  return LexicalResult{root / *relative, root};
}

// The brain data folder also holds the workspace's history database and its
// AI file policy, which the portal never shows; a link planted in "skills" or
// "memories" must not reach them. The portal folder's own name is compared
// as it stands, not followed: a "skills" that is itself a link leads nowhere,
// neither back over the brain data folder nor out of it.
platform::Result<std::filesystem::path> require_portal_containment(const LexicalResult& lexical) {
  auto brain_dir = platform::fs::canonicalize_existing_prefix(lexical.jail);
  if (!brain_dir) return platform::fail(brain_dir.error());
  auto target = platform::fs::canonicalize_existing_prefix(lexical.resolved);
  if (!target) return platform::fail(target.error());
  std::filesystem::path portal = *brain_dir / *lexical.portal_folder;
  if (!is_same_or_below(*target, portal)) return platform::fail(std::string(PATH_ESCAPES_TEXT));
  return portal;
}

// The canonical folder the result was held inside.
platform::Result<std::filesystem::path> require_canonical_containment(const LexicalResult& lexical) {
  if (lexical.portal_folder) return require_portal_containment(lexical);
  auto jail = platform::fs::canonicalize_existing_prefix(lexical.jail);
  if (!jail) return platform::fail(jail.error());
  auto contained = platform::fs::is_contained(*jail, lexical.resolved);
  if (!contained) return platform::fail(contained.error());
  if (!*contained) return platform::fail(std::string(PATH_ESCAPES_TEXT));
  return jail;
}

// The path on disk and the canonical folder it was held inside.
platform::Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_and_contain(
    const BrainDataFolders& brain, const std::filesystem::path& root, std::string_view path) {
  auto lexical = resolve_lexically(brain, root, path, true);
  if (!lexical) return platform::fail(lexical.error());
  auto jail = require_canonical_containment(*lexical);
  if (!jail) return platform::fail(jail.error());
  return std::pair{std::move(lexical->resolved), std::move(*jail)};
}

// The folder whose text matched a path says nothing about where a write
// lands: "vendor/x.c" matches the main folder even when "vendor" is attached
// read-only, and a link can lead into a read-only folder from anywhere. So
// the landing place is compared, canonically, with every bound folder, and
// the deepest one holding it decides, as the deepest text match does; on a
// tie (one folder bound twice) read-only wins.
platform::Result<void> require_writable_landing(const ChatBinding& binding, const std::filesystem::path& target) {
  auto landing = platform::fs::canonicalize_existing_prefix(target);
  if (!landing) return platform::fail(landing.error());
  std::size_t deepest = 0;
  bool found = false;
  bool writable = true;
  auto consider = [&](const BoundFolder& folder) {
    auto canonical = platform::fs::canonicalize_existing_prefix(std::filesystem::path(folder.folder));
    if (!canonical || !is_same_or_below(*landing, *canonical)) return;
    const std::size_t depth = path_components(canonical->native()).names.size();
    if (!found || depth > deepest) {
      writable = folder.is_writable;
    } else if (depth == deepest) {
      writable = writable && folder.is_writable;
    } else {
      return;
    }
    found = true;
    deepest = depth;
  };
  consider(binding.main);
  for (const BoundFolder& folder : binding.attached) consider(folder);
  if (found && !writable) return platform::fail(std::string(PATH_READ_ONLY_TEXT));
  return {};
}

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

platform::Result<std::filesystem::path> resolve_path_under_root_lexically(const BrainDataFolders& brain,
                                                                          const std::filesystem::path& root,
                                                                          std::string_view path) {
  auto lexical = resolve_lexically(brain, root, path, false);
  if (!lexical) return platform::fail(lexical.error());
  return std::move(lexical->resolved);
}

platform::Result<std::filesystem::path> resolve_path_under_root(const BrainDataFolders& brain,
                                                                const std::filesystem::path& root,
                                                                std::string_view path) {
  auto resolved = resolve_and_contain(brain, root, path);
  if (!resolved) return platform::fail(resolved.error());
  return std::move(resolved->first);
}

platform::Result<ResolvedPath> resolve_under_root(const BrainDataFolders& brain, const std::filesystem::path& root,
                                                  std::string_view path) {
  auto resolved = resolve_and_contain(brain, root, path);
  if (!resolved) return platform::fail(resolved.error());
  return ResolvedPath{root, std::move(resolved->first), std::move(resolved->second)};
}

platform::Result<ResolvedPath> resolve_path_under_bindings(const BrainDataFolders& brain,
                                                           const ChatBinding& binding,
                                                           std::string_view path, bool require_writable) {
  const BoundFolder* folder = binding.tool_folder(path);
  if (folder == nullptr) return platform::fail(std::string(PATH_ESCAPES_TEXT));
  if (require_writable && !folder->is_writable) return platform::fail(std::string(PATH_READ_ONLY_TEXT));
  const std::filesystem::path root(folder->folder);
  if (!is_existing_directory(root)) {
    return platform::fail(
        fill_placeholders(BOUND_FOLDER_NOT_DIRECTORY_TEXT, {platform::text::quote_prefix(folder->folder)}));
  }
  auto resolved = resolve_and_contain(brain, root, path);
  if (!resolved) return platform::fail(resolved.error());
  if (require_writable) {
    if (auto landing = require_writable_landing(binding, resolved->first); !landing) {
      return platform::fail(landing.error());
    }
  }
  return ResolvedPath{root, std::move(resolved->first), std::move(resolved->second)};
}

platform::Result<ResolvedPath> resolve_tool_path(const LaneBindingLookup& lanes, const BrainDataFolders& brain,
                                                 std::optional<std::string_view> thread_id,
                                                 std::optional<std::string_view> workspace_root,
                                                 std::string_view path, bool require_writable,
                                                 const OpenFolderList* remote_caller) {
  if (thread_id && !platform::text::is_blank(*thread_id)) {
    auto binding = lane_bindings(lanes, thread_id);
    if (!binding) return platform::fail(binding.error());
    return resolve_path_under_bindings(brain, *binding, path, require_writable);
  }
  auto folder = canvas_folder(workspace_root, remote_caller);
  if (!folder) return platform::fail(folder.error());
  auto resolved = resolve_and_contain(brain, *folder, path);
  if (!resolved) return platform::fail(resolved.error());
  return ResolvedPath{std::move(*folder), std::move(resolved->first), std::move(resolved->second)};
}

}  // namespace workspace_files::paths
