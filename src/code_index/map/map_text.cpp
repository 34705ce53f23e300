/*
 * Turns a workspace tree and ranked file lists into the lines and sections of the map text. The
 * folder tree is made first, by one TreeLines value that runs over the same nodes in several
 * passes; its sets of folders already dealt with keep a later pass from repeating an earlier one.
 * Those finished lines are then handed to the text formatter, which puts them after the file
 * sections, so one tree can serve several texts. Nothing here reads the disk: counts, unread notes
 * and file rows come from the arguments.
 */
#include "code_index/map/map_text.hpp"

#include <algorithm>

#include "code_index/ranking/map_order.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/ignore/defaults.hpp"

namespace code_index::map {

namespace {

std::string slash_text(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// An unknown count adds nothing, while a known zero is still printed: no value gives "/src", 0
// gives "/src (0 files)", 1 gives "/src (1 file)".
std::string counted(std::string display, std::optional<std::uint64_t> file_count) {
  if (!file_count) return display;
  return display + " (" + std::to_string(*file_count) + " file" + (*file_count == 1 ? "" : "s") + ")";
}

// How many folders that could not be read the map names below the two
// levels it lists; the rest are counted.
constexpr std::size_t NOT_READ_NAMED = 10;

// Said after a folder the walk could not read, so the model neither takes it
// for empty nor looks for its files.
std::string not_read_note(const WorkspaceTreeNode& node) {
  if (!node.not_read) return {};
  return " (not read: " + *node.not_read + ")";
}

// Holds references to the root and the expand set, so both must outlive it. The passes depend on
// their order: `collect_dir_lines` fills `visited` and `named_not_read`, and the two append passes
// after it read them to skip what is already printed.
struct TreeLines {
  const std::filesystem::path& root;
  bool absolute;
  const PathSet& expand;
  PathSet visited;
  std::vector<std::string> lines;
  PathSet named_not_read;

  std::string display_dir(const std::string& dir) const {
    std::string shown = map_display_path(root, dir, absolute);
    // The text is empty when the path is, and also in absolute mode for a file system root, whose
    // only slash `map_display_path` strips.
    return shown.empty() ? "/" : platform::text::escape_name(shown);
  }

  // Lists only the files directly in the folder. Keys stay unescaped until they are printed, so
  // sorting and the hidden check see the real names.
  void append_expanded_dir_files(const std::vector<WorkspaceTreeNode>& children) {
    std::vector<std::string> keys;
    for (const auto& child : children) {
      if (child.is_directory) continue;
      std::string key = ranking::format_path_key(child.path);
      if (key.empty() || workspace_files::ignore::is_hidden_dot_path(key)) continue;
      keys.push_back(std::move(key));
    }
    // Stable, so names that differ only in ASCII case keep the tree's order.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return platform::text::compare_ascii_lower(a, b) < 0;
    });
    for (const auto& key : keys) lines.push_back(platform::text::escape_name(map_display_path(root, key, absolute)));
  }

