#pragma once

// Reads on through a message too large to keep, holding only what tells
// whose answer it was: the "id" member at the top level of the object, and
// whether a "result" or "error" member went by there too (a request or a
// notice from the server has neither). Servers write "id" before the result
// or after it, so both orders are told as soon as they can be.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace mcp::protocol {

class OversizedMessageScan {
 public:
  // The next bytes of the message, in order; bytes after its end are ignored.
  void feed(std::string_view bytes);
  // The id of the request the message answers, once both the id and a
  // "result" or "error" member have gone by; nullopt before, and for a
  // message that is not an answer.
  std::optional<platform::Json> answered_id() const;

 private:
  enum class Phase { Start, ExpectKey, InKey, AfterKey, InValue, Done };
  void take(char c);
  void end_value();

  static constexpr std::size_t KEPT_KEY_BYTES = 8;
  static constexpr std::size_t KEPT_ID_BYTES = 256;

  Phase phase_ = Phase::Start;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string key_;
  bool key_too_long_ = false;
  bool value_is_id_ = false;
  std::string id_text_;
  std::optional<platform::Json> id_;
  bool answer_ = false;
};

}  // namespace mcp::protocol
