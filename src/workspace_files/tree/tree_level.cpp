#include "workspace_files/tree/tree_level.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/name_escape.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_entries.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/tree/kept_listings.hpp"
#include "workspace_files/tree/kept_rules.hpp"

namespace workspace_files::tree {

namespace {

namespace stdfs = std::filesystem;

// One folder name of a tree path: what a listing can hold, never a way up,
// across or out ("..", a "/" decoded from an escape, a NUL the kernel would
// end the name at).
bool is_one_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A tree path's name as shown may be escaped (a newline in a name, a
// backslash doubled): the name it is the printing of is opened, else the
// name as written, else the decoded one; a spelling that names two entries
// opens neither. Whichever name is
// opened is checked first and opened beneath `parent` without following a
// link, as the file readers open theirs. `unreadable` is set when the
// folder is there but cannot be opened or searched.
int open_child_dir(int parent, const std::string& shown, std::string& on_disk, std::string& unreadable) {
  const auto open_named = [parent, &unreadable](const std::string& name) {
    auto opened = platform::fs::open_beneath(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) {
      const std::string& error = opened.error();
      if (error != platform::fs::LINK_ON_THE_WAY_TEXT && error != platform::fs::os_text(ENOENT) &&
          error != platform::fs::os_text(ENOTDIR) && error != platform::fs::os_text(ELOOP)) {
        unreadable = error;
      }
      return -1;
    }
    if (auto reason = unsearchable_reason(opened->get())) {
      unreadable = *reason;
      return -1;
    }
    return opened->release();
  };
  const auto present = [parent](const std::string& name) {
    struct stat seen {};
    return ::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
  };
  on_disk = shown;
  auto decoded = platform::text::unescape_name(shown);
  if (decoded && !is_one_name(*decoded)) decoded.reset();
  const bool decoded_present = decoded && present(*decoded);
  // The tree's own printing of a name is that name; another spelling is
  // taken only when it cannot be read as two names.
  if (decoded_present && platform::text::is_printed_spelling(shown, *decoded)) {
    on_disk = *decoded;
    return open_named(*decoded);
  }
  const bool literal_present = is_one_name(shown) && present(shown);
  if (literal_present && decoded_present) return -1;
  if (literal_present) return open_named(shown);
  if (!decoded_present) return -1;
  on_disk = *decoded;
  return open_named(*decoded);
}

std::timespec wall_time(const platform::time::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return {static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
}

// The ignore rules of the root and of each folder on the way down to a
// folder, as a walk down to it holds them; a null pointer when one of the
// folders is ignored, which the tree does not show. `marks` are those of the
// files the rules are read from, taken before: rules read from the same
// files for an earlier page are used again.
RulesDownTo rules_down_to(const stdfs::path& root, const std::vector<std::string>& folders,
                          const std::vector<ListingStamp::Mark>& marks, const platform::time::Clock& clock) {
  // The root's own bytes: two roots never share a key, whatever their names.
  std::string key = root.native();
  for (const std::string& name : folders) {
    key += '\0';
    key += name;
  }
  if (auto kept = kept_rules().find(key, marks)) return *kept;
  const std::timespec read_at = wall_time(clock);
  auto filter = std::make_shared<ignore::WorkspaceIgnoreFilter>(root);
  RulesDownTo rules = filter;
  std::string relative;
  stdfs::path full = root;
  for (const std::string& name : folders) {
    relative = relative.empty() ? name : relative + "/" + name;
    if (filter->is_ignored(relative, true)) {
      rules = nullptr;
      break;
    }
    full /= name;
    filter->enter_dir(full, relative);
  }
  kept_rules().keep(std::move(key), marks, read_at, rules);
  return rules;
}

// The ignore files on the way to the listed folder that could not be read,
// after the page's own keys: "ignoreNotRead", [{"path": tree path, "reason"}].
void add_unread_rules(std::string& page, const std::vector<ignore::UnreadIgnoreFile>& unread) {
  platform::Json files = platform::Json::array();
  for (const auto& file : unread) {
    files.push_back(platform::Json{{"path", platform::text::escape_name("/" + file.relative)}, {"reason", file.reason}});
  }
  if (page.empty() || page.back() != '}') return;
  page.pop_back();
  page += ",\"ignoreNotRead\":";
  page += platform::dump_compact(files);
  page += '}';
}

}  // namespace

platform::Result<TreeLevelPage> list_tree_level(const stdfs::path& root, std::string_view folder, std::size_t offset,
                                                std::size_t byte_budget, const TreeBuildServices& services) {
  const auto not_a_tree_path = [&] { return platform::fail(std::string(NOT_A_TREE_PATH_TEXT) + std::string(folder)); };
  const auto not_read = [&](const std::string& reason) {
    return platform::fail(paths::fill_placeholders(FOLDER_NOT_READ_TEXT, {std::string(folder), reason}));
  };
  platform::process::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return platform::fail(platform::fs::os_text(errno));

  // Marked before they are read, so a change while they are read shows.
  ListingStamp stamp;
  stamp.generation = read_workspace_tree_generation(root);
  stamp.ignore_files.push_back(mark_of(dir.get(), ".gitignore", true));
  stamp.ignore_files.push_back(mark_of(dir.get(), ".git/info/exclude", true));
  std::vector<std::string> folders;  // on the way, as the disk names them
  std::string relative;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string part(folder.substr(start, slash - start));
    start = slash + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return not_a_tree_path();
    // The tree shows such a folder without its entries, as every walk of
    // the workspace leaves it.
    if (folders.size() + 1 > paths::MAX_FOLDER_DEPTH) {
      return platform::fail(
          paths::fill_placeholders(FOLDER_PAST_DEPTH_LIMIT_TEXT, {std::to_string(paths::MAX_FOLDER_DEPTH)}));
    }
    std::string on_disk;
    std::string unreadable;
    platform::process::UniqueFd child(open_child_dir(dir.get(), part, on_disk, unreadable));
    if (child.get() < 0 && !unreadable.empty()) return not_read(unreadable);
    if (child.get() < 0) return not_a_tree_path();
    relative = relative.empty() ? on_disk : relative + "/" + on_disk;
    stamp.ignore_files.push_back(mark_of(child.get(), ".gitignore", true));
    folders.push_back(std::move(on_disk));
    dir = std::move(child);
  }
  stamp.folder = mark_of(dir.get());
  std::optional<WorkspaceTreeNode> portal;
  if (relative.empty()) portal = build_brain_portal(root, services.brain);

