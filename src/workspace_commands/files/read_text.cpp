#include "workspace_commands/files/read_text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/text/name_escape.hpp"

namespace workspace_commands::files {

namespace stdfs = std::filesystem;

platform::Result<std::string> list_workspace_dir(const stdfs::path& path) {
  std::error_code error;
  stdfs::directory_iterator it(path, error);
  if (error) return platform::fail(error.message());
  std::vector<std::string> lines;
  for (const stdfs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return platform::fail(error.message());
    const auto status = it->symlink_status(error);
    if (error) return platform::fail(error.message());
    const char* kind = status.type() == stdfs::file_type::directory ? "dir: " : "file: ";
    // One name a line: a newline or an escape byte in a name is shown
    // escaped, as are bytes that are not UTF-8, and the path readers decode
    // the shown name back to the file.
    lines.push_back(kind + platform::text::escape_name(it->path().filename().string()));
  }
  if (error) return platform::fail(error.message());
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace workspace_commands::files
