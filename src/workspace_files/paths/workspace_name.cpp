/*
 * Builds a folder-safe workspace name by scanning UTF-8 characters, replacing unwanted ones and
 * trimming the ends.
 */
#include "workspace_files/paths/workspace_name.hpp"

#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace workspace_files::paths {

platform::Result<std::string> sanitize_workspace_name(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  std::string out;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const auto step = platform::text::utf8_step(trimmed, pos);
    const char c = trimmed[pos];
    const bool keep = step.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    // A multi-byte character advances by its whole length, so "é" gives one dash, not two:
    // "café/v1." becomes "caf--v1." here and "caf--v1" after the end trim.
    out += keep ? c : '-';
    pos += step.length;
  }
  const auto first = out.find_first_not_of("-._");
  if (first == std::string::npos) return platform::fail(std::string(WORKSPACE_NAME_REQUIRED_TEXT));
  return out.substr(first, out.find_last_not_of("-._") - first + 1);
}

}  // namespace workspace_files::paths
