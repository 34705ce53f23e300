/*
 * Loads a chat's turns from its history file, reading again only those whose revision moved. A
 * load takes the kept chat out of the cache, brings it up to date inside one transaction and puts
 * it back at the end. It first tries to catch up on the turns written since the last clock, and
 * lists all turns when that cannot give a sure answer. A return between the take and the put
 * leaves the chat forgotten, so a half-updated one is not kept and the next load starts from
 * nothing.
 */
#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sqlite/sqlite.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_revisions.hpp"

namespace host_chat_turn::previous_turns {

namespace {

// The zero byte keeps path and thread id apart; without it "a" with "bc" and "ab" with "c" would
// share a key.
std::string chat_key(const std::filesystem::path& database, std::string_view thread_id) {
  std::string key = database.string();
  key += '\0';
  key += thread_id;
  return key;
}

}  // namespace

std::optional<std::filesystem::path> stored_thread_database(const std::optional<std::string>& workspace_root) {
  std::optional<std::string> root;
  // A blank root counts as no root, and trimming makes " /work " and "/work" name the same file.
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
  // Checked before the take, so a missing file leaves the kept chat in the cache.
  if (!std::filesystem::exists(database, error)) return std::nullopt;
  std::string key = chat_key(database, thread_id);
  KeptChat chat = chats_.take(key);
  auto connection = workspace_brain::open(database);
  if (!connection) return std::nullopt;
  // One view of the file: the clock read here covers every turn listed.
  auto transaction = platform::sqlite::Transaction::begin(*connection, platform::sqlite::TransactionMode::Deferred);
  if (!transaction) return std::nullopt;
  // A deferred transaction begins its view at the first read, which is this one, so the epoch
  // belongs to the same state as the revisions and turns read below.
  auto epoch = workspace_brain::turn_revision_epoch(*connection);
  if (!epoch) return std::nullopt;
  // Revisions can be compared only within one epoch. An empty epoch matches nothing, not even
  // another empty one, so such a file has its turns read anew on each load.
  if (epoch->empty() || *epoch != chat.epoch) {
    chat.turns.clear();
    chat.id_hashes.clear();
    chat.clock.reset();
  }
  const auto id_hash = [](std::string_view id) { return std::hash<std::string_view>{}(id); };
  chat.epoch = *epoch;
  auto clock = workspace_brain::turn_revision_clock(*connection);
  if (!clock) return std::nullopt;

  // The outer optional is empty when the read failed, the inner one when the turn does not exist.
  // The place is left at 0 for the caller to set from its row.
  const auto read_turn = [&](const std::string& id) -> std::optional<std::optional<KeptTurn>> {
    auto stored = workspace_brain::read_stored_turn(*connection, id);
    if (!stored) return std::nullopt;
    if (!*stored) return std::optional<KeptTurn>();  // deleted since the list was read
    return std::optional<KeptTurn>(
        KeptTurn{id, (*stored)->revision, 0, std::make_shared<const TurnDigest>(digest_turn((*stored)->turn))});
  };

  // The turns written since the last load, put in place.
  const auto caught_up = [&]() -> std::optional<bool> {
    // None gives up the load, false asks for the full listing and true means the kept turns are
    // current. Returning false halfway does no harm: turns already replaced carry their new
    // revision, and the listing reuses them.
    if (!chat.clock || !*clock || chat.epoch.empty()) return false;
    auto since = workspace_brain::read_turn_revisions_since(*connection, thread_id, *chat.clock);
    if (!since) return std::nullopt;
    if (!*since) return std::nullopt;  // the chat is gone
    if ((*since)->changed.size() > STORED_THREAD_CATCH_UP_TURNS) return false;
    bool reordered = false;
    // A hash that is not in the set proves the turn is new, so the search is skipped. One that is
    // there may be a collision, so the ids are still compared.
    for (const workspace_brain::TurnRevision& row : (*since)->changed) {
      // A changed turn is nearly always the newest one or the one before.
      auto kept = chat.id_hashes.contains(id_hash(row.id))
                      ? std::find_if(chat.turns.rbegin(), chat.turns.rend(),
                                     [&](const KeptTurn& turn) { return turn.id == row.id; })
                      : chat.turns.rend();
      auto read = read_turn(row.id);
      if (!read) return std::nullopt;
      if (!*read) return false;
      (*read)->turn_index = row.turn_index;
      if (kept == chat.turns.rend()) {
        // Compared before the push, while the back is still the previous last turn. After a turn
        // at place 7, one at 8 keeps the order and one at 7 or below does not.
        reordered = reordered || (!chat.turns.empty() && chat.turns.back().turn_index >= row.turn_index);
        chat.id_hashes.insert(id_hash(row.id));
        chat.turns.push_back(std::move(**read));
      } else {
        // The old place has to be compared before the next line overwrites it.
        reordered = reordered || kept->turn_index != row.turn_index;
        *kept = std::move(**read);
      }
    }
    // A turn deleted since leaves the count short of the turns kept.
    if (static_cast<std::int64_t>(chat.turns.size()) != (*since)->turn_count) return false;
    // The count has matched by now: 40 kept turns and one new one need a count of 41, and 40 would
    // have gone to the listing.
    if (reordered) {
      std::stable_sort(chat.turns.begin(), chat.turns.end(),
                       [](const KeptTurn& a, const KeptTurn& b) { return a.turn_index < b.turn_index; });
      // Turns that share a place come in the order the file lists them.
      const auto same_place = std::adjacent_find(
          chat.turns.begin(), chat.turns.end(),
          [](const KeptTurn& a, const KeptTurn& b) { return a.turn_index == b.turn_index; });
      if (same_place != chat.turns.end()) return false;
    }
    return true;
  };

  // Every turn listed; a kept turn whose revision still holds is not read.
  const auto listed = [&]() -> bool {
    auto revisions = workspace_brain::read_turn_revisions(*connection, thread_id);
    if (!revisions || !*revisions) return false;  // the chat stays forgotten
    // Kept turns move in here by id; those the file no longer lists are dropped with this map.
    std::unordered_map<std::string, KeptTurn> before;
    before.reserve(chat.turns.size());
    for (KeptTurn& turn : chat.turns) {
      // The id is copied first because moving the turn can empty the string the key comes from.
      std::string id = turn.id;
      before.emplace(std::move(id), std::move(turn));
    }
    chat.turns.clear();
    chat.id_hashes.clear();
    chat.turns.reserve((*revisions)->size());
    for (const workspace_brain::TurnRevision& row : **revisions) {
      auto kept = before.find(row.id);
      if (kept != before.end() && kept->second.revision == row.revision && !chat.epoch.empty()) {
        // The place comes from the row even for a reused turn, since the next catch-up compares
        // against it.
        kept->second.turn_index = row.turn_index;
        chat.id_hashes.insert(id_hash(row.id));
        chat.turns.push_back(std::move(kept->second));
        before.erase(kept);
        continue;
      }
      auto read = read_turn(row.id);
      if (!read) return false;
      if (!*read) continue;
      (*read)->turn_index = row.turn_index;
      chat.id_hashes.insert(id_hash(row.id));
      chat.turns.push_back(std::move(**read));
    }
    return true;
  };

  const std::optional<bool> caught = caught_up();
  if (!caught) return std::nullopt;
  // The listing runs only when the catch-up declined; a failed catch-up has already ended the
  // load.
  if (!*caught && !listed()) return std::nullopt;
  // Stored only once the turns are complete, since the next load asks for nothing older than this
  // clock. Without an epoch it stays empty, which forces a full listing.
  chat.clock = chat.epoch.empty() ? std::nullopt : *clock;
  (void)transaction->commit();

  StoredThread thread;
  thread.turns.reserve(chat.turns.size());
  // The thread shares the digests with the cache instead of copying them, and must collect them
  // before the chat is moved away below.
  for (const KeptTurn& turn : chat.turns) thread.turns.push_back(turn.digest);
  chats_.put(std::move(key), std::move(chat));
  return thread;
}

}  // namespace host_chat_turn::previous_turns
