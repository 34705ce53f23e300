/*
 * Converts a chat lane's identity between its in-memory form, its text key and its JSON forms.
 * Building a key and splitting one share the same prefix, and both JSON writers share one kind
 * text with the reader, so changing either constant changes both directions together. The reader
 * settles the kind before it looks at the chat id, in the object form and in the array form alike.
 */
#include "chat_lanes/identity/lane_id.hpp"

#include <array>

namespace chat_lanes::identity {

std::string LaneId::lane_key() const {
  std::string key(CHAT_LANE_KEY_PREFIX);
  key += chat_id;
  return key;
}

// The prefix is cut once and the rest is kept unchanged: "chat:a1" gives "a1" and "chat:chat:b"
// gives "chat:b". A bare "chat:" gives nothing, so the key of a lane with an empty id does not
// read back.
std::optional<LaneId> lane_from_key(std::string_view key) {
  if (!key.starts_with(CHAT_LANE_KEY_PREFIX) || key.size() == CHAT_LANE_KEY_PREFIX.size()) {
    return std::nullopt;
  }
  return LaneId::chat(key.substr(CHAT_LANE_KEY_PREFIX.size()));
}

platform::Json to_json(const LaneId& lane) {
  platform::Json out = platform::Json::object();
  out["chatId"] = lane.chat_id;
  out["kind"] = CHAT_KIND;
  return out;
}

platform::OrderedJson to_ordered_json(const LaneId& lane) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["kind"] = CHAT_KIND;
  out["chatId"] = lane.chat_id;
  return out;
}

}  // namespace chat_lanes::identity

namespace platform::json_record {

namespace {

constexpr std::string_view LANE_ID_NAME = "LaneId";

// Returns a lane whose chat id is still empty; the caller has to fill it in.
Result<chat_lanes::identity::LaneId> read_kind(const Node& kind, const Context& context) {
  auto text = ValueReader<std::string>::read(kind, context);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text != chat_lanes::identity::CHAT_KIND) {
    static const std::array<std::string, 1> kinds{std::string(chat_lanes::identity::CHAT_KIND)};
    return fail(context.at(texts::unknown_variant(*text, kinds), kind.end));
  }
  return chat_lanes::identity::LaneId{};
}

}  // namespace

Result<chat_lanes::identity::LaneId> ValueReader<chat_lanes::identity::LaneId>::read(
    const Node& node, const Context& context) {
  if (node.kind == Node::Kind::object) {
    const Member* kind = nullptr;
    const Member* chat_id = nullptr;
    // Finding the kind takes a pass of its own, so {"chatId": 1, "kind": "x"} is refused for its
    // kind and not for its chat id, whatever the key order.
    for (const Member& member : node.members) {
      if (member.key == "kind") {
        if (kind != nullptr) return fail(context.at(texts::duplicate_field("kind"), member.key_end));
        kind = &member;
      }
    }
    if (kind == nullptr) return fail(context.at(texts::missing_field("kind"), node.end));
    auto lane = read_kind(kind->value, context);
    if (!lane) return lane;
    for (const Member& member : node.members) {
      if (member.key != "chatId") continue;
      if (chat_id != nullptr) return fail(context.at(texts::duplicate_field("chatId"), member.key_end));
      chat_id = &member;
    }
    if (chat_id == nullptr) return fail(context.at(texts::missing_field("chatId"), node.end));
    auto text = ValueReader<std::string>::read(chat_id->value, context);
    if (!text) return std::unexpected(std::move(text.error()));
    lane->chat_id = std::move(*text);
    return lane;
  }
  if (node.kind == Node::Kind::array) {
    if (node.items.empty()) {
      return fail(context.at(texts::invalid_length(0, "tuple variant"), node.end));
    }
    auto lane = read_kind(node.items[0], context);
    if (!lane) return lane;
    if (node.items.size() != 2) {
      // The kind is left out of the reported length: ["chat"] reports 0 and ["chat", "a", "b"]
      // reports 2.
      return fail(context.at(texts::invalid_length(node.items.size() - 1, "1 element in sequence"), node.end));
    }
    auto text = ValueReader<std::string>::read(node.items[1], context);
    if (!text) return std::unexpected(std::move(text.error()));
    lane->chat_id = std::move(*text);
    return lane;
  }
  return fail(context.invalid_type(node, texts::expected_struct(LANE_ID_NAME)));
}

}  // namespace platform::json_record
