/*
 * Maps the turn-control records to and from JSON. Each json_reader ties JSON keys to struct
 * members and marks them required or optional. The reply goes the other way: started() fills it
 * for a new turn and to_ordered_json() writes it out key by key.
 */
#include "turn_bus/records/turn_control_records.hpp"

#include <utility>

namespace turn_bus::records {

using platform::json_record::RecordReader;

const RecordReader<HostChatTurnStopRequest>& HostChatTurnStopRequest::json_reader() {
  using R = HostChatTurnStopRequest;
  // The reader is built on the first call and lives until the program ends, so the returned
  // reference stays valid; initialising a function-local static is thread-safe. The other readers
  // here rely on the same.
  static const auto reader = RecordReader<R>("HostChatTurnStopRequest")
                                 .required("threadId", &R::thread_id)
                                 .optional("turnId", &R::turn_id);
  return reader;
}

const RecordReader<HostChatTurnCancelToolRequest>& HostChatTurnCancelToolRequest::json_reader() {
  using R = HostChatTurnCancelToolRequest;
  static const auto reader = RecordReader<R>("HostChatTurnCancelToolRequest")
                                 .required("threadId", &R::thread_id)
                                 .required("callId", &R::call_id);
  return reader;
}

const RecordReader<HostTurnReplyRequest>& HostTurnReplyRequest::json_reader() {
  using R = HostTurnReplyRequest;
  static const auto reader = RecordReader<R>("HostTurnReplyRequest")
                                 .required("requestId", &R::request_id)
                                 .required("payload", &R::payload);
  return reader;
}

const RecordReader<HostTurnReadyRequest>& HostTurnReadyRequest::json_reader() {
  using R = HostTurnReadyRequest;
  static const auto reader = RecordReader<R>("HostTurnReadyRequest")
                                 .required("ready", &R::ready)
                                 .required("workspaceRoot", &R::workspace_root);
  return reader;
}

HostChatTurnWireReply HostChatTurnWireReply::started(std::string thread_id, std::string turn_id) {
  HostChatTurnWireReply reply;
  reply.ok = true;
  reply.status = "started";
  reply.thread_id = std::move(thread_id);
  reply.turn_id = std::move(turn_id);
  // A new turn has changed nothing yet, so the receipt is an object with an empty list, not null.
  reply.turn_receipt = platform::Json{{"mutationReceipts", platform::Json::array()}};
  return reply;
}

// The order of the assignments is the order of the keys in the reply text, so moving a line
// changes the output.
platform::OrderedJson HostChatTurnWireReply::to_ordered_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["ok"] = ok;
  out["status"] = status;
  out["threadId"] = thread_id;
  if (turn_id) out["turnId"] = *turn_id;
  out["assistantText"] = assistant_text;
  if (error) out["error"] = *error;
  out["turnReceipt"] = platform::OrderedJson(turn_receipt);
  if (current_versions_content) out["currentVersionsContent"] = *current_versions_content;
  // These come last and are plain assignments: an extra key named "status" would replace the
  // status written above. Anything but an object is ignored.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) out[key] = platform::OrderedJson(value);
  }
  return out;
}

}  // namespace turn_bus::records
