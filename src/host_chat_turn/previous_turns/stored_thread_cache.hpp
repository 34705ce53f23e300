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
// Bounded: a chat keeps only its current turns, and only the chats used
// last are kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host_chat_turn/previous_turns/turn_digest.hpp"
#include "platform/runtime/taken_records.hpp"

namespace host_chat_turn::previous_turns {

inline constexpr std::size_t STORED_THREAD_CACHE_CHATS = 8;

class StoredThreadCache {
 public:
  explicit StoredThreadCache(std::size_t max_chats = STORED_THREAD_CACHE_CHATS) : chats_(max_chats) {}

  // The chat's thread as its history file holds it now; none when the file
  // or the thread is not there or cannot be read.
  std::optional<StoredThread> load(const std::filesystem::path& database, std::string_view thread_id);

 private:
  struct KeptTurn {
    std::int64_t revision = 0;
    std::shared_ptr<const TurnDigest> digest;
    // The load that last found the turn in the file.
    std::uint64_t load = 0;
  };
  struct KeptChat {
    std::string epoch;
    std::unordered_map<std::string, KeptTurn> turns;
    std::uint64_t loads = 0;
  };

  // By history file and thread; a chat is taken out while its file is read.
  platform::runtime::TakenRecords<KeptChat> chats_;
};

// The history file a chat's turns are stored in: its folder's, or the one
// for chats without a folder; none when it cannot be named.
std::optional<std::filesystem::path> stored_thread_database(const std::optional<std::string>& workspace_root);

}  // namespace host_chat_turn::previous_turns
