#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace chat_lanes::identity {

// The identity of one lane. There is a single kind today, the chat lane; the
// kind still travels in every JSON form so that the front end can tell lanes
// apart once there are more.
struct LaneId {
  std::string chat_id;

  // Taken as passed: no trimming, an empty id gives a lane with an empty id.
  static LaneId chat(std::string_view chat_id) { return LaneId{std::string(chat_id)}; }

  // "chat:" followed by the chat id exactly as passed; the key of a
  // generating lane in the live-lane table.
  std::string lane_key() const;

  friend bool operator==(const LaneId&, const LaneId&) = default;
};

inline constexpr std::string_view CHAT_LANE_KEY_PREFIX = "chat:";
inline constexpr std::string_view CHAT_KIND = "chat";

// The lane a key names: "chat:" with at least one character after it.
std::optional<LaneId> lane_from_key(std::string_view key);

// {"chatId", "kind"} in byte order, as inside event payloads.
platform::Json to_json(const LaneId& lane);
// {"kind", "chatId"}, as command replies write it.
platform::OrderedJson to_ordered_json(const LaneId& lane);

}  // namespace chat_lanes::identity

namespace platform::json_record {

// An object read by its "kind" tag (other keys ignored), or the array
// ["chat", chatId]. Refusals name the missing field, the wrong type or the
// unknown kind together with the one accepted kind.
template <>
struct ValueReader<chat_lanes::identity::LaneId> {
  static Result<chat_lanes::identity::LaneId> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record

namespace chat_lanes::identity {

inline platform::Result<LaneId> read_lane_id(const platform::Json& value) {
  return platform::json_record::read_as<LaneId>(value);
}

}  // namespace chat_lanes::identity