  void collect_dir_lines(const std::vector<WorkspaceTreeNode>& nodes, int depth) {
    // The top call passes depth 1, so depths 1 and 2 are listed: "/src" and "/src/app" get lines,
    // "/src/app/ui" does not.
    if (depth >= 3) return;
    std::vector<std::pair<std::string, const WorkspaceTreeNode*>> dirs;
    for (const auto& node : nodes) {
      if (!node.is_directory) continue;
      std::string dir = ranking::normalize_dir_path(node.path);
      // Skipping here drops the whole subtree, since the recursion below runs only over the
      // folders collected.
      if (workspace_files::ignore::is_hidden_dot_path(dir)) continue;
      dirs.emplace_back(std::move(dir), &node);
    }
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const auto& a, const auto& b) { return ranking::compare_dir_paths(a.first, b.first) < 0; });
    for (const auto& [dir, node] : dirs) {
      lines.push_back(counted(display_dir(dir), node->file_count) + not_read_note(*node));
      if (node->not_read) named_not_read.insert(dir);
      // Both arms name a vector, so the folder's children are read in place;
      // a temporary empty vector as the second arm would copy the whole
      // subtree on every map.
      static const std::vector<WorkspaceTreeNode> NO_CHILDREN;
      const auto& children = node->children ? *node->children : NO_CHILDREN;
      if (expand.contains(dir)) {
        append_expanded_dir_files(children);
        visited.insert(dir);
      }
      collect_dir_lines(children, depth + 1);
    }
  }

  // Depth-first search through all levels. The pointer leads into `nodes` and is good only while
  // that tree lives unchanged.
  static const WorkspaceTreeNode* find_dir_node(const std::vector<WorkspaceTreeNode>& nodes, const std::string& dir) {
    for (const auto& node : nodes) {
      if (!node.is_directory) continue;
      if (ranking::normalize_dir_path(node.path) == dir) return &node;
      if (node.children) {
        if (const auto* found = find_dir_node(*node.children, dir)) return found;
      }
    }
    return nullptr;
  }

  // Opens the changed folders that lie below the listed levels. A folder the tree does not hold,
  // such as one since deleted, is passed over silently.
  void append_unvisited_expand_dirs(const std::vector<WorkspaceTreeNode>& nodes) {
    std::vector<std::string> pending;
    for (const auto& dir : expand) {
      if (dir != "/" && !visited.contains(dir)) pending.push_back(dir);
    }
    // The set has no fixed order; without this sort the same input could print its folders
    // differently.
    std::sort(pending.begin(), pending.end(),
              [](const std::string& a, const std::string& b) { return ranking::compare_dir_paths(a, b) < 0; });
    for (const auto& dir : pending) {
      const auto* node = find_dir_node(nodes, dir);
      if (node == nullptr) continue;
      lines.push_back(counted(display_dir(dir), node->file_count) + not_read_note(*node));
      if (node->not_read) named_not_read.insert(dir);
      if (node->children) append_expanded_dir_files(*node->children);
    }
  }

  // Descends to every depth, but leaves out folders whose line already carries the note.
  void collect_not_read(const std::vector<WorkspaceTreeNode>& nodes, std::vector<const WorkspaceTreeNode*>& out) const {
    for (const auto& node : nodes) {
      if (!node.is_directory) continue;
      const std::string dir = ranking::normalize_dir_path(node.path);
      if (workspace_files::ignore::is_hidden_dot_path(dir)) continue;
      if (node.not_read && !named_not_read.contains(dir)) out.push_back(&node);
      if (node.children) collect_not_read(*node.children, out);
    }
  }

  // The folders that could not be read deeper than the levels listed.
  void append_deeper_not_read(const std::vector<WorkspaceTreeNode>& nodes) {
    std::vector<const WorkspaceTreeNode*> deeper;
    collect_not_read(nodes, deeper);
    for (std::size_t at = 0; at < deeper.size() && at < NOT_READ_NAMED; ++at) {
      lines.push_back(display_dir(ranking::normalize_dir_path(deeper[at]->path)) + not_read_note(*deeper[at]));
    }
    // With 13 such folders, 10 are named and the last line reads "... and 3 more folders not
    // read."; with 11 it says "1 more folder".
    if (deeper.size() > NOT_READ_NAMED) {
      const std::size_t more = deeper.size() - NOT_READ_NAMED;
      lines.push_back("... and " + std::to_string(more) + " more folder" + (more == 1 ? "" : "s") + " not read.");
    }
  }
};

void add_section(std::vector<std::string>& lines, const std::string& header, std::optional<std::string_view> lead,
                 std::vector<std::string> rows, std::string_view end_title) {
  lines.emplace_back();
  lines.push_back(header);
  if (lead) lines.emplace_back(*lead);
  for (auto& row : rows) lines.push_back(std::move(row));
  lines.push_back(framed(end_title));
}

}  // namespace

std::string framed(std::string_view title) {
  return "\u2501\u2501\u2501 " + std::string(title) + " \u2501\u2501\u2501";
}

// A relative request returns the path untouched. An absolute one joins with forward slashes: root
// "C:\work\" and path "/src/a.cpp" give "C:/work/src/a.cpp".
std::string map_display_path(const std::filesystem::path& root, std::string_view path, bool absolute) {
  if (!absolute) return std::string(path);
  std::string base = slash_text(platform::fs::path_to_text_lossy(root));
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string rest = slash_text(platform::text::trim(path));
  if (rest.empty() || rest == "/") return base;
  // A path of slashes alone, such as "//", finds no other character; the clamp to the size then
  // yields an empty rest, where `substr` would otherwise throw.
  return base + "/" + rest.substr(std::min(rest.find_first_not_of('/'), rest.size()));
}

// A count of zero is left out just like an unknown one. The context lookup takes its key from the
// path before escaping, as escaped text might not match the set.
std::string format_path_with_lines(std::string_view display_path, std::optional<std::uint64_t> line_count,
                                   const PathSet& in_context) {
  std::string row = platform::text::escape_name(display_path);
  if (line_count && *line_count != 0) row += " (Lines: " + std::to_string(*line_count) + ")";
  const std::string key = ranking::format_path_key(display_path);
  if (!key.empty() && in_context.contains(key)) row += " (Currently in Context)";
  return row;
}

