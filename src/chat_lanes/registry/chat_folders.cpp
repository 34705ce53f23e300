/*
 * Asks the shared supervisor anew on each call, so a new binding shows at once.
 */
#include "chat_lanes/registry/chat_folders.hpp"

#include <utility>

namespace chat_lanes::registry {

ChatMainFolders::ChatMainFolders(std::shared_ptr<const LaneSupervisor> supervisor)
    : supervisor_(std::move(supervisor)) {}

std::optional<std::string> ChatMainFolders::main_folder(std::string_view chat_id) const {
  auto binding = supervisor_->binding(chat_id);
  if (!binding) return std::nullopt;
  // Moves from the local copy; the supervisor's table keeps its own text.
  return std::move(binding->main.folder);
}

}  // namespace chat_lanes::registry
