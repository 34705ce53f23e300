#include "workspace_files/paths/input_spelling.hpp"

#include <optional>
#include <system_error>

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

namespace stdfs = std::filesystem;

bool entry_exists(const stdfs::path& path) {
  std::error_code error;
  return stdfs::exists(stdfs::symlink_status(path, error));
}

// "/src/a.ts" names a file of the workspace as often as one of the system.
bool names_an_entry(const stdfs::path& root, std::string_view text) {
  const std::string trimmed(platform::text::trim(text));
  if (trimmed.empty()) return false;
  if (trimmed.starts_with('/') && entry_exists(trimmed)) return true;
  const std::size_t first = trimmed.find_first_not_of('/');
  return first != std::string::npos && entry_exists(root / trimmed.substr(first));
}

// The workspace path whose names print as `text` when each name is decoded
// lossily (invalid bytes as U+FFFD), matched name by name to the one entry of
// its folder that prints so. None when nothing or more than one matches.
std::optional<std::string> unique_lossy_match(const stdfs::path& root, std::string_view text) {
  if (text.find(platform::text::REPLACEMENT_CHARACTER) == std::string_view::npos) return std::nullopt;
  stdfs::path folder = root;
  std::string out;
  for (std::string_view name : path_components(text).names) {
    if (name == "..") return std::nullopt;
    std::string raw(name);
    if (name.find(platform::text::REPLACEMENT_CHARACTER) != std::string_view::npos && !entry_exists(folder / raw)) {
      std::optional<std::string> found;
      std::error_code error;
      for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (platform::fs::path_to_text_lossy(it->path().filename()) != name) continue;
        if (found) return std::nullopt;
        found = it->path().filename().string();
      }
      if (!found) return std::nullopt;
      raw = std::move(*found);
    }
    folder /= raw;
    out += "/" + raw;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string printed(std::string_view reading) {
  return platform::text::escape_name(platform::text::trim(reading));
}

}  // namespace

platform::Result<std::string> input_path_on_disk(const stdfs::path& root, std::string_view path) {
  if (path.find('\\') == std::string_view::npos) {
    if (names_an_entry(root, path)) return std::string(path);
    if (auto lossy = unique_lossy_match(root, platform::text::trim(path))) return std::move(*lossy);
    return std::string(path);
  }
  // A decoded NUL would end the name early at the kernel: never a reading.
  std::optional<std::string> decoded = platform::text::unescape_name(path);
  if (decoded && decoded->find('\0') != std::string::npos) decoded.reset();
  const bool decoded_names = decoded && names_an_entry(root, *decoded);
  // The program's own printing of a name leads back to that name, whatever
  // else the text could be read as.
  if (decoded_names &&
      platform::text::is_printed_spelling(platform::text::trim(path), platform::text::trim(*decoded))) {
    return std::move(*decoded);
  }
  const bool literal_names = names_an_entry(root, path);
  if (literal_names && decoded_names) {
    return platform::fail(fill_placeholders(PATH_NAMES_TWO_FILES_TEXT,
                                            {platform::text::trim(path), printed(path), printed(*decoded)}));
  }
  if (literal_names) return std::string(path);
  if (decoded_names) return std::move(*decoded);
  std::string forward = forward_slashes(path);
  if (names_an_entry(root, forward)) return forward;
  if (decoded && decoded->find('\\') != std::string::npos) {
    std::string decoded_forward = forward_slashes(*decoded);
    if (names_an_entry(root, decoded_forward)) return decoded_forward;
  }
  if (auto lossy = unique_lossy_match(root, forward_slashes(platform::text::trim(path)))) return std::move(*lossy);
  return forward;
}

}  // namespace workspace_files::paths
