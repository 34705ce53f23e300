#include "code_index/tools/run_tool.hpp"

#include <array>
#include <system_error>

#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/text/chars.hpp"

namespace code_index::tools {

namespace {

namespace stdfs = std::filesystem;
using workspace_files::paths::fill_placeholders;

enum class Road { Query, Read };

std::optional<Road> road_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Road>, 7> NAMES = {{
      {"workspace.query", Road::Query},
      {"workspace_query", Road::Query},
      {"deduzuzu.query", Road::Query},
      {"workspace.read_files", Road::Read},
      {"workspace_read_files", Road::Read},
      {"workspace.read_file", Road::Read},
      {"deduzuzu.inspect_file", Road::Read},
  }};
  for (const auto& [known, road] : NAMES) {
    if (known == name) return road;
  }
  return std::nullopt;
}

class StoreBrainDataFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path& root) const override {
    return workspace_brain::workspace_brain_data_dir_for_root(root);
  }
};

}  // namespace

const workspace_files::paths::BrainDataFolders& brain_data_folders() {
  static const StoreBrainDataFolders FOLDERS;
  return FOLDERS;
}

platform::Result<BoundFolderIndex> folder_index_for_bound(std::string_view folder) {
  const stdfs::path root{std::string(folder)};
  std::error_code error;
  if (!stdfs::is_directory(root, error)) {
    return platform::fail(fill_placeholders(workspace_files::paths::BOUND_FOLDER_NOT_DIRECTORY_TEXT,
                                            {platform::text::quote_prefix(root.string())}));
  }
  const auto cache = VV_TRY(workspace_brain::workspace_block_cache_dir_for_root(root));
  const stdfs::path index_file = cache / std::string(store::INDEX_FILE_NAME);
  // An index file can exist without being whole: a write or a watcher event
  // re-indexes single files into whatever file is there, and a build cut
  // short leaves tables without its "index_generation" record. Searching such
  // a file would answer for the few files it holds, so it is completed first.
  VV_TRY(store::ensure_workspace_index_ready(root, index_file));
  return BoundFolderIndex{index_file, root};
}

platform::Result<ToolResult> run_tool(std::string_view name, const platform::Json& args, const RunContext& context,
                                      const workspace_files::paths::ChatBinding& binding) {
  const auto road = road_for(name);
  if (!road) return platform::fail(fill_placeholders(UNSUPPORTED_TOOL_TEXT, {name}));
  if (*road == Road::Query) return run_deduzuzu_query(args, binding);
  return run_deduzuzu_inspect_file(args, context, binding);
}

}  // namespace code_index::tools