std::string collapse_blank_runs(const std::vector<std::string>& lines) {
  // The views point into `lines`, so nothing is copied before the join. For "", "A", "", "", "B",
  // "" the kept views are "", "A", "", "B", "", and the result is "A", one empty line, "B". Input
  // of only empty lines gives an empty string.
  std::vector<std::string_view> kept;
  for (const auto& line : lines) {
    if (!line.empty() || kept.empty() || !kept.back().empty()) kept.push_back(line);
  }
  auto first = std::find_if(kept.begin(), kept.end(), [](std::string_view line) { return !line.empty(); });
  std::string joined;
  for (auto it = first; it != kept.end(); ++it) {
    if (it != first) joined.push_back('\n');
    joined += *it;
  }
  return std::string(platform::text::trim(joined));
}

// Folders themselves count nothing, and one without children adds zero. No name is filtered here,
// so the total covers whatever files the tree holds.
std::uint64_t count_visible_files(const std::vector<WorkspaceTreeNode>& nodes) {
  std::uint64_t count = 0;
  for (const auto& node : nodes) {
    if (!node.is_directory) {
      ++count;
    } else if (node.children) {
      count += count_visible_files(*node.children);
    }
  }
  return count;
}

PathSet expand_dirs_for_changed_files(const std::vector<std::string>& changed_paths) {
  PathSet dirs;
  for (const auto& path : changed_paths) {
    const std::string key = ranking::format_path_key(path);
    if (key.empty()) continue;
    // Cuts at the last slash: "/src/app/a.cpp" gives "/src/app", while "/a.cpp" gives an empty
    // text that becomes "/" below.
    const std::string dir = key.substr(0, key.rfind('/'));
    dirs.insert(dir.empty() ? "/" : dir);
  }
  return dirs;
}

std::vector<std::string> format_folder_tree_lines(const std::filesystem::path& root,
                                                  const std::vector<WorkspaceTreeNode>& nodes,
                                                  std::uint64_t visible_files, bool absolute, const PathSet& expand) {
  TreeLines walk{root, absolute, expand, {}, {}, {}};
  walk.lines.push_back(counted(walk.display_dir("/"), visible_files));
  // The root has no node of its own, so its files are listed here from the top-level nodes; the
  // later passes never open "/".
  if (expand.contains("/")) {
    walk.append_expanded_dir_files(nodes);
    walk.visited.insert("/");
  }
  walk.collect_dir_lines(nodes, 1);
  walk.append_unvisited_expand_dirs(nodes);
  walk.append_deeper_not_read(nodes);
  // A member is not moved implicitly on return; without the move every line would be copied.
  return std::move(walk.lines);
}

// Sections with no files are left out, header and all; the folder tree is always printed.
std::string format_workspace_map_text(const MapTextInput& input) {
  std::vector<std::string> lines;
  auto rows_of = [&](const auto& files) {
    std::vector<std::string> rows;
    for (const auto& file : files) {
      rows.push_back(format_path_with_lines(map_display_path(input.root, file.path, input.absolute), file.line_count,
                                            input.in_context));
    }
    return rows;
  };
  const auto& shortlist = input.shortlist;
  if (!shortlist.core.empty()) {
    add_section(lines, framed("LIKELY RELEVANT (Top " + std::to_string(shortlist.core.size()) + ")"),
                "Architecture-predicted from the conversation. Prefer these paths first versus exploring sideways.",
                rows_of(shortlist.core), "END LIKELY RELEVANT");
  }
  if (!shortlist.styles.empty()) {
    add_section(lines, framed("LIKELY RELEVANT CSS (Top " + std::to_string(shortlist.styles.size()) + ")"),
                std::nullopt, rows_of(shortlist.styles), "END LIKELY RELEVANT CSS");
  }
  if (!input.largest.empty()) {
    // The number is the cap, not the count of rows: three files still stand under "Top 5", unlike
    // the relevant sections, which print their real size.
    add_section(lines, framed("LARGEST CODE FILES (Top " + std::to_string(LARGEST_SHOWN) + ")"), std::nullopt,
                rows_of(input.largest), "END LARGEST CODE FILES");
  }
  if (!input.recent.empty()) {
    std::vector<std::string> rows;
    for (const auto& file : input.recent) {
      const bool agent = file.who == workspace_files::attribution::EditWho::Agent;
      // The mark is put before the finished row, so escaping and the context lookup see the path
      // alone.
      rows.push_back(std::string(agent ? "(A) " : "(U) ") +
                     format_path_with_lines(map_display_path(input.root, file.path_key, input.absolute),
                                            file.line_count, input.in_context));
    }
    add_section(lines, framed("RECENTLY EDITED FILES (Top " + std::to_string(RECENT_SHOWN) + ")"),
                "Not exhaustive. (A)=agent (U)=user.", std::move(rows), "END RECENTLY EDITED FILES");
  }
  add_section(lines, framed("FOLDER TREE"), "Hidden files excluded.", input.folder_tree_lines, "END FOLDER TREE");
  // Each section begins with an empty line; this drops the one before the first section and keeps
  // the others as separators.
  return collapse_blank_runs(lines);
}

}  // namespace code_index::map
