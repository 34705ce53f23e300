#pragma once

// The frames on the broker connection. Every frame is one WebSocket text
// frame holding one compact JSON object whose keys are in byte order at
// every depth; what the desktop sends carries "v": 1 and "createdAt".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway::protocol {

inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr std::string_view BROKER_ENVELOPE_NAME = "BrokerEnvelope";

// The outcome of one remote command: "done", "error", or "pong" for ping.
struct DispatchResult {
  std::string type;
  std::string text;
  platform::Json extra;  // null when the command gives none

  bool operator==(const DispatchResult&) const = default;
};

DispatchResult ok(std::string type, std::string text);
DispatchResult error(std::string text);
DispatchResult done(std::string text);
DispatchResult done(std::string text, platform::Json extra);

// The result as a response's payload text: {"extra", "text", "type"},
// compact, keys ascending.
std::string payload_text(const DispatchResult& result);

// What the hello needs of the configuration.
struct HelloFields {
  std::string tunnel_id;
  std::string device_name;
  std::string device_secret;
  std::optional<std::string> broker_secret;
  std::string platform;
};

// Null members dropped from objects at every depth; arrays keep every
// element. In this header for its test of that rule; the hello is built with
// it in this file.
platform::Json strip_undefined(const platform::Json& value);

// The value with every member that holds a credential removed at every
// depth: API keys ("apiKey", "openRouterApiKey", "byokKey", ...), secrets,
// passwords, authorization headers and tokens. Presence and events pass
// through it, so a key that reached a turn record never reaches the broker.
platform::Json strip_secret_members(const platform::Json& value);

// The hello, already stripped of null members.
platform::Json build_hello(const HelloFields& config, std::uint32_t pid);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

// The frame text: the object (a non-object counts as empty) with "v" and
// "createdAt" added unless present, compact, keys ascending. Taken by value:
// a frame built for the call moves in whole instead of being copied.
std::string wrap_envelope(platform::Json value, std::int64_t created_at = now_ms());

// The text of the frame {"type": "response", "tunnelId", "clientId",
// "messageId", "payload"} with "v" and "createdAt", as wrap_envelope writes
// it (compact, keys ascending); `payload` is the payload's compact text.
// Every answer to a command takes this path, so the text is written out
// directly rather than built as a tree and dumped.
std::string response_text(std::string_view tunnel_id, const std::optional<std::string>& client_id,
                          std::string_view message_id, std::string_view payload, std::int64_t created_at = now_ms());

// An incoming frame. Keys are matched exactly (snake_case); others ignored.
struct BrokerEnvelope {
  std::string type;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> client_id;
  std::optional<std::string> message_id;
  std::optional<platform::Json> payload;  // null counts as absent
};

// The reader's error text on a frame that is not one envelope.
platform::Result<BrokerEnvelope> read_envelope(std::string_view text);

// One relayed remote command.
struct BrokerCommand {
  std::string message_id;
  std::string command_type;
  std::optional<std::string> client_id;
  platform::Json payload;
};

// A command for type "command"; nothing for every other type.
std::optional<BrokerCommand> into_command(BrokerEnvelope envelope);

// The heartbeat period a "hello_ack" asks for: a non-negative integer
// "heartbeatIntervalMs" n gives max(n, floor); anything else none.
std::optional<std::int64_t> ack_heartbeat_ms(const BrokerEnvelope& envelope, std::int64_t floor_ms);

// The text an "error" envelope ends the connection with.
std::string error_envelope_text(const BrokerEnvelope& envelope);

}  // namespace gateway::protocol
