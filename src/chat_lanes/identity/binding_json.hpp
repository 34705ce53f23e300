#pragma once

// The JSON forms of a chat's folder binding. Replies and the bindings file
// keep the declared key order; a binding is only ever read back from the
// bindings file, where every field is required.

#include "workspace_files/paths/chat_binding.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace chat_lanes::identity {

// {"folder", "isWritable"}
platform::OrderedJson to_ordered_json(const workspace_files::paths::BoundFolder& folder);
// {"chatId", "main", "attached"}; "attached" is always written.
platform::OrderedJson to_ordered_json(const workspace_files::paths::ChatBinding& binding);

}  // namespace chat_lanes::identity

namespace platform::json_record {

// Objects with exactly these keys (others ignored), or [folder, isWritable].
template <>
struct ValueReader<workspace_files::paths::BoundFolder> {
  static Result<workspace_files::paths::BoundFolder> read(const Node& node, const Context& context);
};

// Objects with "chatId", "main" and "attached", or [chatId, main, attached].
template <>
struct ValueReader<workspace_files::paths::ChatBinding> {
  static Result<workspace_files::paths::ChatBinding> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
