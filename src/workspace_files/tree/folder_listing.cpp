#include "workspace_files/tree/folder_listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/fs.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_entries.hpp"

namespace workspace_files::tree {

namespace {

// How many entries are put in order at a time: more than a page of the
// budget holds, so one round nearly always serves the page.
constexpr std::size_t ORDER_AHEAD = 512;

// The page's own keys around its entries: {"children":[],"nextOffset":n,"total":n}.
constexpr std::size_t PAGE_KEYS_BYTES = 80;
constexpr std::string_view PAGE_HEAD = "{\"children\":[";

// Room made for a page's text at once; a page of the window's budget fits.
constexpr std::size_t PAGE_TEXT_RESERVE = 64 * 1024;

// A listing of fewer entries than this stays in the cache between the stats
// of a page as it was read, and is not laid out again in the tree's order.
constexpr std::size_t ENTRIES_LAID_OUT_FROM = 2048;

// How much of a folded name its order key holds (two words).
constexpr std::size_t KEY_BYTES = 16;

// The bytes of the name from `from` on as one word, the first in the high
// byte, so comparing words compares the bytes as unsigned, in order.
std::uint64_t word_at(std::string_view name, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t at = from; at < from + 8; ++at) {
    word <<= 8;
    if (at < name.size()) word |= static_cast<unsigned char>(name[at]);
  }
  return word;
}

}  // namespace

std::string_view FolderListing::name_of(const Listed& entry) const {
  return std::string_view(names_).substr(entry.name_at, entry.name_size);
}

void FolderListing::add(std::string_view name, bool is_dir, bool from_brain) {
  Listed listed{};
  listed.name_at = names_.size();
  listed.name_size = static_cast<std::uint32_t>(name.size());
  listed.is_dir = is_dir;
  listed.from_brain = from_brain;
  names_ += name;
  listed.folded_at = listed.name_at;
  listed.folded_size = listed.name_size;
  // Most names are their own fold (no capital, nothing past ASCII).
  if (std::any_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c & 0x80) != 0; })) {
    listed.folded_at = names_.size();
    append_folded_tree_name(names_, name);
    listed.folded_size = static_cast<std::uint32_t>(names_.size() - listed.folded_at);
    const std::string_view folded = std::string_view(names_).substr(listed.folded_at);
    if (folded == name) {
      names_.resize(listed.folded_at);
      listed.folded_at = listed.name_at;
    }
  }
  const std::string_view key = std::string_view(names_).substr(listed.folded_at, listed.folded_size);
  const bool portal = from_brain || name == BRAIN_PORTAL_NAME;
  order_.push_back(OrderKey{word_at(key, 0), word_at(key, 8), static_cast<std::uint32_t>(entries_.size()),
                            static_cast<std::uint8_t>((portal ? 0 : 2) + (is_dir ? 0 : 1)), key.size() > KEY_BYTES});
  entries_.push_back(listed);
}

// The tree's order (see sort_tree_nodes), made total by the listing's
// order, so a partial ordering puts each entry where a stable sort of all
// of them would.
bool FolderListing::before(const OrderKey& a, const OrderKey& b) const {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.head != b.head) return a.head < b.head;
  if (a.next != b.next) return a.next < b.next;
  if (a.longer || b.longer) {
    const auto rest = [this](const OrderKey& key) {
      const Listed& entry = entries_[key.entry];
      if (entry.folded_size <= KEY_BYTES) return std::string_view();
      return std::string_view(names_).substr(entry.folded_at + KEY_BYTES, entry.folded_size - KEY_BYTES);
    };
    if (const int folded = rest(a).compare(rest(b)); folded != 0) return folded < 0;
  }
  return a.entry < b.entry;
}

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
    if (filter.is_entry_ignored(path, entry.is_dir)) return {};
    listing.add(std::string_view(path).substr(stem), entry.is_dir, false);
    return {};
  }));
  return listing;
}

void FolderListing::add_portal(WorkspaceTreeNode portal) {
  add(portal.name, true, true);
  portal_ = std::move(portal);
}

