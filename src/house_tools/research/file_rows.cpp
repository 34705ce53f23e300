/*
 * Flattens the chat's folders into file rows and lays the rows out as a framed list within a byte
 * budget. The rows come from the trees the map's cache holds, with the line count left open for
 * code files that have none. The list is filled in order of rank (search terms, then depth, then
 * path) and printed in path order. An open count is read from disk only when its row's turn comes,
 * so the ranking must not depend on line counts.
 */
#include "house_tools/research/file_rows.hpp"

#include <algorithm>
#include <filesystem>

#include "code_index/map/map_text.hpp"
#include "code_index/map/tree_cache.hpp"
#include "code_index/ranking/largest_files.hpp"
#include "code_index/ranking/map_order.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/ignore/defaults.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/tree.hpp"

namespace house_tools::research {

namespace {

using workspace_files::tree::WorkspaceTreeNode;

// The folder as the workspace map walks it, so that the walk it keeps is
// found again.
std::filesystem::path folder_root(std::string_view folder) {
  // Trailing slashes go, so "/work/app//" and "/work/app" give the same root; a lone "/" stays
  // because the loop stops at one character.
  std::string text(platform::text::trim(folder));
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return std::filesystem::path(text);
}

// Walks depth first and appends to rows; a directory itself gives no row, and one without children
// in the tree is passed over.
void collect_files(const std::vector<WorkspaceTreeNode>& nodes, const std::filesystem::path& root, bool absolute,
                   std::vector<FileRow>& rows) {
  for (const WorkspaceTreeNode& node : nodes) {
    if (node.is_directory) {
      if (node.children) collect_files(*node.children, root, absolute, rows);
      continue;
    }
    const std::string key = code_index::ranking::format_path_key(node.path);
    if (key.empty() || workspace_files::ignore::is_hidden_dot_path(key)) continue;
    FileRow row{code_index::map::map_display_path(root, key, absolute), node.line_count, std::nullopt};
    // The map's walk reads no file; a code file's lines are counted if shown.
    if (!row.line_count && code_index::ranking::is_largest_code_file_path(key)) {
      // The first character is dropped because a right side with a leading slash would make
      // operator/ discard root's own folders.
      row.count_from = root / std::string_view(node.path).substr(1);
    }
    rows.push_back(std::move(row));
  }
}

void add_folder(std::string_view folder, bool absolute, std::vector<FileRow>& rows) {
  const std::filesystem::path root = folder_root(folder);
  if (root.empty()) return;
  const auto& brain = code_index::tools::brain_data_folders();
  const auto policy = workspace_files::policy::load_for_root(brain, root);
  auto tree = code_index::map::map_tree_cache().tree_for(root, brain, policy);
  // When no tree comes back, this folder adds no rows and the other folders are still listed.
  if (tree) collect_files((*tree)->nodes, root, absolute, rows);
}

// Counts terms, not occurrences: with the terms "auth" and "login", "/auth/auth_login.ts" scores
// 2. Only the path is lowered here, so the terms must arrive lowered.
std::size_t term_hits(const std::string& path, const std::vector<std::string>& terms) {
  const std::string lowered = platform::text::ascii_lower(path);
  return static_cast<std::size_t>(std::count_if(
      terms.begin(), terms.end(), [&](const std::string& term) { return lowered.find(term) != std::string::npos; }));
}

}  // namespace

std::vector<FileRow> code_index_file_rows(const workspace_files::paths::ChatBinding& binding) {
  std::vector<FileRow> rows;
  add_folder(binding.main.folder, false, rows);
  for (const auto& attached : binding.attached) add_folder(attached.folder, true, rows);
  return rows;
}

std::string file_rows_section(std::vector<FileRow> rows, const std::vector<std::string>& terms, std::size_t budget) {
  if (rows.empty()) return {};
  const std::string header = code_index::map::framed("FILES (" + std::to_string(rows.size()) + ")");
  const std::string footer = code_index::map::framed("END FILES");
  const auto more_row = [](std::size_t count) {
    return "(" + std::to_string(count) + " more file" + (count == 1 ? "" : "s") + " not listed)";
  };

  struct Ranked {
    const FileRow* row;
    std::string text;  // once the row is reached
    std::size_t hits;
    std::size_t depth;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(rows.size());
  for (const FileRow& row : rows) {
    ranked.push_back(Ranked{&row, {}, term_hits(row.path, terms),
                            static_cast<std::size_t>(std::count(row.path.begin(), row.path.end(), '/'))});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    if (a.depth != b.depth) return a.depth < b.depth;
    return platform::text::compare_ascii_lower(a.row->path, b.row->path) < 0;
  });

  // Room for the closing count is reserved up front with the largest number it could hold: for 12
  // rows, "(12 more files not listed)" takes 26 bytes, and a smaller count needs no more.
  const std::size_t fixed = header.size() + 1 + footer.size() + more_row(rows.size()).size() + 1;
  std::size_t used = fixed;
  std::vector<const Ranked*> kept;
  for (Ranked& row : ranked) {
    auto lines = row.row->line_count;
    if (!lines && row.row->count_from) lines = workspace_files::tree::count_file_lines(*row.row->count_from);
    row.text = code_index::map::format_path_with_lines(row.row->path, lines, {});
    // Stopping at the first row that does not fit, even if a shorter one follows, keeps the list a
    // strict prefix of the ranking and spares later files from being opened for their lines.
    if (used + row.text.size() + 1 > budget) break;
    used += row.text.size() + 1;
    // These pointers into ranked hold because ranked is neither sorted nor resized from here on.
    kept.push_back(&row);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked* a, const Ranked* b) {
    return platform::text::compare_ascii_lower(a->row->path, b->row->path) < 0;
  });

  std::string out = header + "\n";
  for (const Ranked* row : kept) out += row->text + "\n";
  if (kept.size() < rows.size()) out += more_row(rows.size() - kept.size()) + "\n";
  out += footer;
  return out;
}

}  // namespace house_tools::research
