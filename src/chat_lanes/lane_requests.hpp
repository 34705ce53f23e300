#pragma once

// The request records of the chat-lane commands. Keys are matched exactly,
// other keys are ignored, and the positional array form is accepted.

#include <optional>
#include <string>

#include "platform/json_record/json_record.hpp"

namespace chat_lanes {

struct BindChatRequest {
  std::string chat_id;
  std::string folder;
  static const platform::json_record::RecordReader<BindChatRequest>& json_reader();
};

struct AttachFolderRequest {
  std::string chat_id;
  std::string folder;
  bool is_writable = false;
  static const platform::json_record::RecordReader<AttachFolderRequest>& json_reader();
};

struct DetachFolderRequest {
  std::string chat_id;
  std::string folder;
  static const platform::json_record::RecordReader<DetachFolderRequest>& json_reader();
};

struct ChatLaneBindingRequest {
  std::string chat_id;
  static const platform::json_record::RecordReader<ChatLaneBindingRequest>& json_reader();
};

// A null or missing chat id clears the window's desk.
struct SetDeskRequest {
  std::optional<std::string> chat_id;
  static const platform::json_record::RecordReader<SetDeskRequest>& json_reader();
};

struct PromoteRequest {
  std::string chat_id;
  static const platform::json_record::RecordReader<PromoteRequest>& json_reader();
};

struct SeatSideChatRequest {
  std::string chat_id;
  static const platform::json_record::RecordReader<SeatSideChatRequest>& json_reader();
};

struct ColumnChatRequest {
  std::string chat_id;
  static const platform::json_record::RecordReader<ColumnChatRequest>& json_reader();
};

// A missing folder means the empty one (unbind); null is refused.
struct AdoptFolderRequest {
  std::string chat_id;
  std::string folder;
  static const platform::json_record::RecordReader<AdoptFolderRequest>& json_reader();
};

}  // namespace chat_lanes
