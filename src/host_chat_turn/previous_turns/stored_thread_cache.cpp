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

  // Kept turns are checked where they are: a long chat's next turn finds
  // nearly all of them unchanged, and building a new map of every turn on
  // each load made the wait before each request grow with the chat.
  StoredThread thread;
  thread.turns.reserve((*revisions)->size());
  const std::uint64_t load = ++chat.loads;
  for (const workspace_brain::TurnRevision& row : **revisions) {
    auto [kept, added] = chat.turns.try_emplace(row.id);
    if (!added && kept->second.revision == row.revision && !chat.epoch.empty()) {
      kept->second.load = load;
      thread.turns.push_back(kept->second.digest);
      continue;
    }
    auto stored = workspace_brain::read_stored_turn(*connection, row.id);
    if (!stored) return std::nullopt;
    if (!*stored) {  // deleted since the list was read
      chat.turns.erase(kept);
      continue;
    }
    auto digest = std::make_shared<const TurnDigest>(digest_turn((*stored)->turn));
    thread.turns.push_back(digest);
    kept->second = KeptTurn{(*stored)->revision, std::move(digest), load};
  }
  // Turns the file no longer lists are let go.
  std::erase_if(chat.turns, [load](const auto& entry) { return entry.second.load != load; });
  chats_.put(std::move(key), std::move(chat));
  return thread;
}

}  // namespace host_chat_turn::previous_turns
