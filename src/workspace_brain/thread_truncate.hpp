#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

// Also readable as [threadId, turns].
struct TruncateThreadArgs {
  std::string thread_id;
  std::vector<platform::Json> turns;  // the turns to keep, in their new order
  static const platform::json_record::RecordReader<TruncateThreadArgs>& json_reader();
};

// Also readable as [threadId, messageId, mode].
struct TruncateAfterArgs {
  std::string thread_id;
  std::string message_id;
  std::string mode;  // "rewind" or "delete", any case, blanks around allowed
  static const platform::json_record::RecordReader<TruncateAfterArgs>& json_reader();
};

// Keeps exactly the given turns, in the given order. A kept turn whose
// document carries no "modelCallTraces" keeps the traces stored for it.
platform::Result<platform::Json> truncate_thread(const std::filesystem::path& database,
                                                 const TruncateThreadArgs& args,
                                                 const platform::time::Clock& clock = platform::time::system_clock());

// Rewinds to a message (dropping it and all after it, and handing it back)
// or deletes it; {"thread", "feed", "rewoundMessage", "found"}. The read and
// the write share one write transaction, so a turn saved meanwhile is kept.
platform::Result<platform::OrderedJson> truncate_after(
    const std::filesystem::path& database, const TruncateAfterArgs& args,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
