/*
 * Builds a sentence from its pattern in one pass; inserted values are not searched again, so "{}"
 * inside one stays.
 */
#include "workspace_files/paths/texts.hpp"

namespace workspace_files::paths {

std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (;;) {
    const std::size_t mark = pattern.find("{}");
    // Surplus marks stay as written; surplus values are ignored.
    if (mark == std::string_view::npos || next == values.end()) break;
    out.append(pattern.substr(0, mark));
    out.append(*next++);
    pattern.remove_prefix(mark + 2);
  }
  out.append(pattern);
  return out;
}

}  // namespace workspace_files::paths
