#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

inline constexpr std::string_view SIDE_CHAT_TITLE = "Side chat";
inline constexpr std::string_view THREAD_VANISHED_AFTER_INSERT_TEXT = "create_thread: thread vanished after insert";
// Followed by the turn's former id and the read's error.
inline constexpr std::string_view FORK_TRACES_UNREADABLE_TEXT =
    "create_thread: the chat was not forked because the model-call traces of one of its turns could not be read";

// Also readable as [folder, title, forkFromThreadId].
struct CreateThreadArgs {
  std::string folder;  // the caller picks the database from it
  std::optional<std::string> title;
  std::optional<std::string> fork_from_thread_id;  // the caller loads it and passes the document
  static const platform::json_record::RecordReader<CreateThreadArgs>& json_reader();
};

// "turn-" + 32 lowercase hex digits of a fresh v4 UUID.
std::string new_turn_id();

// Stores a new empty thread, or a fork of `fork_source` (a thread document)
// under fresh thread and turn ids carrying each turn's model-call traces, and
// returns the document as stored. All of it is committed or none: traces
// that cannot be read fail the fork.
platform::Result<platform::Json> create_thread(const std::filesystem::path& database, const CreateThreadArgs& args,
                                               const std::optional<platform::Json>& fork_source,
                                               const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
