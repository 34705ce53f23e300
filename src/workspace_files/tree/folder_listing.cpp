#include "workspace_files/tree/folder_listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/fs.hpp"
#include "workspace_files/tree/folder_entries.hpp"

namespace workspace_files::tree {

namespace {

// How many entries are put in order at a time: more than a page of the
// budget holds, so one round nearly always serves the page.
constexpr std::size_t ORDER_AHEAD = 512;

// The page's own keys around its entries: {"children":[],"nextOffset":n,"total":n}.
constexpr std::size_t PAGE_KEYS_BYTES = 80;

// The entry as the reply carries it, with the comma before it: escaped names
// can be four times their bytes, so they are measured, not guessed.
std::size_t entry_bytes(const WorkspaceTreeNode& node) { return tree_node_json_bytes(node) + 1; }

}  // namespace

platform::Result<FolderListing> FolderListing::read(int dir_fd, std::string relative,
                                                    const ignore::WorkspaceIgnoreFilter& filter) {
  FolderListing listing;
  listing.dir_ = platform::process::UniqueFd(dir_fd);
  listing.relative_ = std::move(relative);
  // The listing reads through its own descriptor and closes it; this one
  // stays for the page's stats.
  const int reading = ::dup(dir_fd);
  if (reading < 0) return platform::fail(platform::fs::os_text(errno));
  std::string path = listing.relative_.empty() ? "" : listing.relative_ + "/";
  const std::size_t stem = path.size();
  VV_TRY(for_each_folder_name(reading, [&](int, const FolderName& entry) -> platform::Result<void> {
    path.resize(stem);
    path += entry.name;
    if (filter.is_ignored(path, entry.is_dir)) return {};
    const auto order = static_cast<std::uint32_t>(listing.entries_.size());
    listing.entries_.push_back(
        Listed{entry.name, folded_tree_name(entry.name), entry.is_dir, entry.name == BRAIN_PORTAL_NAME, false, order});
    return {};
  }));
  return listing;
}

void FolderListing::add_portal(WorkspaceTreeNode portal) {
  const auto order = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(Listed{portal.name, folded_tree_name(portal.name), true, true, true, order});
  portal_ = std::move(portal);
}

namespace {

// The tree's order (see sort_tree_nodes), made total by the listing's
// order, so a partial ordering puts each entry where a stable sort of all
// of them would.
template <class Listed>
bool listed_before(const Listed& a, const Listed& b) {
  if (a.portal != b.portal) return a.portal;
  if (a.is_dir != b.is_dir) return a.is_dir;
  if (const int folded = a.folded.compare(b.folded); folded != 0) return folded < 0;
  return a.order < b.order;
}

}  // namespace

void FolderListing::serve_again(platform::process::UniqueFd dir) {
  dir_ = std::move(dir);
  if (all_ordered_) return;
  std::sort(entries_.begin(), entries_.end(), listed_before<Listed>);
  all_ordered_ = true;
}

platform::Result<TreeLevelPage> FolderListing::page(std::size_t offset, std::size_t byte_budget) {
  const auto before = listed_before<Listed>;
  const auto begin = entries_.begin();
  const auto end = entries_.end();
  const std::size_t count = entries_.size();
  // What comes before the page only needs to be the right entries.
  if (!all_ordered_ && offset > 0 && offset < count) {
    std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(offset), end, before);
  }
  std::size_t ordered = all_ordered_ ? count : std::min(offset, count);
  const auto order_through = [&](std::size_t upto) {
    upto = std::min(upto, count);
    if (upto <= ordered) return;
    const auto first = begin + static_cast<std::ptrdiff_t>(ordered);
    const auto last = begin + static_cast<std::ptrdiff_t>(upto);
    if (last != end) std::nth_element(first, last, end, before);
    std::sort(first, last, before);
    ordered = upto;
  };

  TreeLevelPage page;
  std::size_t gone = 0;
  std::size_t used = 0;
  std::size_t at = offset;
  for (; at < count; ++at) {
    if (at >= ordered) order_through(at + ORDER_AHEAD);
    const Listed& entry = entries_[at];
    WorkspaceTreeNode node;
    if (entry.from_brain) {
      node = *portal_;
    } else {
      if (!entry.is_dir) {
        struct stat info {};
        const bool still_a_file = VV_TRY(stat_listed_file(dir_.get(), entry.name.c_str(), info));
        if (!still_a_file) {
          ++gone;
          continue;
        }
        node.size = static_cast<std::uint64_t>(info.st_size);
        node.mtime_ms = mtime_ms(info);
      }
      node.name = entry.name;
      node.is_directory = entry.is_dir;
      node.path.reserve(relative_.size() + entry.name.size() + 2);
      node.path += '/';
      if (!relative_.empty()) {
        node.path += relative_;
        node.path += '/';
      }
      node.path += entry.name;
    }
    const std::size_t bytes = entry_bytes(node);
    // A page holds at least one entry, so every folder can be read to its end.
    if (!page.children.empty() && PAGE_KEYS_BYTES + used + bytes > byte_budget) break;
    used += bytes;
    page.children.push_back(std::move(node));
  }
  page.total = count - gone;
  if (at < count) page.next_offset = at - gone;
  return page;
}

}  // namespace workspace_files::tree
