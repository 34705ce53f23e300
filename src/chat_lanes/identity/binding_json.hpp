#pragma once

// The JSON forms of a chat's folder binding. Replies and the bindings file
// keep the declared key order; a binding is only ever read back from the
// bindings file, where every field is required.

#include "lib_sections/chat_binding.hpp"
#include "platform/json.hpp"
#include "platform/json_record.hpp"

namespace chat_lanes::identity {

// {"folder", "isWritable"}
platform::OrderedJson to_ordered_json(const BoundFolder& folder);
// {"chatId", "main", "attached"}; "attached" is always written.
platform::OrderedJson to_ordered_json(const ChatBinding& binding);

bool operator==(const BoundFolder& a, const BoundFolder& b);
bool operator==(const ChatBinding& a, const ChatBinding& b);

}  // namespace chat_lanes::identity

namespace platform::json_record {

// Objects with exactly these keys (others ignored), or [folder, isWritable].
template <>
struct ValueReader<chat_lanes::identity::BoundFolder> {
  static Result<chat_lanes::identity::BoundFolder> read(const Node& node, const Context& context);
};

// Objects with "chatId", "main" and "attached", or [chatId, main, attached].
template <>
struct ValueReader<chat_lanes::identity::ChatBinding> {
  static Result<chat_lanes::identity::ChatBinding> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