void FolderListing::serve_again(platform::process::UniqueFd dir) {
  dir_ = std::move(dir);
  if (all_ordered_) return;
  std::sort(order_.begin(), order_.end(), [this](const OrderKey& a, const OrderKey& b) { return before(a, b); });
  all_ordered_ = true;
  if (entries_.size() < ENTRIES_LAID_OUT_FROM) return;
  // Laid out again in that order, so each later page reads its entries and
  // names front to back: read in the listing's order, every entry of a page
  // cost a miss of the cache, which the stats between them had emptied.
  // Nothing is ordered again, so the keys' listing order may go.
  std::string names;
  names.reserve(names_.size());
  std::vector<Listed> entries;
  entries.reserve(entries_.size());
  for (OrderKey& key : order_) {
    Listed listed = entries_[key.entry];
    const bool own_fold = listed.folded_at == listed.name_at;
    const std::size_t name_at = names.size();
    names.append(names_, listed.name_at, listed.name_size);
    if (!own_fold) names.append(names_, listed.folded_at, listed.folded_size);
    listed.folded_at = own_fold ? name_at : name_at + listed.name_size;
    listed.name_at = name_at;
    key.entry = static_cast<std::uint32_t>(entries.size());
    entries.push_back(listed);
  }
  names_ = std::move(names);
  entries_ = std::move(entries);
}

platform::Result<TreeLevelPage> FolderListing::page(std::size_t offset, std::size_t byte_budget) {
  const auto before = [this](const OrderKey& a, const OrderKey& b) { return this->before(a, b); };
  const auto begin = order_.begin();
  const auto end = order_.end();
  const std::size_t count = order_.size();
  // This folder's own folders are one level deeper than it, which is as deep
  // as the walks read when they are past the limit.
  const std::size_t depth =
      relative_.empty() ? 0 : static_cast<std::size_t>(std::count(relative_.begin(), relative_.end(), '/')) + 1;
  const bool folders_past_depth_limit = depth + 1 > paths::MAX_FOLDER_DEPTH;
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
  std::string& text = page.json;
  text.reserve(std::min(byte_budget, PAGE_TEXT_RESERVE));
  text += PAGE_HEAD;
  std::string path = "/";
  if (!relative_.empty()) {
    path += relative_;
    path += '/';
  }
  const std::size_t stem = path.size();
  std::size_t shown = 0;
  std::size_t gone = 0;
  std::size_t at = offset;
  for (; at < count; ++at) {
    if (at >= ordered) order_through(at + ORDER_AHEAD);
    const Listed& entry = entries_[order_[at].entry];
    const std::size_t mark = text.size();
    if (entry.from_brain) {
      if (shown > 0) text += ',';
      append_tree_node_json(text, *portal_);
    } else {
      const std::string_view name = name_of(entry);
      path.resize(stem);
      path += name;
      TreeEntryFields fields;
      fields.name = name;
      fields.is_directory = entry.is_dir;
      fields.path = path;
      fields.past_depth_limit = entry.is_dir && folders_past_depth_limit;
      // A folder shown as not read is never asked for: the row says so
      // before it is opened, as the whole walk does.
      std::optional<std::string> not_read;
      if (entry.is_dir && !fields.past_depth_limit) {
        not_read = folder_unreadable_reason(dir_.get(), path.c_str() + stem);
        fields.not_read = not_read;
      }
      if (!entry.is_dir) {
        struct stat info {};
        const bool still_a_file = VV_TRY(stat_listed_file(dir_.get(), path.c_str() + stem, info));
        if (!still_a_file) {
          ++gone;
          continue;
        }
        fields.size = static_cast<std::uint64_t>(info.st_size);
        fields.mtime_ms = mtime_ms(info);
      }
      if (shown > 0) text += ',';
      append_tree_entry_json(text, fields);
    }
    // The budget counts a comma with every entry. A page holds at least one
    // entry, so every folder can be read to its end.
    if (shown > 0 && PAGE_KEYS_BYTES + (text.size() - PAGE_HEAD.size()) + 1 > byte_budget) {
      text.resize(mark);
      break;
    }
    ++shown;
  }
  page.total = count - gone;
  if (at < count) page.next_offset = at - gone;
  text += "],\"nextOffset\":";
  text += page.next_offset ? std::to_string(*page.next_offset) : std::string("null");
  text += ",\"total\":";
  text += std::to_string(page.total);
  text += '}';
  return page;
}

}  // namespace workspace_files::tree
