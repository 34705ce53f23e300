#pragma once

// What a workspace map takes from its folder's file tree, kept between mints.
// The walk lists and stats every file but reads none: the map shows line
// counts only for the few newest files, counted once they are chosen, and
// reading every code file of a large folder would cost more than the rest of
// a mint. Even so the walk of a large folder is most of a mint, and a turn
// mints before every wake; so the walk is kept while the folder's file
// watcher reports no change (its tree stamp, see
// workspace_files/tree/generations.hpp), the AI file policy is the same and
// the brain's skills and memories are unchanged. A folder that no watcher
// follows, or one with folders its watcher could not hold (the system's
// watches ran out), is walked on every mint. A program started again has no
// kept walk, so it walks once: what changed while it was closed is seen. The
// kept tree is shared read-only by the mints that use it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "code_index/map/map_text.hpp"
#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/tree.hpp"

namespace code_index::map {

struct MapTree {
  std::vector<WorkspaceTreeNode> nodes;          // without what the policy hides; no line counts
  std::uint64_t visible = 0;                     // count_visible_files(nodes)
  std::vector<RecentFile> recent;                // newest_recent_candidates(nodes) with their lines, unattributed
  bool has_code_files = false;                   // some visible code file has a time (recent is not empty)
  std::optional<std::uint64_t> watch_stamp;      // the watcher's stamp it was walked under; none: unwatched
};

class MapTreeCache {
 public:
  static constexpr std::size_t ROOTS_KEPT = 8;
  // A mint that finds the same state of its folder being walked already (by
  // the folder's opening, or another chat's mint) waits this long for that
  // walk rather than making its own beside it; past it, it walks.
  static constexpr std::chrono::seconds SHARED_WALK_WAIT{30};

  platform::Result<std::shared_ptr<const MapTree>> tree_for(const std::filesystem::path& root,
                                                           const workspace_files::paths::BrainDataFolders& brain,
                                                           const workspace_files::policy::AiFilePolicy& policy);

  // How many times a folder was walked, for tests that a kept tree is used.
  std::uint64_t walks() const;

 private:
  struct Entry {
    std::uint64_t stamp = 0;
    std::vector<std::string> hidden_paths;
    bool policy_unreadable = false;
    std::optional<WorkspaceTreeNode> portal;
    std::shared_ptr<const MapTree> tree;
    std::uint64_t used = 0;
  };
  struct Walking {
    std::string key;
    std::uint64_t stamp = 0;
    std::shared_future<void> done;
  };
  struct Kept {
    std::vector<std::pair<std::string, Entry>> roots;
    std::vector<Walking> walking;  // walks under way of watched roots
    std::uint64_t uses = 0;
    std::uint64_t walks = 0;
  };
  mutable platform::runtime::Guarded<Kept> kept_;
};

// The process's one cache, used by every mint.
MapTreeCache& map_tree_cache();

}  // namespace code_index::map
