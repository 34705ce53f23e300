#pragma once

// The turns of the chats this process has run turns in, kept between turns
// as digests so that a long chat's next turn reads and renders only the
// turns that changed since its last one. Each turn is kept under the
// revision its history file gives it; the file's triggers move a revision on
// every write to what the turn is read from, by any connection, so edits,
// truncation, a fork's copy, deletion and another program's writes all show
// up as a changed or missing revision and the turn is read again (or
// dropped). The clock's epoch guards against a history file replaced under
// the same path.
//
// A load lists only the turns written since the last one (by the file's
// turn clock) and counts the rest, so a long chat's next turn does not walk
// every turn it kept; a count that does not add up (a turn deleted) lists
// them all again.
//
// Bounded: a chat keeps only its current turns, and only the chats used
// last are kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host_chat_turn/previous_turns/turn_digest.hpp"
#include "platform/runtime/taken_records.hpp"

namespace host_chat_turn::previous_turns {

inline constexpr std::size_t STORED_THREAD_CACHE_CHATS = 8;
// At most this many turns written since a chat's last load are caught up
// one by one; more (a chat stored again whole) are listed as on a first load.
inline constexpr std::size_t STORED_THREAD_CATCH_UP_TURNS = 32;

class StoredThreadCache {
 public:
  explicit StoredThreadCache(std::size_t max_chats = STORED_THREAD_CACHE_CHATS) : chats_(max_chats) {}

  // The chat's thread as its history file holds it now; none when the file
  // or the thread is not there or cannot be read.
  std::optional<StoredThread> load(const std::filesystem::path& database, std::string_view thread_id);

 private:
  struct KeptTurn {
    std::string id;
    std::int64_t revision = 0;
    std::int64_t turn_index = 0;
    std::shared_ptr<const TurnDigest> digest;
  };
  struct KeptChat {
    std::string epoch;
    // The file's turn clock when the turns were read; none when they must
    // all be listed again.
    std::optional<std::int64_t> clock;
    // In the thread's order.
    std::vector<KeptTurn> turns;
    // The hash of each kept turn's id: the turn a chat's next load finds
    // written since is most often a new one, and telling so without
    // comparing it with every kept id keeps a long chat's load short.
    std::unordered_multiset<std::size_t> id_hashes;
  };

  // By history file and thread; a chat is taken out while its file is read.
  platform::runtime::TakenRecords<KeptChat> chats_;
};

// The history file a chat's turns are stored in: its folder's, or the one
// for chats without a folder; none when it cannot be named.
std::optional<std::filesystem::path> stored_thread_database(const std::optional<std::string>& workspace_root);

}  // namespace host_chat_turn::previous_turns
