/*
 * Drops each "\r" directly before a "\n" in one pass, so "\r\r\n" becomes "\r\n".
 */
#include "platform/text/line_breaks.hpp"

namespace platform::text {

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace platform::text
