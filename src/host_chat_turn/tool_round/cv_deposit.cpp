/*
 * Moves a chat's deposit between the brain database and the turn context. Load and persist trim
 * the thread id, then find the database and touch it inside one blocking job, so that no disk
 * access happens on the calling thread. Seating works only on the context: it clears the old
 * message first, then records the deposit and splices in the text and fingerprints the reader
 * makes from it.
 */
#include "host_chat_turn/tool_round/cv_deposit.hpp"

#include <filesystem>
#include <system_error>

#include "code_index/map/splices.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/schema.hpp"
#include "workspace_brain/thread_meta.hpp"

namespace host_chat_turn::tool_round {

namespace {


// Gives a path only when the history file already exists, which is what keeps a load or store from
// creating one. It checks the disk, so call it from within a blocking job. The error_code overload
// turns a failed check into "no database" instead of an exception.
std::optional<std::filesystem::path> brain_database(std::string_view workspace_root) {
  const std::string_view root = platform::text::trim(workspace_root);
  if (root.empty()) return std::nullopt;
  auto folder = workspace_brain::workspace_block_cache_dir_for_root(std::filesystem::path(std::string(root)));
  if (!folder) return std::nullopt;
  std::filesystem::path database = *folder / workspace_brain::HISTORY_FILE_NAME;
  std::error_code error;
  if (!std::filesystem::is_regular_file(database, error)) return std::nullopt;
  return database;
}

}  // namespace

std::optional<platform::Json> load_host_cv_from_brain(std::string_view workspace_root, std::string_view thread_id) {
  const std::string root(workspace_root);
  const std::string thread(platform::text::trim(thread_id));
  if (thread.empty()) return std::nullopt;
  auto loaded = platform::runtime::run_blocking([&]() -> std::optional<platform::Json> {
    auto database = brain_database(root);
    if (!database) return std::nullopt;
    return workspace_brain::thread_current_versions_deposit(*database, thread);
  });
  // Two layers are flattened here: the outer one is empty when the job itself failed, the inner
  // one when there is no database or no deposit. The caller sees nullopt for both.
  return loaded ? *loaded : std::nullopt;
}

void persist_host_cv_to_brain(std::string_view workspace_root, std::string_view thread_id,
                              const std::optional<platform::Json>& deposit) {
  const std::string root(workspace_root);
  const std::string thread(platform::text::trim(thread_id));
  if (thread.empty()) return;
  // Silent by design: the chat lane host's copy still serves the next turn.
  (void)platform::runtime::run_blocking([&] {
    auto database = brain_database(root);
    if (!database) return;
    (void)workspace_brain::set_thread_current_versions_deposit(*database, thread, deposit);
  });
}

void apply_host_current_versions_mint(turn_context::CodingTurnContext& context,
                                      const std::optional<platform::Json>& deposit, bool skip,
                                      const current_versions::CurrentVersionsDeposits* reader) {
  // Clearing comes before the early returns, so a message from an earlier wake cannot stay seated
  // whichever way this call ends.
  turn_context::with_open_suffix(context, [](std::vector<llm::ChatMessage>& suffix) {
    std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::CurrentVersions; });
  });
  if (skip) return;
  // An empty deposit is recorded too and replaces the earlier one; with `skip` the context keeps
  // the deposit it had. Without a reader the deposit is recorded but nothing is seated.
  context.current_versions_deposit = deposit;
  if (!deposit || reader == nullptr) return;
  const std::optional<std::string> text = reader->mint_current_versions_from_deposit(*deposit);
  platform::Json fingerprints = reader->deposit_path_fingerprints(*deposit);
  std::optional<platform::Json> seated;
  // An empty object or another JSON type is passed on as no fingerprints at all.
  if (fingerprints.is_object() && !fingerprints.empty()) seated = std::move(fingerprints);
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& suffix) {
    code_index::map::splice_current_versions_content(suffix, text.value_or(std::string()), seated);
  });
}

}  // namespace host_chat_turn::tool_round
