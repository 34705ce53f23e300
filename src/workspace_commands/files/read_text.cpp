#include "workspace_commands/files/read_text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "workspace_commands/files/file_texts.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/utf8.hpp"

namespace workspace_commands::files {

namespace stdfs = std::filesystem;

platform::Result<std::string> read_workspace_text(const stdfs::path& path) {
  std::error_code error;
  if (stdfs::is_regular_file(path, error)) {
    const auto size = stdfs::file_size(path, error);
    if (!error && size > MAX_READ_BYTES) {
      return platform::fail(workspace_files::paths::fill_placeholders(
          FILE_TOO_LARGE_TEXT, {std::to_string(size), std::to_string(MAX_READ_BYTES)}));
    }
  }
  auto bytes = platform::fs::read_file(path);
  if (!bytes) return platform::fail(bytes.error());
  if (bytes->size() > MAX_READ_BYTES) {
    return platform::fail(workspace_files::paths::fill_placeholders(
        FILE_TOO_LARGE_TEXT, {std::to_string(bytes->size()), std::to_string(MAX_READ_BYTES)}));
  }
  if (!platform::text::is_valid_utf8(*bytes)) return platform::fail(std::string(NOT_UTF8_TEXT));
  return bytes;
}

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
