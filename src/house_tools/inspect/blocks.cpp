/*
 * Trims each candidate before keying it; a member that yields no key lets the search go on to the
 * next name instead of ending it.
 */
#include "house_tools/inspect/blocks.hpp"

#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

std::string block_source_path(const platform::Json& block) {
  for (std::string_view member : {"path", "sourceFile", "source_file"}) {
    auto value = platform::get_string(block, member);
    if (!value) continue;
    std::string key = workspace_files::paths::tip_path_key(platform::text::trim(*value));
    if (!key.empty()) return key;
  }
  return {};
}

}  // namespace house_tools::inspect
