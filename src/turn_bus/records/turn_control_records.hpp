#pragma once

// The small records with which the chat window drives a running turn, and
// the reply of a started turn.

#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace turn_bus::records {

struct HostChatTurnStopRequest {
  std::string thread_id;
  std::optional<std::string> turn_id;

  static const platform::json_record::RecordReader<HostChatTurnStopRequest>& json_reader();
};

struct HostChatTurnCancelToolRequest {
  std::string thread_id;
  std::string call_id;

  static const platform::json_record::RecordReader<HostChatTurnCancelToolRequest>& json_reader();
};

struct HostTurnReplyRequest {
  std::string request_id;
  platform::Json payload;  // null is a valid answer

  static const platform::json_record::RecordReader<HostTurnReplyRequest>& json_reader();
};

struct HostTurnReadyRequest {
  bool ready = false;
  std::string workspace_root;

  static const platform::json_record::RecordReader<HostTurnReadyRequest>& json_reader();
};

// What the start command answers. Keys marked optional are left out when
// unset, never written as null; "turnReceipt" is always written.
struct HostChatTurnWireReply {
  bool ok = false;
  std::string status;
  std::string thread_id;
  std::optional<std::string> turn_id;
  std::string assistant_text;
  std::optional<std::string> error;
  platform::Json turn_receipt;  // null when none
  std::optional<std::string> current_versions_content;
  // Further top-level fields of a start that did not run a normal turn (the
  // Designer's job id); each key follows the fixed ones. Null when none.
  platform::Json extra;

  // The reply of a turn that has just been started.
  static HostChatTurnWireReply started(std::string thread_id, std::string turn_id);

  // Keys in their declared order, for the IPC reply text.
  platform::OrderedJson to_ordered_json() const;
};

}  // namespace turn_bus::records
