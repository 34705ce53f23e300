#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_revisions.hpp"

namespace host_chat_turn::previous_turns {

namespace {

std::string chat_key(const std::filesystem::path& database, std::string_view thread_id) {
  std::string key = database.string();
  key += '\0';
  key += thread_id;
  return key;
}

}  // namespace

std::optional<std::filesystem::path> stored_thread_database(const std::optional<std::string>& workspace_root) {
  std::optional<std::string> root;
  if (workspace_root && !platform::text::is_blank(*workspace_root)) {
    root = std::string(platform::text::trim(*workspace_root));
  }
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root);
  if (!database) return std::nullopt;
  return *database;
}

std::optional<StoredThread> StoredThreadCache::load(const std::filesystem::path& database,
                                                    std::string_view thread_id) {
  std::error_code error;
  if (!std::filesystem::exists(database, error)) return std::nullopt;
  std::string key = chat_key(database, thread_id);
  KeptChat chat = chats_.take(key);
  auto connection = workspace_brain::open(database);
  if (!connection) return std::nullopt;
  auto epoch = workspace_brain::turn_revision_epoch(*connection);
  if (!epoch) return std::nullopt;
  if (epoch->empty() || *epoch != chat.epoch) chat.turns.clear();
  chat.epoch = *epoch;
  auto revisions = workspace_brain::read_turn_revisions(*connection, thread_id);
  if (!revisions || !*revisions) return std::nullopt;  // the chat stays forgotten

  StoredThread thread;
  std::unordered_map<std::string, KeptTurn> current;
  current.reserve((*revisions)->size());
  for (const workspace_brain::TurnRevision& row : **revisions) {
    auto kept = chat.turns.find(row.id);
    if (kept != chat.turns.end() && kept->second.revision == row.revision && !chat.epoch.empty()) {
      thread.turns.push_back(kept->second.digest);
      current.emplace(row.id, std::move(kept->second));
      continue;
    }
    auto stored = workspace_brain::read_stored_turn(*connection, row.id);
    if (!stored) return std::nullopt;
    if (!*stored) continue;  // deleted since the list was read
    auto digest = std::make_shared<const TurnDigest>(digest_turn((*stored)->turn));
    thread.turns.push_back(digest);
    current.emplace(row.id, KeptTurn{(*stored)->revision, std::move(digest)});
  }
  chat.turns = std::move(current);
  chats_.put(std::move(key), std::move(chat));
  return thread;
}

}  // namespace host_chat_turn::previous_turns
