/*
 * Makes random ids with libuuid and recognises the thread ones; maker and checker share
 * THREAD_PREFIX and have to agree on the digit count.
 */
#include "platform/ids/ids.hpp"

#include <uuid/uuid.h>

#include <algorithm>

namespace platform::ids {
namespace {

constexpr std::string_view THREAD_PREFIX = "thread-";
constexpr std::string_view WORKSPACE_PREFIX = "workspace-";
constexpr std::size_t ID_HEX_DIGITS = 32;

std::string uuid_hex() {
  std::string text = new_uuid_v4();
  // Dropping the four hyphens from 36 characters leaves the 32 that ID_HEX_DIGITS demands.
  std::erase(text, '-');
  return text;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::string new_thread_id() { return std::string(THREAD_PREFIX) + uuid_hex(); }

std::string new_workspace_label() { return std::string(WORKSPACE_PREFIX) + uuid_hex(); }

bool is_thread_id(std::string_view text) {
  if (!text.starts_with(THREAD_PREFIX)) return false;
  text.remove_prefix(THREAD_PREFIX.size());
  // The version digit is not looked at.
  return text.size() == ID_HEX_DIGITS && std::ranges::all_of(text, is_lower_hex);
}

}  // namespace platform::ids
