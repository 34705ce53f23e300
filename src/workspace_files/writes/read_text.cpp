#include "workspace_files/writes/read_text.hpp"

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/write_texts.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;

platform::Result<std::string> read_workspace_text(const stdfs::path& path) {
  std::error_code error;
  if (stdfs::is_regular_file(path, error)) {
    const auto size = stdfs::file_size(path, error);
    if (!error && size > MAX_READ_BYTES) {
      return platform::fail(
          paths::fill_placeholders(FILE_TOO_LARGE_TEXT, {std::to_string(size), std::to_string(MAX_READ_BYTES)}));
    }
  }
  auto bytes = platform::fs::read_file(path);
  if (!bytes) return platform::fail(bytes.error());
  if (bytes->size() > MAX_READ_BYTES) {
    return platform::fail(
        paths::fill_placeholders(FILE_TOO_LARGE_TEXT, {std::to_string(bytes->size()), std::to_string(MAX_READ_BYTES)}));
  }
  if (!platform::text::is_valid_utf8(*bytes)) return platform::fail(std::string(NOT_UTF8_TEXT));
  return bytes;
}

}  // namespace workspace_files::writes
