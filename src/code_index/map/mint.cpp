#include "code_index/map/mint.hpp"

#include "code_index/map/index_answers.hpp"
#include "code_index/map/tree_cache.hpp"

#include <algorithm>

#include "code_index/concern/file_tables.hpp"
#include "code_index/ranking/largest_files.hpp"
#include "code_index/ranking/map_order.hpp"
#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/running_builds.hpp"

namespace code_index::map {

namespace {

namespace stdfs = std::filesystem;
using ranking::ConcernShortlist;
using ranking::LikelyRelevantFile;
using workspace_files::policy::AiFilePolicy;

// A tree path as the rankings read it: "\" as "/".
std::string ranking_path(std::string_view tree_path) {
  std::string path(tree_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool policy_hides(const AiFilePolicy& policy, std::string_view path) {
  return policy.unreadable || workspace_files::policy::matches_policy_path(path, policy.hidden_paths);
}

template <class Entry>
void drop_hidden(std::vector<Entry>& entries, const AiFilePolicy& policy) {
  std::erase_if(entries, [&](const Entry& entry) { return policy_hides(policy, entry.path); });
}

ConcernShortlist rank_text(const stdfs::path& root, const stdfs::path& index_file, std::string_view text,
                           const std::optional<IndexAnswerKey>& key) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return {};
  return index_answer_cache().likely_relevant(index_file, trimmed, key, [&] {
    auto ranked = ranking::likely_relevant_from_index(root, index_file, trimmed, MERGED_CODE_LIMIT);
    return ranked ? std::move(*ranked) : ConcernShortlist{};
  });
}

void merge_pass(const std::vector<LikelyRelevantFile>& from, std::vector<LikelyRelevantFile>& into, std::size_t limit,
                PathSet& seen) {
  for (const auto& file : from) {
    if (into.size() >= limit) return;
    std::string key(platform::text::trim(file.path));
    if (key.empty() || seen.contains(key)) continue;
    seen.insert(std::move(key));
    into.push_back(file);
  }
}

// The index's largest files. When it holds none though the tree has code
// files (its build failed), a walk that counts the lines of every code file,
// which the kept map walk does not.
std::vector<LargestCodeFile> largest_for_map(const stdfs::path& root, const stdfs::path& index_file,
                                             const MapTree& tree, const workspace_files::tree::TreeBuildServices& services,
                                             const AiFilePolicy& policy, const std::optional<IndexAnswerKey>& key) {
  std::vector<LargestCodeFile> files = index_answer_cache().largest(index_file, key, [&] {
    auto indexed = ranking::largest_code_files_from_index(root, index_file, LARGEST_QUERY_LIMIT);
    return indexed ? std::move(*indexed) : std::vector<LargestCodeFile>{};
  });
  const bool indexed_none = files.empty();
  drop_hidden(files, policy);
  if (indexed_none && tree.has_code_files) {
    auto walked = workspace_files::tree::build_tree_for_dir(root, "", services);
    if (walked) files = std::move(walked->largest_files);
    drop_hidden(files, policy);
  }
  return workspace_files::tree::take_top_largest_code_files(std::move(files), LARGEST_SHOWN);
}

// Every file of the tree with a time, in the tree's order.
void collect_timed_files(const std::vector<WorkspaceTreeNode>& nodes, std::vector<const WorkspaceTreeNode*>& out) {
  for (const auto& node : nodes) {
    if (node.is_directory) {
      if (node.children) collect_timed_files(*node.children, out);
      continue;
    }
    if (node.mtime_ms && *node.mtime_ms != 0 && !node.path.empty()) out.push_back(&node);
  }
}

std::string folder_tree_block(const std::vector<std::string>& tree_lines) {
  std::vector<std::string> lines{framed("FOLDER TREE"), "Hidden files excluded."};
  lines.insert(lines.end(), tree_lines.begin(), tree_lines.end());
  lines.push_back(framed("END FOLDER TREE"));
  return collapse_blank_runs(lines);
}

}  // namespace

ConcernShortlist merge_shortlists(const ConcernShortlist& first, const ConcernShortlist& second) {
  ConcernShortlist merged;
  PathSet seen;
  merge_pass(first.core, merged.core, MERGED_CODE_LIMIT, seen);
  merge_pass(second.core, merged.core, MERGED_CODE_LIMIT, seen);
  merge_pass(first.styles, merged.styles, MERGED_STYLE_LIMIT, seen);
  merge_pass(second.styles, merged.styles, MERGED_STYLE_LIMIT, seen);
  return merged;
}

std::vector<RecentFile> newest_recent_candidates(const stdfs::path& root,
                                                 const std::vector<WorkspaceTreeNode>& nodes) {
  std::vector<const WorkspaceTreeNode*> files;
  collect_timed_files(nodes, files);
  // The first six code files of a stable sort by time, then size, with the
  // tree's order breaking the remaining ties. Taken newest first from a heap,
  // so only the files taken are asked whether they are code: asking costs
  // more than the ordering, and the newest files are nearly always code.
  using Ranked = std::pair<const WorkspaceTreeNode*, std::size_t>;
  std::vector<Ranked> heap;
  heap.reserve(files.size());
  for (std::size_t at = 0; at < files.size(); ++at) heap.emplace_back(files[at], at);
  const auto later = [](const Ranked& a, const Ranked& b) {  // whether a comes after b
    if (*a.first->mtime_ms != *b.first->mtime_ms) return *a.first->mtime_ms < *b.first->mtime_ms;
    if (a.first->size.value_or(0) != b.first->size.value_or(0)) {
      return a.first->size.value_or(0) < b.first->size.value_or(0);
    }
    return a.second > b.second;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  std::vector<RecentFile> recent;
  while (!heap.empty() && recent.size() < RECENT_SHOWN) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const WorkspaceTreeNode& node = *heap.back().first;
    heap.pop_back();
    if (!ranking::is_largest_code_file_path(node.path)) continue;
    std::string key = ranking_path(node.path);
    if (!key.starts_with('/')) key.insert(key.begin(), '/');
    // The walk counted no lines; the shown few are counted as they are now.
    const auto lines =
        node.line_count ? node.line_count
                        : workspace_files::tree::count_file_lines(root / std::string_view(node.path).substr(1));
    recent.push_back(RecentFile{lines, std::move(key), *node.mtime_ms, node.size.value_or(0)});
  }
  return recent;
}

namespace {

// Who last changed each of the six, asked once for all of them.
void attribute_recent(const stdfs::path& root, std::vector<RecentFile>& recent) {
  std::vector<std::string> keys;
  for (const auto& file : recent) keys.push_back(file.path_key);
  const auto who = workspace_files::attribution::who_for_paths(root, keys);
  for (std::size_t i = 0; i < recent.size() && i < who.size(); ++i) recent[i].who = who[i];
}

std::string empty_folder_text(std::string_view folder_name, bool empty_as_tree) {
  const std::string name = platform::text::escape_name(platform::text::trim(folder_name));
  std::vector<std::string> lines{framed("FOLDER TREE")};
  if (empty_as_tree) {
    lines.push_back(name.empty() ? "root:" : "root: " + name);
    lines.emplace_back("/");
    lines.emplace_back("  (empty)");
  } else {
    lines.emplace_back();
    lines.push_back(name.empty() ? "The user has opened an empty folder."
                                 : "The user has opened an empty folder called " + name + ".");
    lines.emplace_back("There is nothing to discover here until you create something new.");
  }
  lines.push_back(framed("END FOLDER TREE"));
  return platform::text::join(lines, "\n");
}

}  // namespace

void prepare_first_map(const stdfs::path& root) {
  auto cache = workspace_brain::workspace_block_cache_dir_for_root(root);
  if (cache) {
    (void)concern::with_file_tables(*cache / std::string(store::INDEX_FILE_NAME),
                                    [](platform::sqlite::Connection&, const std::shared_ptr<const concern::FileTables>&)
                                        -> platform::Result<void> { return {}; });
  }
  const auto canonical = workspace_files::paths::canonical_workspace_path(root);
  if (!canonical || !workspace_files::tree::watched_tree_stamp(*canonical)) return;
  const auto& brain = tools::brain_data_folders();
  (void)map_tree_cache().tree_for(root, brain, workspace_files::policy::load_for_root(brain, root));
}

platform::Result<void> make_map_index_ready(const stdfs::path& root, const store::BuildProgress& progress,
                                            const platform::runtime::CancellationToken& stop) {
  const auto cache = VV_TRY(workspace_brain::workspace_block_cache_dir_for_root(root));
  const stdfs::path index_file = cache / std::string(store::INDEX_FILE_NAME);
  // The build looks for a stop after every file it reports, so asking there
  // stops this build and never one that starts later.
  return store::ensure_workspace_index_ready(root, index_file, [&](std::size_t current, std::size_t total) {
    if (progress) progress(current, total);
    if (stop.is_cancelled()) workspace_files::watcher::stop_running_build(root);
  });
}

platform::Result<WorkspaceMapMintResult> mint_workspace_map_result(const stdfs::path& root, std::string_view first_text,
                                                                   std::string_view second_text,
                                                                   const WorkspaceMapMintOpts& opts) {
  const auto cache = VV_TRY(workspace_brain::workspace_block_cache_dir_for_root(root));
  const stdfs::path index_file = cache / std::string(store::INDEX_FILE_NAME);
  const auto& brain = tools::brain_data_folders();
  const ranking::CodeFileRules code_files;
  const AiFilePolicy policy = workspace_files::policy::load_for_root(brain, root);
  const auto tree = VV_TRY(map_tree_cache().tree_for(root, brain, policy));
  const auto& nodes = tree->nodes;

  const std::uint64_t visible = tree->visible;
  if (visible == 0 && nodes.empty()) {
    const std::string text = empty_folder_text(opts.folder_name, opts.empty_as_tree);
    return WorkspaceMapMintResult{text, {}, text, text, false};
  }

  // The ranking below reads the index as it stands; one that single writes
  // started, or a build cut short, would rank a few files as if they were
  // all. A failed build still leaves the tree, so the map goes on without it.
  (void)store::ensure_workspace_index_ready(root, index_file);
  const std::optional<IndexAnswerKey> key = index_answer_key(index_file, tree->watch_stamp);
  ConcernShortlist merged = merge_shortlists(rank_text(root, index_file, first_text, key),
                                             rank_text(root, index_file, second_text, key));
  drop_hidden(merged.core, policy);
  drop_hidden(merged.styles, policy);
  ConcernShortlist cut = merged;
  if (cut.core.size() > SHOWN_CODE_LIMIT) cut.core.resize(SHOWN_CODE_LIMIT);

  WorkspaceMapMintResult result;
  for (const auto& file : cut.core) {
    std::string shown = map_display_path(root, file.path, opts.absolute_paths);
    if (!platform::text::is_blank(shown)) result.likely_relevant_paths.push_back(platform::text::escape_name(shown));
  }
  const auto largest = largest_for_map(root, index_file, *tree, {brain, code_files}, policy, key);
  PathSet in_context;
  for (const auto& path : opts.in_context_paths) {
    std::string key = ranking::format_path_key(path);
    if (!key.empty()) in_context.insert(std::move(key));
  }
  std::vector<RecentFile> recent;
  if (opts.include_recent) {
    recent = tree->recent;
    attribute_recent(root, recent);
  }
  const PathSet expand = expand_dirs_for_changed_files(opts.changed_paths);

  // The folder tree is the longest part of all three texts, and the same in each.
  const std::vector<std::string> tree_lines = format_folder_tree_lines(root, nodes, visible, opts.absolute_paths, expand);
  const MapTextInput cut_input{root, cut, largest, recent, tree_lines, in_context, opts.absolute_paths};
  result.workspace_file_tree = format_workspace_map_text(cut_input);
  const MapTextInput full_input{root, merged, largest, recent, tree_lines, in_context, opts.absolute_paths};
  result.extended_file_tree = format_workspace_map_text(full_input);
  result.folder_tree = folder_tree_block(tree_lines);
  result.workspace_has_source_files = true;
  return result;
}

}  // namespace code_index::map
