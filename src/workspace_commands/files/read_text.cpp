#include "workspace_commands/files/read_text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/fs/fs.hpp"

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
    lines.push_back(kind + platform::fs::path_to_text_lossy(it->path().filename()));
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
