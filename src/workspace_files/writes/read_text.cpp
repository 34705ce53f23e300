/*
 * Reads a file inside a jail folder whole, returning its bytes only if they pass the size limit,
 * tested before and after reading, and then the UTF-8 check.
 */
#include "workspace_files/writes/read_text.hpp"

#include "platform/fs/beneath.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/jailed_read.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/write_texts.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;

platform::Result<std::string> read_workspace_text(const stdfs::path& jail, const stdfs::path& path) {
  auto opened = platform::fs::open_file_inside(jail, path);
  if (!opened) return platform::fail(paths::escape_as_workspace_text(std::move(opened.error())));
  // Refusing here keeps an oversized file from being read into memory; one of exactly
  // MAX_READ_BYTES still passes.
  if (opened->size > MAX_READ_BYTES) {
    return platform::fail(paths::fill_placeholders(FILE_TOO_LARGE_TEXT, {std::to_string(opened->size),
                                                                         std::to_string(MAX_READ_BYTES)}));
  }
  auto bytes = platform::fs::read_to_end(opened->fd.get(), opened->size);
  if (!bytes) return platform::fail(bytes.error());
  // The file may have grown since its size was taken, so the bytes actually read are counted too.
  if (bytes->size() > MAX_READ_BYTES) {
    return platform::fail(
        paths::fill_placeholders(FILE_TOO_LARGE_TEXT, {std::to_string(bytes->size()), std::to_string(MAX_READ_BYTES)}));
  }
  // replace_locked uses the same limit and check to decide what it returns as before_text.
  if (!platform::text::is_valid_utf8(*bytes)) return platform::fail(std::string(NOT_UTF8_TEXT));
  return bytes;
}

}  // namespace workspace_files::writes
