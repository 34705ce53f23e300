/*
 * Walks JSON text without building it: depth and string state follow the nesting, and the phase
 * tells where the scan stands among the members of the outermost object. All state carries over
 * between calls, so a message may be cut anywhere, even inside a key or an escape. Once the
 * outermost object closes, further input changes nothing.
 */
#include "mcp/protocol/oversized_message.hpp"

#include <cstring>

namespace mcp::protocol {

std::optional<platform::Json> OversizedMessageScan::answered_id() const {
  if (!answer_) return std::nullopt;
  return id_;
}

void OversizedMessageScan::feed(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && phase_ != Phase::Done) {
    // Inside a string nobody keeps (the bulk of a large message), jump to
    // the next quote or backslash.
    if (in_string_ && !escaped_ && phase_ != Phase::InKey && !value_is_id_) {
      const char* from = bytes.data() + at;
      const std::size_t left = bytes.size() - at;
      const void* quote = std::memchr(from, '"', left);
      const std::size_t until = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - from) : left;
      // Searched only up to the quote, so the nearer of the two stops the jump; take() then
      // handles that byte.
      const void* backslash = std::memchr(from, '\\', until);
      const std::size_t stop = backslash ? static_cast<std::size_t>(static_cast<const char*>(backslash) - from) : until;
      at += stop;
      if (at == bytes.size()) return;
    }
    take(bytes[at]);
    ++at;
  }
}

void OversizedMessageScan::end_value() {
  if (value_is_id_) {
    if (!id_text_.empty()) id_text_.pop_back();  // the comma or brace that ended it
    auto parsed = platform::parse_json(id_text_);
    if (parsed && (parsed->is_number_integer() || parsed->is_string())) id_ = std::move(*parsed);
    value_is_id_ = false;
    id_text_.clear();
  }
  phase_ = Phase::ExpectKey;
}

void OversizedMessageScan::take(char c) {
  // Taken before this byte changes the depth, so the brace that closes the outermost object still
  // counts as top.
  const bool top = depth_ == 1;
  // Kept raw, quotes and escapes included, for the JSON parser to decode. In `{"id":7,"error":...`
  // the text grows to `7,` and end_value() cuts it to `7`.
  if (value_is_id_ && top && id_text_.size() < KEPT_ID_BYTES) id_text_.push_back(c);
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (phase_ == Phase::InKey) phase_ = Phase::AfterKey;
      return;
    }
    if (phase_ == Phase::InKey && !escaped_) {
      if (key_.size() < KEPT_KEY_BYTES) {
        key_.push_back(c);
      } else {
        key_too_long_ = true;
      }
    }
    return;
  }
  switch (c) {
    case ' ': case '\t': case '\r': case '\n':
      return;
    case '"':
      in_string_ = true;
      if (top && phase_ == Phase::ExpectKey) {
        phase_ = Phase::InKey;
        key_.clear();
        key_too_long_ = false;
      }
      return;
    case '{':
    case '[':
      if (phase_ == Phase::Start) {
        // Only an object is an answer; a batch or anything else is skipped.
        phase_ = c == '{' ? Phase::ExpectKey : Phase::Done;
      }
      ++depth_;
      return;
    case '}':
    case ']':
      if (top) {
        if (phase_ == Phase::InValue) end_value();
        phase_ = Phase::Done;
      }
      if (depth_ > 0) --depth_;
      return;
    case ':':
      if (top && phase_ == Phase::AfterKey) {
        phase_ = Phase::InValue;
        const bool named = !key_too_long_;
        value_is_id_ = named && key_ == "id";
        if (value_is_id_) id_text_.clear();
        // Set at the colon, before the value is read: with the id written first, the answer is
        // known before the bulk goes by.
        if (named && (key_ == "result" || key_ == "error")) answer_ = true;
      }
      return;
    case ',':
      if (top && phase_ == Phase::InValue) end_value();
      return;
    default:
      if (phase_ == Phase::Start) phase_ = Phase::Done;
      return;
  }
}

}  // namespace mcp::protocol
