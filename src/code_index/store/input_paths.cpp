/*
 * Turns a path as written by a user into the key its file is stored under, and a key back into a
 * file path. An input is tried first as text under the canonical root, then, if absolute, by where
 * it resolves on disk, and last as a place inside the workspace.
 */
#include "code_index/store/input_paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "code_index/store/database.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/input_spelling.hpp"
#include "workspace_files/paths/vocab.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;

// The key of a workspace-relative text with "." and ".." resolved; none when
// ".." would climb above the root.
std::optional<std::string> collapsed_key(std::string_view relative) {
  // Used as a stack: empty and "." pieces are skipped and ".." drops the last one kept.
  // "src/./a//../b.ts" gives "/src/b.ts", while "a/../.." meets an empty stack and gives none.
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

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string outside_workspace_text(std::string_view root, std::string_view input) {
  return "Path is outside the open workspace (" + std::string(root) + "): " + std::string(input);
}

}  // namespace

platform::Result<std::string> normalize_workspace_input_path(const stdfs::path& root, std::string_view raw_path) {
  // Spelled as the resolver spells it, so a file the agent writes is the
  // file the index keeps.
  const std::string path = VV_TRY(workspace_files::paths::input_path_on_disk(root, raw_path));
  std::string input(platform::text::trim(path));
  const std::string root_text = canonical_workspace_root(root);
  auto refuse = [&] { return platform::fail(outside_workspace_text(root_text, input)); };
  auto under_root = [&](const std::string& text) -> std::optional<platform::Result<std::string>> {
    if (text == root_text) return platform::Result<std::string>("/");
    // The slash is required so that, with the root "/w/app", "/w/app2/x" does not count as inside.
    // "/w/app/../x" passes here but climbs out in collapsed_key and is refused at once.
    if (text.size() > root_text.size() && text.starts_with(root_text) && text[root_text.size()] == '/') {
      auto key = collapsed_key(std::string_view(text).substr(root_text.size() + 1));
      if (!key) return platform::Result<std::string>(refuse());
      return platform::Result<std::string>(*key);
    }
    return std::nullopt;
  };
  // The text is compared before the disk is asked, so a file that does not exist yet still gets a
  // key and a link inside the workspace keeps its own name.
  if (auto answer = under_root(input)) return *answer;

  // Only an absolute input is resolved on the file system: a relative one
  // names a place in the workspace, not in the process's working folder.
  if (stdfs::path(input).is_absolute()) {
    std::error_code error;
    auto resolved = stdfs::canonical(input, error);
    if (!error) {
      if (auto answer = under_root(without_trailing_slashes(resolved.string()))) return *answer;
    }
  }
  if (is_likely_filesystem_absolute_path(input) && !workspace_files::paths::names_workspace_top_entry(root, input)) {
    return refuse();
  }
  // A leading slash is only an empty piece here, so "/src/a.ts" and "src/a.ts" both become
  // "/src/a.ts".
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
  // The leading slashes must go, since joining an absolute path would replace `root` rather than
  // extend it. An empty key, or slashes alone, names the root.
  auto first = key.find_first_not_of('/');
  if (first == std::string_view::npos) return root;
  return root / std::filesystem::path(std::string(key.substr(first)));
}

}  // namespace code_index::store
