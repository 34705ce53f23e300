#pragma once

// One folder's entries for the tree's pages. A folder of 100,000 files is
// read by name and kind only; the entries are put in the tree's order only
// as far as the asked page reaches, and only the page's files are stat'ed
// for their size and time. What a page shows is what listing, stat'ing and
// sorting every entry would show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/fd.hpp"
#include "platform/result.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "workspace_files/tree/tree.hpp"

namespace workspace_files::tree {

struct TreeLevelPage {
  // The page as the window receives it, written compact:
  // {"children": [...], "nextOffset": n or null, "total": n}. Each entry is
  // the record the whole tree writes for it; folders come without their
  // entries (children null), each listed when it is opened, and the
  // ".WorkspaceBrain" folder comes whole.
  std::string json;
  // Where the next page starts; none when this page ends the folder.
  std::optional<std::size_t> next_offset;
  std::size_t total = 0;
};

class FolderListing {
 public:
  // Reads the open folder `dir_fd` (taken over; kept for the page's stats).
  // `relative` is its path below the root ("" for the root); `filter` has
  // entered the folder, found shown, and the entries it ignores are left out.
  static platform::Result<FolderListing> read(int dir_fd, std::string relative,
                                              const ignore::WorkspaceIgnoreFilter& filter);

  // The ".WorkspaceBrain" folder, which is not on disk.
  void add_portal(WorkspaceTreeNode portal);
  const std::optional<WorkspaceTreeNode>& portal() const { return portal_; }

  // For a listing kept from an earlier page: the folder open afresh (the
  // same folder, unchanged since), where this page's files are stat'ed, and
  // every entry put in order once, so each later page is cut from the order
  // without ordering the rest again.
  void serve_again(platform::process::UniqueFd dir);

  // The entries from `offset` on, as many as fit in `byte_budget` of JSON
  // (at least one), written as the reply carries them. A file gone (or no longer a file) since the listing is
  // left out, and the total and next offset say what a listing made now
  // would, so the next page starts where this one ended.
  platform::Result<TreeLevelPage> page(std::size_t offset, std::size_t byte_budget);

 private:
  // An entry's name and its fold, both held in `names_`.
  struct Listed {
    std::size_t name_at;
    std::size_t folded_at;  // name_at when the name is its own fold
    std::uint32_t name_size;
    std::uint32_t folded_size;
    bool is_dir;
    bool from_brain;  // the brain's folder itself, kept whole in `portal_`
  };
  // An entry's place in the tree's order, most of it in the key itself so
  // that ordering 100,000 entries seldom looks at their names: its class
  // (the portal, or one of that name on disk, first; then folders; then
  // files), the first bytes of its folded name, the rest of that name, and
  // last its place in the listing, which keeps names equal once folded as
  // they came.
  struct OrderKey {
    std::uint64_t head;  // folded bytes 0-7, then 8-15, big-endian, padded with
    std::uint64_t next;  // zeros (no name holds a NUL, so shorter sorts first)
    std::uint32_t entry;  // in `entries_`, which is the listing's order
    std::uint8_t rank;
    bool longer;  // the folded name goes on past the two words
  };

  void add(std::string_view name, bool is_dir, bool from_brain);
  std::string_view name_of(const Listed& entry) const;
  bool before(const OrderKey& a, const OrderKey& b) const;

  platform::process::UniqueFd dir_;
  std::string relative_;
  std::string names_;
  std::vector<Listed> entries_;
  std::vector<OrderKey> order_;
  bool all_ordered_ = false;
  std::optional<WorkspaceTreeNode> portal_;
};

}  // namespace workspace_files::tree
