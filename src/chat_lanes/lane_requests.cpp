/*
 * Maps the JSON keys of the chat-lane commands to struct members. Each json_reader describes one
 * record as a table of key names and member pointers, from which RecordReader fills the struct.
 * The table is a function-local static: it is built on the first call, once even if two threads
 * arrive together, and the returned reference stays good until static objects are destroyed at
 * exit. Only the shape is described here; a chat id or folder that is present but blank is a
 * matter for the code that uses the record.
 */
#include "chat_lanes/lane_requests.hpp"

namespace chat_lanes {

using platform::json_record::RecordReader;

const RecordReader<BindChatRequest>& BindChatRequest::json_reader() {
  static const auto reader = RecordReader<BindChatRequest>("BindChatRequest")
                                 .required("chatId", &BindChatRequest::chat_id)
                                 .required("folder", &BindChatRequest::folder);
  return reader;
}

const RecordReader<AttachFolderRequest>& AttachFolderRequest::json_reader() {
  // isWritable has to be sent: the member's false default is no fallback for a missing key.
  static const auto reader = RecordReader<AttachFolderRequest>("AttachFolderRequest")
                                 .required("chatId", &AttachFolderRequest::chat_id)
                                 .required("folder", &AttachFolderRequest::folder)
                                 .required("isWritable", &AttachFolderRequest::is_writable);
  return reader;
}

const RecordReader<DetachFolderRequest>& DetachFolderRequest::json_reader() {
  static const auto reader = RecordReader<DetachFolderRequest>("DetachFolderRequest")
                                 .required("chatId", &DetachFolderRequest::chat_id)
                                 .required("folder", &DetachFolderRequest::folder);
  return reader;
}

const RecordReader<ChatLaneBindingRequest>& ChatLaneBindingRequest::json_reader() {
  static const auto reader =
      RecordReader<ChatLaneBindingRequest>("ChatLaneBindingRequest").required("chatId", &ChatLaneBindingRequest::chat_id);
  return reader;
}

const RecordReader<SetDeskRequest>& SetDeskRequest::json_reader() {
  // The member is itself a std::optional, so an absent chat id stays distinct from an empty one.
  static const auto reader = RecordReader<SetDeskRequest>("SetDeskRequest").optional("chatId", &SetDeskRequest::chat_id);
  return reader;
}

const RecordReader<PromoteRequest>& PromoteRequest::json_reader() {
  static const auto reader = RecordReader<PromoteRequest>("PromoteRequest").required("chatId", &PromoteRequest::chat_id);
  return reader;
}

const RecordReader<SeatSideChatRequest>& SeatSideChatRequest::json_reader() {
  static const auto reader =
      RecordReader<SeatSideChatRequest>("SeatSideChatRequest").required("chatId", &SeatSideChatRequest::chat_id);
  return reader;
}

const RecordReader<ColumnChatRequest>& ColumnChatRequest::json_reader() {
  static const auto reader =
      RecordReader<ColumnChatRequest>("ColumnChatRequest").required("chatId", &ColumnChatRequest::chat_id);
  return reader;
}

const RecordReader<AdoptFolderRequest>& AdoptFolderRequest::json_reader() {
  // The folder member is a plain string, so a key left out leaves its default-constructed empty
  // text in place.
  static const auto reader = RecordReader<AdoptFolderRequest>("AdoptFolderRequest")
                                 .required("chatId", &AdoptFolderRequest::chat_id)
                                 .optional("folder", &AdoptFolderRequest::folder);
  return reader;
}

}  // namespace chat_lanes
