#pragma once

// What a workspace file is to the code index: its extension, whether it is
// binary or a lockfile, its language, and its text (at most 2 MiB, decoded
// with replacement).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace code_index::store {

inline constexpr std::uint64_t MAX_TEXT_BYTES = 2 * 1024 * 1024;

// After the file name's last dot, ASCII-lowercased; empty without a dot or
// when the only dot is the first character.
std::string extension(std::string_view path);

bool is_known_binary_extension(std::string_view path);
// yarn.lock, bun.lockb, pnpm-lock.yaml, package-lock.json, npm-shrinkwrap.json.
bool is_non_chat_visible_generated_text_path(std::string_view path);

std::optional<std::string> language_for_path(std::string_view path);
std::string text_language_for_path(std::string_view path);
// The language a file of at most 2 MiB is stored with.
std::string indexed_language(std::string_view path);

// Lines as a line iterator counts them: "\n" ends a line, a final "\n" starts
// no empty line; 0 for the empty text.
std::uint64_t count_lines(std::string_view text);

// A file is binary by its content, whatever its name says: a NUL byte in its
// first block, the test git and grep make. Reads only that block.
inline constexpr std::size_t BINARY_SNIFF_BYTES = 8000;
platform::Result<bool> file_has_binary_content(const std::filesystem::path& path);

// The file's text; none for a binary extension (the file is not opened) or
// binary content; the "not loaded" text above 2 MiB; the operating system's
// text otherwise. The file is opened beneath `root` without following links
// (platform::fs::open_file_inside): a way out of the root, or a folder on the
// way swapped for a link since the caller looked, is refused as an escape.
platform::Result<std::optional<std::string>> read_workspace_text_file(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path);

// read_workspace_text_file for a build, which holds the root's folder open
// (`root_folder`) and reads files its walk found: `relative` is opened below
// it following no link at all, and past MAX_TEXT_BYTES only the size is had
// (no text, `too_big`), as a build indexes such a file by its name.
struct WorkspaceFileRead {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool too_big = false;
  std::optional<std::string> text;  // none: too big, or binary
};
platform::Result<WorkspaceFileRead> read_workspace_file_or_size(int root_folder, const std::filesystem::path& relative);

// "c_" + 8 hex digits of FNV-1a 32 over the text.
std::string stable_hash(std::string_view text);
// stable_hash + ":" + byte length.
std::string content_fingerprint_for_bytes(std::string_view bytes);

}  // namespace code_index::store
