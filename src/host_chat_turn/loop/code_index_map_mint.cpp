/*
 * Carries the loop's map requests to the code index and its answers back. Minting translates the
 * options, runs the index's mint and moves the result into the loop's own type, while readiness is
 * passed through unchanged. The object holds no state, so calls share nothing through it.
 */
#include "host_chat_turn/loop/code_index_map_mint.hpp"

#include "code_index/map/mint.hpp"

namespace host_chat_turn::loop {

platform::Result<WorkspaceMapMintResult> CodeIndexWorkspaceMapMint::mint_workspace_map_result(
    const std::filesystem::path& root, std::string_view user_text, std::string_view assistant_text,
    const WorkspaceMapMintOpts& opts) const {
  // A fresh start lists what changed lately; an orchestrated turn shows an
  // empty folder as a tree; an attached folder prints absolute paths.
  const code_index::map::WorkspaceMapMintOpts index_opts{.folder_name = opts.folder_display_name,
                                                         .in_context_paths = opts.in_context_paths,
                                                         .changed_paths = opts.edited_paths,
                                                         .include_recent = opts.fresh_start,
                                                         .empty_as_tree = opts.tavrin_mode,
                                                         .absolute_paths = opts.attached_folder};
  auto minted = code_index::map::mint_workspace_map(root, user_text, assistant_text, index_opts);
  // A failed mint hands on the index's own error and no partial map.
  if (!minted) return platform::fail(std::move(minted.error()));
  // The names differ between the two sides: folder_text takes folder_tree, and context_text takes
  // extended_file_tree.
  return WorkspaceMapMintResult{.file_tree = std::move(minted->workspace_file_tree),
                                .likely_relevant_paths = std::move(minted->likely_relevant_paths),
                                .folder_text = std::move(minted->folder_tree),
                                .context_text = std::move(minted->extended_file_tree),
                                .has_source_files = minted->workspace_has_source_files};
}

platform::Result<void> CodeIndexWorkspaceMapMint::make_index_ready(
    const std::filesystem::path& root, const IndexProgress& progress,
    const platform::runtime::CancellationToken& stop) const {
  // The turn's own build runs this on a pool task: the first progress call marks that build as
  // started, and an error returned here counts there only as not ready.
  return code_index::map::make_map_index_ready(root, progress, stop);
}

}  // namespace host_chat_turn::loop
