#pragma once

// The workspace map of a wake: before every wake that follows a change of
// the model's world, the previous map leaves the open part of the wire and
// a fresh one is minted for the chat's main folder and each attached folder,
// ranked by the conversation so far, then spliced back as one message.
//
// The map itself belongs to the code index, which installs a
// WorkspaceMapMint in the application's state. Without one a wake simply
// has no map: the old one is still cleared, nothing else happens.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::loop {

struct WorkspaceMapMintOpts {
  std::string folder_display_name;
  std::vector<std::string> in_context_paths;
  std::vector<std::string> edited_paths;
  bool fresh_start = false;
  bool tavrin_mode = false;
  bool attached_folder = false;
};

struct WorkspaceMapMintResult {
  std::string file_tree;
  std::vector<std::string> likely_relevant_paths;
  std::string folder_text;
  std::string context_text;
  bool has_source_files = false;
};

class WorkspaceMapMint {
 public:
  virtual ~WorkspaceMapMint() = default;
  // Runs on the blocking pool; reads the code index and the file system.
  virtual platform::Result<WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path& root, std::string_view user_text, std::string_view assistant_text,
      const WorkspaceMapMintOpts& opts) const = 0;
  // Called with (files done, total) while a build runs: 0 first, then after
  // every file.
  using IndexProgress = std::function<void(std::size_t current, std::size_t total)>;
  // Builds the index the map reads when it is not current, so the turn can
  // show that build and stop it instead of the map building it unseen; once
  // `stop` is cancelled the build ends at its next file. Runs on the blocking
  // pool. A map without an index of its own has nothing to build.
  virtual platform::Result<void> make_index_ready(const std::filesystem::path& root, const IndexProgress& progress,
                                                  const platform::runtime::CancellationToken& stop) const {
    (void)root, (void)progress, (void)stop;
    return {};
  }
};

struct WorkspaceMapInput {
  std::string_view chat_id;
  std::string_view user_text;
  std::vector<std::string> in_context_paths;
  std::vector<std::string> edited_paths;
  std::optional<std::string> workspace_root;
  bool tavrin_mode = false;
};

// The map texts the side calls read; cleared on every call.
struct WorkspaceMapTexts {
  std::string context_text;
  std::string folders_text;
  bool has_source_files = false;
};

void apply_host_workspace_map(const app_shell::AppHandle& app, const WorkspaceMapInput& input,
                              turn_context::CodingTurnContext& context, WorkspaceMapTexts& texts);

}  // namespace host_chat_turn::loop
