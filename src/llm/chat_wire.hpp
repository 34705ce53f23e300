#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "llm/usage/llm_usage.hpp"

namespace llm {

using platform::Json;
using platform::OrderedJson;
using usage::LlmUsage;

// The context slot a seated message fills. Assemblers compare and replace by
// seat; the numbers are what they agree on.
enum class WorldSeat : std::uint8_t {
  PreviousTurns = 0,
  Skills = 1,
  TerminalBoard = 2,
  LiveBrowser = 3,
  WorkspaceMap = 4,
  ToolRound = 5,
  Seat6 = 6,
  Seat7 = 7,
  CurrentVersions = 8,
  PolishDirectives = 9,
  NextMove = 10,
  PreparationCrumbA = 11,
  PreparationCrumbB = 12,
  QualityGate = 13,

  // The same seats under the names the wake orders use for what they hold.
  LastWakeHang = PreviousTurns,
  BrowserLive = LiveBrowser,
  TurnToolWire = Seat7,
  ActionsTaken = NextMove,
  MiseCrumbsAtUser = PreparationCrumbA,
  MiseCrumbsAtTail = PreparationCrumbB,
};

struct ToolFunctionCall {
  std::string name;
  // As the model wrote it: usually a JSON object, but possibly empty, cut
  // short or not JSON at all.
  std::string arguments;

  OrderedJson to_json() const;
  bool operator==(const ToolFunctionCall&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type = "function";
  ToolFunctionCall function;
  std::optional<std::string> thought_signature;

  // Declared key order ("id", "type", "function", "thought_signature").
  OrderedJson to_json() const;
  // The same members as a sorted JSON value, as traces store it.
  Json to_json_value() const;
  bool operator==(const ToolCall&) const = default;
};

struct ImagePart {
  std::string url;
  bool operator==(const ImagePart&) const = default;
};

struct ChatMessage {
  std::string role;
  std::string content;
  bool cache_ephemeral = false;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> reasoning;
  std::optional<Json> reasoning_details;
  std::optional<WorldSeat> seat;
  std::optional<Json> seated_fingerprints;
  std::optional<std::vector<ImagePart>> image_parts;

  static ChatMessage user(std::string content);
  static ChatMessage bare(std::string role, std::string content);
  static ChatMessage tool_result(std::string_view tool_call_id, std::string content);
  static ChatMessage assistant_tool_calls(std::string content,
                                          std::optional<std::vector<ToolCall>> tool_calls);

  // An empty list keeps the images already there.
  ChatMessage with_image_parts(std::vector<ImagePart> parts) &&;
  ChatMessage with_seated_fingerprints(Json fingerprints) &&;

  // The stored form: "role", "content", then the optional members that are
  // set. Seat, fingerprints and images are never written.
  OrderedJson to_json() const;

  bool operator==(const ChatMessage&) const = default;
};

// The bytes of the messages' texts: contents, calls' arguments, reasoning
// and images; what keeping them costs, near enough.
std::size_t messages_text_bytes(const std::vector<ChatMessage>& messages);

// Puts `message` on `seat` at the end of `messages`, replacing what held that
// seat before; the two preparation crumbs are the seats that may repeat.
void upsert_seated_message(std::vector<ChatMessage>& messages, WorldSeat seat, ChatMessage message);

// Takes every message of `seat` out of `messages` (the repeating seats too)
// and appends `replacement` in its order, each put on `seat`; an empty
// replacement only removes.
void replace_seated_messages(std::vector<ChatMessage>& messages, WorldSeat seat, std::vector<ChatMessage> replacement);

struct AttemptStart {
  bool operator==(const AttemptStart&) const = default;
};

struct Speech {
  std::string text;
  // true: `text` is the whole visible text so far and takes the place of
  // what was shown.
  bool replace = false;
  bool operator==(const Speech&) const = default;
};

struct Reasoning {
  std::string text;
  bool operator==(const Reasoning&) const = default;
};

struct ToolCallDelta {
  std::string id;
  std::string name;
  // Only what this increment added to the call's arguments.
  std::string arguments;
  std::uint64_t index = 0;
  bool operator==(const ToolCallDelta&) const = default;
};

using ToolsStreamDelta = std::variant<AttemptStart, Speech, Reasoning, ToolCallDelta>;

struct ToolsCompletion {
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::string model;
  std::string reasoning;
  std::string finish_reason;
  std::string raw_finish_reason;
  Json raw_request_body;
  std::optional<Json> reasoning_details;
  LlmUsage usage;
  // Calls the reply numbered past its last slot: never run, so the model
  // must be told. The first few by id and name (their arguments are not
  // kept), in the order of their numbers, and how many there were in all.
  std::vector<ToolCall> unrun_tool_calls;
  std::uint64_t unrun_tool_call_count = 0;
};

}  // namespace llm
