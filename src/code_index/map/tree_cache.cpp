#include "code_index/map/tree_cache.hpp"

#include <algorithm>

#include "code_index/map/mint.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/tree/generations.hpp"

namespace code_index::map {

namespace stdfs = std::filesystem;
using workspace_files::policy::AiFilePolicy;

namespace {

// The map's walk reads no file: no path is a code file whose lines it counts.
struct NoLineCounts final : workspace_files::tree::LargestCodeFileRules {
  bool is_largest_code_file_path(std::string_view) const override { return false; }
};

}  // namespace

platform::Result<std::shared_ptr<const MapTree>> MapTreeCache::tree_for(
    const stdfs::path& root, const workspace_files::paths::BrainDataFolders& brain, const AiFilePolicy& policy) {
  // The watcher follows the canonical root; a root given through a link or
  // with a trailing separator is the same folder. Resolved once per mint.
  const auto canonical = workspace_files::paths::canonical_workspace_path(root);
  const std::optional<std::uint64_t> stamp =
      canonical ? workspace_files::tree::watched_tree_stamp(*canonical) : std::nullopt;
  // Skills and memories live outside the watched folder: their small portal
  // is built every time and compared.
  std::optional<WorkspaceTreeNode> portal = workspace_files::tree::build_brain_portal(root, brain);
  const std::string key = canonical ? platform::fs::path_to_text_lossy(*canonical) : std::string();

  // Announced while this mint walks a watched root, so a mint of the same
  // state waits for it; withdrawn and fulfilled however the walk ends.
  struct Announced {
    platform::runtime::Guarded<Kept>& kept;
    std::string key;
    std::uint64_t stamp;
    std::promise<void> done;
    ~Announced() {
      if (auto held = kept.lock()) {
        std::erase_if((*held)->walking, [&](const Walking& walk) { return walk.key == key && walk.stamp == stamp; });
      }
      done.set_value();
    }
  };
  std::optional<Announced> announced;
  for (bool waited = false; stamp;) {
    std::shared_future<void> theirs;
    {
      auto kept = kept_.lock();
      if (!kept) return platform::fail(kept.error());
      for (auto& [root_key, entry] : (*kept)->roots) {
        if (root_key != key) continue;
        if (entry.stamp == *stamp && entry.hidden_paths == policy.hidden_paths &&
            entry.policy_unreadable == policy.unreadable && entry.portal == portal) {
          entry.used = ++(*kept)->uses;
          return entry.tree;
        }
        break;
      }
      auto& walking = (*kept)->walking;
      const auto under_way = std::find_if(walking.begin(), walking.end(), [&](const Walking& walk) {
        return walk.key == key && walk.stamp == *stamp;
      });
      if (under_way == walking.end()) {
        announced.emplace(kept_, key, *stamp);
        walking.push_back(Walking{key, *stamp, announced->done.get_future().share()});
        break;
      }
      if (waited) break;  // waited once already: this mint walks for itself
      theirs = under_way->done;
    }
    // Waited for without the lock; then the kept walk is looked for again.
    (void)theirs.wait_for(SHARED_WALK_WAIT);
    waited = true;
  }

  const NoLineCounts no_line_counts;
  auto build = VV_TRY(workspace_files::tree::build_tree_for_dir(root, "", {brain, no_line_counts}));
  auto tree = std::make_shared<MapTree>();
  tree->nodes = workspace_files::policy::filter_visible_tree(std::move(build.tree), policy);
  tree->visible = count_visible_files(tree->nodes);
  tree->recent = newest_recent_candidates(root, tree->nodes);
  // Every code file with a time is a candidate, so none chosen means none seen.
  tree->has_code_files = !tree->recent.empty();
  tree->watch_stamp = stamp;

  auto kept = kept_.lock();
  if (!kept) return platform::fail(kept.error());
  ++(*kept)->walks;
  if (!stamp) return std::shared_ptr<const MapTree>(std::move(tree));
  auto& roots = (*kept)->roots;
  auto found = std::find_if(roots.begin(), roots.end(), [&](const auto& entry) { return entry.first == key; });
  if (found == roots.end()) {
    if (roots.size() >= ROOTS_KEPT) {
      roots.erase(std::min_element(roots.begin(), roots.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    }
    roots.emplace_back(key, Entry{});
    found = std::prev(roots.end());
  }
  found->second = Entry{*stamp, policy.hidden_paths, policy.unreadable, std::move(portal), tree, ++(*kept)->uses};
  return std::shared_ptr<const MapTree>(std::move(tree));
}

std::uint64_t MapTreeCache::walks() const {
  auto kept = kept_.lock();
  return kept ? (*kept)->walks : 0;
}

MapTreeCache& map_tree_cache() {
  // Never destroyed: a mint on the blocking pool may still run at exit.
  static auto* const CACHE = new MapTreeCache();
  return *CACHE;
}

}  // namespace code_index::map
