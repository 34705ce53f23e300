#pragma once

// Each message of a chat's last request in the form the provider receives
// it, kept between requests. A long chat's request carries every earlier
// turn's messages again, unchanged; mapping them (tool markup stripped,
// reasoning fields, the generic strip-down) and writing them out again on
// every request made the host's time before each request grow with the chat.
// A message is reused only when it equals the one its form was made from,
// for the same model and request shape, so an edited, removed or reordered
// message is simply mapped again.
//
// Bounded: a chat keeps only the messages of its last request, and only the
// chats used last are kept, with WIRE_MESSAGE_CACHE_BYTES at most between
// them (a chat whose tool answered with screenshots keeps tens of MB): a
// chat past it on its own keeps nothing, and its next request maps its
// messages again.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/runtime/taken_records.hpp"

namespace host_chat_turn::loop {

inline constexpr std::size_t WIRE_MESSAGE_CACHE_CHATS = 8;
inline constexpr std::size_t WIRE_MESSAGE_CACHE_BYTES = 32 * 1024 * 1024;

// A message written this long or longer keeps no written form: it is
// written again for each request. Such a message is nearly always a tool's
// image (an MCP screenshot, tens of MB of base64), where writing it again
// costs little beside the request's send, and keeping it written would
// hold it once more for as long as the chat stays in the cache.
inline constexpr std::size_t WIRE_TEXT_KEPT_UNDER_BYTES = 1024 * 1024;

// One message as the request's "messages" array holds it, and as written
// (empty when it is written for each request instead).
struct WireMessage {
  platform::Json json;
  std::string text;
};

// A request's messages in order.
using WireForms = std::vector<std::shared_ptr<const WireMessage>>;

class WireMessageCache {
 public:
  explicit WireMessageCache(std::size_t max_chats = WIRE_MESSAGE_CACHE_CHATS,
                            std::size_t max_bytes = WIRE_MESSAGE_CACHE_BYTES)
      : chats_(max_chats, max_bytes) {}

  // The wire form of each of `messages`, in order, for `model` and the
  // request shape (OpenRouter's or the generic one). The list is kept as
  // the next request's reference, not copied: that request is mostly a copy
  // of it made moments before, so comparing the two reads memory still warm.
  // The forms are handed on from the last request's list when nothing else
  // holds it, rather than shared again one by one: that would touch every
  // form's count, thousands of scattered writes on a long chat.
  std::shared_ptr<const WireForms> forms(std::string_view chat_id, std::string_view model, bool openrouter_shape,
                                         const std::shared_ptr<const std::vector<llm::ChatMessage>>& messages);

 private:
  struct KeptChat {
    std::string model;
    bool openrouter_shape = false;
    // The last request's messages, and the form of each.
    std::shared_ptr<const std::vector<llm::ChatMessage>> sources;
    std::shared_ptr<WireForms> forms;
  };

  // By chat; a chat is taken out while its messages are mapped.
  platform::runtime::TakenRecords<KeptChat> chats_;
};

}  // namespace host_chat_turn::loop
