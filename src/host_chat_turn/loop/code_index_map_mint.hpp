#pragma once

// The workspace map a wake carries, minted by the code index: the loop's
// per-folder options and results map one to one onto the index's own.

#include "host_chat_turn/loop/workspace_map.hpp"

namespace host_chat_turn::loop {

class CodeIndexWorkspaceMapMint final : public WorkspaceMapMint {
 public:
  platform::Result<WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path& root, std::string_view user_text, std::string_view assistant_text,
      const WorkspaceMapMintOpts& opts) const override;
  platform::Result<void> make_index_ready(const std::filesystem::path& root, const IndexProgress& progress,
                                          const platform::runtime::CancellationToken& stop) const override;
};

}  // namespace host_chat_turn::loop
