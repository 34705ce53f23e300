/*
 * Reads a file beneath a jail folder and rewords only one kind of failure, the escape refusal.
 */
#include "workspace_files/paths/jailed_read.hpp"

#include "platform/fs/beneath.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_files::paths {

platform::Result<std::string> read_inside_jail(const std::filesystem::path& jail, const std::filesystem::path& path) {
  auto bytes = platform::fs::read_file_inside(jail, path);
  if (!bytes) return platform::fail(escape_as_workspace_text(std::move(bytes.error())));
  return bytes;
}

std::string escape_as_workspace_text(std::string error) {
  // Other errors pass through unchanged, so an ordinary read failure keeps its own text.
  if (platform::fs::is_escape_refusal(error)) return std::string(PATH_ESCAPES_TEXT);
  return error;
}

}  // namespace workspace_files::paths
