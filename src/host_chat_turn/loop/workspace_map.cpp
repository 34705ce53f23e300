/*
 * Replaces the workspace map in a chat's messages. The map in the open suffix is dropped first,
 * then the main folder and after it each attached folder are minted, and their file trees are
 * joined into one message spliced back into the suffix. The texts are cleared at the start and
 * filled before the splice, so the side calls get them even when a map in the sealed messages
 * keeps the new one out. If the main folder fails the texts stay empty, while a failing attached
 * folder is just skipped.
 */
#include "host_chat_turn/loop/workspace_map.hpp"

#include <algorithm>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/map/splices.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::text::is_blank;
using platform::text::trim;

namespace {

bool is_directory(const std::string& path) {
  // The overload with an error code gives false for a missing or unreadable path instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::optional<WorkspaceMapMintResult> mint_folder_map(const WorkspaceMapMint& mint, const std::string& folder,
                                                      const std::string& user_text, const std::string& assistant_text,
                                                      WorkspaceMapMintOpts opts) {
  // The options are this function's own copy, so one folder's name does not carry over to the
  // next; for /work/app the name is "app".
  opts.folder_display_name = std::filesystem::path(folder).filename().string();
  auto outcome = platform::runtime::run_blocking([&mint, folder, user_text, assistant_text, opts] {
    return mint.mint_workspace_map_result(folder, user_text, assistant_text, opts);
  });
  // The outer result tells whether the pool ran the work, the inner one whether the mint
  // succeeded; a failure of either counts as no map.
  if (!outcome || !*outcome) return std::nullopt;
  return std::move(**outcome);
}

}  // namespace

void apply_host_workspace_map(const app_shell::AppHandle& app, const WorkspaceMapInput& input,
                              turn_context::CodingTurnContext& context, WorkspaceMapTexts& texts) {
  // This comes before the early returns, so a chat that has lost its folder also loses its old
  // map.
  turn_context::with_open_suffix(context, [](std::vector<llm::ChatMessage>& suffix) {
    std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::WorkspaceMap; });
  });
  texts = WorkspaceMapTexts{};

  if (!input.workspace_root || is_blank(*input.workspace_root)) return;
  const std::string root(trim(*input.workspace_root));
  if (!is_directory(root)) return;
  auto mint = app.get<WorkspaceMapMint>();
  if (!mint) return;

  auto [user_text, assistant_text] = code_index::map::conversation_prose_from_messages(context.messages);
  // Each text has its own fallback: a conversation without user prose still uses the assistant
  // prose it has, and the other way round.
  if (user_text.empty()) user_text = std::string(input.user_text);
  if (assistant_text.empty()) assistant_text = context.prior_assistant_reply;

  WorkspaceMapMintOpts opts;
  opts.in_context_paths = input.in_context_paths;
  opts.edited_paths = input.edited_paths;
  opts.fresh_start = !input.tavrin_mode && input.edited_paths.empty();
  opts.tavrin_mode = input.tavrin_mode;

  auto main = mint_folder_map(*mint, root, user_text, assistant_text, opts);
  if (!main) return;
  std::vector<std::string> sections{main->file_tree};
  std::string map_context = main->context_text;
  std::string map_folders = main->folder_text;
  bool has_source = main->has_source_files;

  // The folders are copied out here, so the minting below does not depend on the binding staying
  // alive.
  std::vector<std::pair<std::string, bool>> attached;
  if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) {
    if (auto binding = lanes->supervisor()->binding(input.chat_id)) {
      for (const auto& folder : binding->attached) attached.emplace_back(folder.folder, folder.is_writable);
    }
  }
  // Set after the main folder is minted, so that only the attached folders' mints see it.
  opts.attached_folder = true;
  for (const auto& [folder, writable] : attached) {
    if (!is_directory(folder)) continue;
    auto result = mint_folder_map(*mint, folder, user_text, assistant_text, opts);
    if (!result) continue;
    // For a folder that is not writable this gives "ATTACHED FOLDER: /work/lib (read-only)". The
    // heading goes before the tree and the folder text, but not before the context text.
    const std::string heading = "ATTACHED FOLDER: " + folder + " (" + (writable ? "read+write" : "read-only") + ")\n\n";
    sections.push_back(heading + result->file_tree);
    if (!is_blank(result->context_text)) {
      if (!is_blank(map_context)) map_context += "\n\n";
      map_context += result->context_text;
    }
    if (!is_blank(result->folder_text)) {
      if (!is_blank(map_folders)) map_folders += "\n\n";
      map_folders += heading + result->folder_text;
    }
    has_source = has_source || result->has_source_files;
  }
  texts.context_text = std::move(map_context);
  texts.folders_text = std::move(map_folders);
  texts.has_source_files = has_source;

  std::string joined;
  for (const auto& section : sections) {
    if (!joined.empty()) joined += "\n\n";
    joined += section;
  }
  // The minimum keeps the scan inside the messages when sealed_len is larger than their number. A
  // map found among the sealed messages stays where it is, and adding another would give the model
  // two.
  const std::size_t sealed = std::min<std::size_t>(context.sealed_len, context.messages.size());
  for (std::size_t i = 0; i < sealed; ++i) {
    if (context.messages[i].seat == llm::WorldSeat::WorkspaceMap) return;
  }
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& suffix) {
    code_index::map::splice_workspace_map_message(suffix, joined);
  });
}

}  // namespace host_chat_turn::loop
