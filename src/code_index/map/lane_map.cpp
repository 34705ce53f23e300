/*
 * Mints a workspace map for the folder a chat thread is bound to. Preparation checks the thread
 * id, the registry, the binding and the folder in that order, each with its own failure text, so
 * minting starts only on a path that was a directory when checked.
 */
#include "code_index/map/lane_map.hpp"

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/texts.hpp"

namespace code_index::map {

namespace {

struct PreparedLaneMap {
  std::filesystem::path root;
  std::string query;
  WorkspaceMapMintOpts options;
};

// `lanes` may be null: the chat lane registry was never set up.
platform::Result<PreparedLaneMap> prepare_lane_workspace_map(const workspace_files::paths::LaneBindingLookup* lanes,
                                                             std::string_view thread_id, std::string_view query) {
  using workspace_files::paths::fill_placeholders;
  // Trimmed first, so an id of blanks alone fails as an empty one.
  const std::string id(platform::text::trim(thread_id));
  if (id.empty()) return platform::fail(std::string(LANE_MAP_NEEDS_THREAD_TEXT));
  if (lanes == nullptr) return platform::fail(std::string(LANE_HOST_MISSING_TEXT));
  const auto binding = lanes->binding(id);
  if (!binding || platform::text::is_blank(binding->main.folder)) {
    return platform::fail(fill_placeholders(LANE_MAP_NO_BIND_TEXT, {platform::text::quote_prefix(id)}));
  }
  const std::filesystem::path root(binding->main.folder);
  std::error_code error;
  // With the error code passed, a folder that is missing or cannot be examined gives false instead
  // of throwing.
  if (!std::filesystem::is_directory(root, error)) {
    return platform::fail(
        fill_placeholders(LANE_MAP_NOT_DIRECTORY_TEXT, {platform::text::quote_prefix(binding->main.folder)}));
  }
  PreparedLaneMap prepared{root, std::string(platform::text::trim(query)), {}};
  auto name = root.filename();
  // A trailing slash leaves the last component empty: "/work/app/" has no file name, so its parent
  // "/work/app" supplies "app". For "/" the name stays empty.
  if (name.empty()) name = root.parent_path().filename();
  prepared.options.folder_name = name.string();  // escaped where the map prints it
  prepared.options.empty_as_tree = true;
  return prepared;
}

}  // namespace

platform::Result<WorkspaceMapMintResult> mint_lane_workspace_map(const workspace_files::paths::LaneBindingLookup* lanes,
                                                                 std::string_view thread_id, std::string_view query) {
  const auto prepared = VV_TRY(prepare_lane_workspace_map(lanes, thread_id, query));
  return mint_workspace_map_result(prepared.root, prepared.query, "", prepared.options);
}

}  // namespace code_index::map
