#include "code_index/store/input_paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "code_index/store/database.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/vocab.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;

// The key of a workspace-relative text with "." and ".." resolved; none when
// ".." would climb above the root.
std::optional<std::string> collapsed_key(std::string_view relative) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view piece = relative.substr(start, slash - start);
    if (piece == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    start = slash + 1;
  }
  std::string key;
  for (auto piece : kept) {
    key.push_back('/');
    key += piece;
  }
  return key.empty() ? "/" : key;
}

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The workspace path whose names print as `text` when each name is decoded
// lossily (invalid bytes as U+FFFD): the index and the tree hold such names
// in that form, so a path handed back from them is matched, name by name,
// to the one entry of its folder that prints so. None when nothing or more
// than one entry matches.
std::optional<std::string> unique_lossy_match(const stdfs::path& root, std::string_view text) {
  if (text.find(platform::text::REPLACEMENT_CHARACTER) == std::string_view::npos) return std::nullopt;
  stdfs::path folder = root;
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view name = text.substr(start, slash - start);
    start = slash + 1;
    if (name.empty() || name == "." || name == "..") {
      if (name == "..") return std::nullopt;
      continue;
    }
    std::error_code error;
    std::string raw(name);
    if (name.find(platform::text::REPLACEMENT_CHARACTER) != std::string_view::npos &&
        !stdfs::exists(stdfs::symlink_status(folder / raw, error))) {
      std::optional<std::string> found;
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
  return out;
}

}  // namespace

std::string outside_workspace_text(std::string_view root, std::string_view input) {
  return "Path is outside the open workspace (" + std::string(root) + "): " + std::string(input);
}

namespace {

// The escapes of a printed name decoded, when only the decoded path names
// an entry.
std::string decode_escaped_input_path(const stdfs::path& root, std::string_view path) {
  auto decoded = platform::text::unescape_name(path);
  if (!decoded) return std::string(path);
  // "/src/a.ts" names a file of the workspace as often as one of the system.
  auto exists = [&](const std::string& input) {
    std::error_code error;
    if (stdfs::path(input).is_absolute() && stdfs::exists(stdfs::symlink_status(input, error))) return true;
    return stdfs::exists(stdfs::symlink_status(absolute_for_key(root, input), error));
  };
  // The literal text is tried both with its backslashes as written and as
  // folder separators, the two ways a backslash in a path is taken.
  auto names_an_entry = [&](std::string_view text) {
    std::string input(platform::text::trim(text));
    if (exists(input)) return true;
    std::replace(input.begin(), input.end(), '\\', '/');
    return exists(input);
  };
  if (names_an_entry(path) || !names_an_entry(*decoded)) return std::string(path);
  return std::move(*decoded);
}

}  // namespace

std::string decode_printed_input_path(const stdfs::path& root, std::string_view path) {
  if (platform::text::unescape_name(path)) return decode_escaped_input_path(root, path);
  return unique_lossy_match(root, platform::text::trim(path)).value_or(std::string(path));
}

platform::Result<std::string> normalize_workspace_input_path(const stdfs::path& root, std::string_view raw_path) {
  // Keys keep a lossily printed name as it is: the index stores it so.
  const std::string path = decode_escaped_input_path(root, raw_path);
  std::string input(platform::text::trim(path));
  std::replace(input.begin(), input.end(), '\\', '/');
  const std::string root_text = canonical_workspace_root(root);
  auto refuse = [&] { return platform::fail(outside_workspace_text(root_text, input)); };
  auto under_root = [&](const std::string& text) -> std::optional<platform::Result<std::string>> {
    if (text == root_text) return platform::Result<std::string>("/");
    if (text.size() > root_text.size() && text.starts_with(root_text) && text[root_text.size()] == '/') {
      auto key = collapsed_key(std::string_view(text).substr(root_text.size() + 1));
      if (!key) return platform::Result<std::string>(refuse());
      return platform::Result<std::string>(*key);
    }
    return std::nullopt;
  };
  if (auto answer = under_root(input)) return *answer;

  // Only an absolute input is resolved on the file system: a relative one
  // names a place in the workspace, not in the process's working folder.
  if (stdfs::path(input).is_absolute()) {
    std::error_code error;
    auto resolved = stdfs::canonical(input, error);
    if (!error) {
      if (auto answer = under_root(slashed(platform::fs::path_to_text_lossy(resolved)))) return *answer;
    }
  }
  if (is_likely_filesystem_absolute_path(input) && !workspace_files::paths::names_workspace_top_entry(root, input)) {
    return refuse();
  }
  auto key = collapsed_key(input);
  if (!key) return refuse();
  return *key;
}

std::string escape_like(std::string_view literal) {
  std::string pattern;
  pattern.reserve(literal.size());
  for (char c : literal) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

std::filesystem::path absolute_for_key(const std::filesystem::path& root, std::string_view key) {
  auto first = key.find_first_not_of('/');
  if (first == std::string_view::npos) return root;
  return root / std::filesystem::path(std::string(key.substr(first)));
}

}  // namespace code_index::store