  // The next page of a wide folder comes from the listing its first page
  // read, while nothing that listing was made from has changed.
  const std::string key = platform::fs::path_to_text_lossy(root) + '\n' + relative;
  std::optional<FolderListing> listing = kept_listings().take(key, stamp);
  if (listing && listing->portal() != portal) listing.reset();
  std::optional<std::timespec> read_at;  // none for a listing served again
  std::vector<ignore::UnreadIgnoreFile> unread_rules;
  if (listing) {
    // Its rules are the ones it was read under (their marks are in its
    // stamp), which let every folder on the way through; only a listing
    // made now reads them.
    listing->serve_again(std::move(dir));
  } else {
    const RulesDownTo filter = rules_down_to(root, folders, stamp.ignore_files, services.clock);
    if (!filter) return not_a_tree_path();
    unread_rules = filter->unread_ignore_files();
    read_at = wall_time(services.clock);
    auto fresh = FolderListing::read(dir.release(), relative, *filter);
    // The root that cannot be listed fails as it is; a folder below it says which.
    if (!fresh && !relative.empty()) return not_read(fresh.error());
    if (!fresh) return platform::fail(fresh.error());
    listing = std::move(*fresh);
    if (portal) listing->add_portal(*portal);
  }
  auto page = listing->page(offset, byte_budget);
  if (!page) return page;
  if (!unread_rules.empty()) add_unread_rules(page->json, unread_rules);
  // Only a folder that goes on is asked for again; one changed a moment
  // before it was read may have changed unseen.
  if (page->next_offset && (!read_at || listing_settled(stamp, *read_at))) {
    kept_listings().keep(key, std::move(stamp), std::move(*listing));
  }
  return page;
}

}  // namespace workspace_files::tree
