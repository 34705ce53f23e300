#include "workspace_files/tree/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_files::tree {

namespace {

namespace stdfs = std::filesystem;

// One folder on the way down and the folders in it still to walk. The walk
// keeps these on the heap, one per level, so a tree of any depth costs no
// stack.
struct WalkLevel {
  platform::process::UniqueFd fd;  // closed once listed when deeper than FOLDERS_KEPT_OPEN
  std::string relative;             // below the root
  std::string name;                 // in the folder above
  std::size_t depth = 0;            // folders `relative` names
  std::vector<std::string> folders;  // to walk, in the order given
  std::size_t next_folder = 0;
};

std::size_t names_in_relative(std::string_view relative) {
  return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

// A name that turned into a link or a file, or went, between its listing
// and its open: the folder listed is no longer there to walk.
bool folder_changed_under_walk(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

bool folder_changed_under_walk(const std::string& error) {
  return error == platform::fs::LINK_ON_THE_WAY_TEXT || error == platform::fs::os_text(ENOENT);
}

// A failure that says nothing of the folder itself: the walk cannot go on
// as asked, so it ends rather than pass folders over one after another.
bool walk_cannot_go_on(const std::string& error) {
  for (const int resource : {EMFILE, ENFILE, ENOMEM}) {
    if (error == platform::fs::os_text(resource)) return true;
  }
  return false;
}

// A listed entry kept to be given in name order.
struct WalkHeldName {
  std::string name;
  bool is_dir = false;
  std::optional<struct stat> info;
};

// The outcome of listing one folder: a failure of the visitor ends the walk
// as it is; one of the listing may be the folder going under it.
struct WalkListing {
  platform::Result<void> result;
  bool visitor_failed = false;
};

class FolderWalker {
 public:
  FolderWalker(FolderVisitor& visitor, ListingOrder order) : visitor_(visitor), order_(order) {}

  // Lists the deepest level's folder through `listing` (taken over).
  WalkListing list(int listing, WalkLevel& level) {
    WalkListing out{{}, false};
    std::string& relative = scratch_;
    relative = level.relative;
    if (!relative.empty()) relative += '/';
    const std::size_t stem = relative.size();
    const bool past_limit = level.depth + 1 > paths::MAX_FOLDER_DEPTH;
    const auto give = [&](int folder, const FolderName& name) -> platform::Result<void> {
      relative.resize(stem);
      relative += name.name;
      auto walk = visitor_.entry(WalkEntry{folder, name, relative, name.is_dir && past_limit});
      if (!walk) {
        out.visitor_failed = true;
        return platform::fail(std::move(walk.error()));
      }
      if (name.is_dir && *walk && !past_limit) level.folders.emplace_back(name.name);
      return {};
    };
    if (order_ == ListingOrder::as_listed) {
      out.result = for_each_folder_name(listing, give);
      return out;
    }
    held_.clear();
    // The descriptor stays open while the sorted entries are given, for the
    // visitor to open them by name.
    const int folder = ::dup(listing);
    if (folder < 0) {
      const int error = errno;
      ::close(listing);
      out.result = platform::fail(platform::fs::os_text(error));
      return out;
    }
    const platform::process::UniqueFd kept(folder);
    out.result = for_each_folder_name(listing, [&](int, const FolderName& name) -> platform::Result<void> {
      WalkHeldName held{name.name, name.is_dir, std::nullopt};
      if (name.info != nullptr) held.info = *name.info;
      held_.push_back(std::move(held));
      return {};
    });
    if (!out.result) return out;
    std::sort(held_.begin(), held_.end(), [](const WalkHeldName& a, const WalkHeldName& b) { return a.name < b.name; });
    for (const WalkHeldName& held : held_) {
      const FolderName name{held.name.c_str(), held.is_dir, held.info ? &*held.info : nullptr};
      out.result = give(folder, name);
      if (!out.result) return out;
    }
    return out;
  }

  platform::Result<void> walk(platform::process::UniqueFd start, std::string_view start_relative) {
    levels_.push_back(WalkLevel{std::move(start), std::string(start_relative), {}, names_in_relative(start_relative), {}, 0});
    {
      // The listing takes a descriptor of its own; the level's stays open
      // for the folders in it.
      const int listing = ::dup(levels_.back().fd.get());
      if (listing < 0) return platform::fail(platform::fs::os_text(errno));
      WalkListing listed = list(listing, levels_.back());
      if (!listed.result) return listed.result;
    }
    for (;;) {
      WalkLevel& deepest = levels_.back();
      if (deepest.next_folder == deepest.folders.size()) {
        if (levels_.size() == 1) return {};
        const std::string relative = std::move(deepest.relative);
        levels_.pop_back();
        visitor_.leave(relative, false);
        continue;
      }
      std::string name = std::move(deepest.folders[deepest.next_folder++]);
      auto opening = open_next_folder(name);
      const auto child_relative = [&] { return deepest.relative.empty() ? name : deepest.relative + "/" + name; };
      if (!opening) {
        if (walk_cannot_go_on(opening.error())) return platform::fail(std::move(opening.error()));
        visitor_.not_read(child_relative(), opening.error());
        continue;
      }
      auto& opened = *opening;
      if (!opened) continue;
      if (auto reason = unsearchable_reason(opened->get())) {
        visitor_.not_read(child_relative(), *reason);
        continue;
      }
      WalkLevel child;
      child.relative = child_relative();
      child.name = std::move(name);
      child.depth = deepest.depth + 1;
      const bool kept_open = levels_.size() < FOLDERS_KEPT_OPEN;
      int listing = opened->release();
      if (kept_open) {
        child.fd = platform::process::UniqueFd(listing);
        listing = ::dup(listing);
        if (listing < 0) return platform::fail(platform::fs::os_text(errno));
      }
      visitor_.enter(child.relative);
      levels_.push_back(std::move(child));
      WalkListing listed = list(listing, levels_.back());
      if (listed.result) continue;
      if (listed.visitor_failed) return listed.result;
      const bool gone = level_gone();
      if (!gone && walk_cannot_go_on(listed.result.error())) return listed.result;
      const std::string relative = std::move(levels_.back().relative);
      levels_.pop_back();
      visitor_.leave(relative, true);
      if (!gone) visitor_.not_read(relative, listed.result.error());
    }
  }

 private:
  // Long names below the deepest folder kept open may add up to more than
  // the kernel takes as one path; those are then opened one name at a time.
  static platform::fs::BeneathResolver long_path_resolver(const stdfs::path& below) {
    return below.native().size() < PATH_MAX ? platform::fs::BeneathResolver::best
                                            : platform::fs::BeneathResolver::descriptor_walk;
  }

  // The names from the deepest level still open down to the deepest level,
  // then `name`, and that open level.
  std::pair<std::size_t, stdfs::path> below_open(std::size_t from, const std::string& name) const {
    std::size_t anchor = from;
    while (!levels_[anchor].fd) --anchor;  // the start's level is always open
    stdfs::path below;
    for (std::size_t at = anchor + 1; at <= from; ++at) below /= levels_[at].name;
    if (!name.empty()) below /= name;
    return {anchor, std::move(below)};
  }

  // Opens the folder `name` of the deepest level: from that level's own
  // descriptor, or, past the folders kept open, by its names below the
  // deepest level still open, never following a link. None when it is gone
  // or no longer a folder.
  platform::Result<std::optional<platform::process::UniqueFd>> open_next_folder(const std::string& name) const {
    const WalkLevel& deepest = levels_.back();
    if (deepest.fd) {
      platform::process::UniqueFd fd(
          ::openat(deepest.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) return std::optional(std::move(fd));
      if (folder_changed_under_walk(errno)) return std::nullopt;
      return platform::fail(platform::fs::os_text(errno));
    }
    auto [anchor, below] = below_open(levels_.size() - 1, name);
    auto opened = platform::fs::open_beneath(levels_[anchor].fd.get(), below, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                                             long_path_resolver(below));
    if (opened) return std::optional(std::move(*opened));
    if (folder_changed_under_walk(opened.error())) return std::nullopt;
    return platform::fail(opened.error());
  }

  // Whether the deepest level's folder is gone from the folder above it.
  bool level_gone() const {
    auto [anchor, below] = below_open(levels_.size() - 2, levels_.back().name);
    auto seen = platform::fs::open_beneath(levels_[anchor].fd.get(), below, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                                           long_path_resolver(below));
    return !seen && folder_changed_under_walk(seen.error());
  }

  FolderVisitor& visitor_;
  ListingOrder order_;
  std::vector<WalkLevel> levels_;
  std::vector<WalkHeldName> held_;
  std::string scratch_;
};

}  // namespace

platform::Result<void> walk_folder_tree(platform::process::UniqueFd start, std::string_view start_relative,
                                        FolderVisitor& visitor, ListingOrder order) {
  if (!start) return platform::fail(platform::fs::os_text(EBADF));
  FolderWalker walker(visitor, order);
  return walker.walk(std::move(start), start_relative);
}

}  // namespace workspace_files::tree
