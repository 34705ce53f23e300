#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

inline constexpr std::string_view TOMBSTONE_IDS_REQUIRED_TEXT =
    "threadId, turnId, and toolCallId are required to tombstone a whiteboard.";
inline constexpr std::string_view TOMBSTONE_NO_MATCH_TEXT = "No whiteboard tool result matched that turn and tool call.";
inline constexpr std::string_view TOMBSTONE_THREAD_VANISHED_TEXT = "Whiteboard tombstone: thread vanished after update";

// Also readable as [threadId, turnId, toolCallId].
struct TombstoneWhiteboardArgs {
  std::string thread_id;
  std::string turn_id;
  std::string tool_call_id;
  static const platform::json_record::RecordReader<TombstoneWhiteboardArgs>& json_reader();
};

// Marks the turn's whiteboard results of the call deleted ("whiteboardDeletedAt"
// in their metadata) and returns {"thread", "feed"} as they are afterwards.
platform::Result<platform::OrderedJson> tombstone_whiteboard(
    const std::filesystem::path& database, const TombstoneWhiteboardArgs& args,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
