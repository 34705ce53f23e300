/*
 * Returns text as it stands when its characters are all on a plain list, else single-quoted.
 */
#include "platform/text/shell_quote.hpp"

#include <algorithm>

namespace platform::text {

namespace {

bool is_shell_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./-+,:@%=").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(std::string_view text) {
  // Empty text fails this test on purpose: it must become '' or the word would vanish from the
  // command.
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_plain)) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace platform::text
