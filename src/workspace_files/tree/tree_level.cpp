#include "workspace_files/tree/tree_level.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/name_escape.hpp"
#include "workspace_files/tree/folder_entries.hpp"

namespace workspace_files::tree {

namespace {

namespace stdfs = std::filesystem;



// A tree path's name as shown may be escaped (a newline in a name); the
// disk's own name is tried first, the decoded one after.
int open_child_dir(int parent, const std::string& shown, std::string& on_disk) {
  on_disk = shown;
  int fd = ::openat(parent, shown.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  auto decoded = platform::text::unescape_name(shown);
  if (!decoded) return fd;
  on_disk = *decoded;
  return ::openat(parent, decoded->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}


// The entries of one open folder (taken over), folders without their own.
platform::Result<std::vector<WorkspaceTreeNode>> read_level(int dir_fd, const std::string& relative,
                                                            const ignore::WorkspaceIgnoreFilter& filter) {
  std::vector<WorkspaceTreeNode> nodes;
  VV_TRY(for_each_folder_entry(dir_fd, [&](int, const FolderEntry& entry) -> platform::Result<void> {
    WorkspaceTreeNode node;
    node.name = entry.name;
    node.path = relative.empty() ? "/" + node.name : "/" + relative + "/" + node.name;
    if (filter.is_ignored(std::string_view(node.path).substr(1), entry.is_dir)) return {};
    node.is_directory = entry.is_dir;
    if (!entry.is_dir) {
      node.size = static_cast<std::uint64_t>(entry.info.st_size);
      node.mtime_ms = mtime_ms(entry.info);
    }
    nodes.push_back(std::move(node));
    return {};
  }));
  return nodes;
}

// The page's own keys around its entries: {"children":[],"nextOffset":n,"total":n}.
constexpr std::size_t PAGE_KEYS_BYTES = 80;

// The entry as the reply carries it, with the comma before it: escaped names
// can be four times their bytes, so they are measured, not guessed.
std::size_t entry_bytes(const WorkspaceTreeNode& node) { return platform::dump_compact(to_json(node)).size() + 1; }

}  // namespace

platform::Result<TreeLevelPage> list_tree_level(const stdfs::path& root, std::string_view folder, std::size_t offset,
                                                std::size_t byte_budget, const TreeBuildServices& services) {
  platform::process::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return platform::fail(platform::fs::os_text(errno));

  ignore::WorkspaceIgnoreFilter filter(root);
  std::string relative;
  stdfs::path full = root;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string part(folder.substr(start, slash - start));
    start = slash + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return platform::fail(std::string(NOT_A_TREE_PATH_TEXT) + std::string(folder));
    std::string on_disk;
    platform::process::UniqueFd child(open_child_dir(dir.get(), part, on_disk));
    if (child.get() < 0) return platform::fail(std::string(NOT_A_TREE_PATH_TEXT) + std::string(folder));
    const std::string next = relative.empty() ? on_disk : relative + "/" + on_disk;
    if (filter.is_ignored(next, true)) return platform::fail(std::string(NOT_A_TREE_PATH_TEXT) + std::string(folder));
    full /= on_disk;
    filter.enter_dir(full, next);
    relative = next;
    dir = std::move(child);
  }

  auto nodes = read_level(dir.release(), relative, filter);
  if (!nodes) return platform::fail(nodes.error());
  if (relative.empty()) {
    if (auto portal = build_brain_portal(root, services.brain)) nodes->push_back(std::move(*portal));
  }
  sort_tree_nodes(*nodes);

  TreeLevelPage page;
  page.total = nodes->size();
  std::size_t used = 0;
  std::size_t at = offset;
  for (; at < nodes->size(); ++at) {
    const std::size_t bytes = entry_bytes((*nodes)[at]);
    // A page holds at least one entry, so every folder can be read to its end.
    if (at > offset && PAGE_KEYS_BYTES + used + bytes > byte_budget) break;
    used += bytes;
    page.children.push_back(std::move((*nodes)[at]));
  }
  if (at < nodes->size()) page.next_offset = at;
  return page;
}

platform::OrderedJson to_json(const TreeLevelPage& page) {
  platform::OrderedJson out = platform::OrderedJson::object();
  platform::OrderedJson children = platform::OrderedJson::array();
  for (const auto& child : page.children) children.push_back(to_json(child));
  out["children"] = std::move(children);
  out["nextOffset"] = page.next_offset ? platform::OrderedJson(*page.next_offset) : platform::OrderedJson(nullptr);
  out["total"] = page.total;
  return out;
}

}  // namespace workspace_files::tree
