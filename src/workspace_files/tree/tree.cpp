#include "workspace_files/tree/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app_shell/window_registry.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::tree {

namespace {

namespace stdfs = std::filesystem;

std::string lowercase_name(std::string_view name) { return platform::text::unicode_lower(name); }

bool is_portal(const WorkspaceTreeNode& node) { return node.path == "/.WorkspaceBrain" || node.name == BRAIN_PORTAL_NAME; }

std::optional<std::uint64_t> mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
}

std::string errno_text(int error) { return platform::error_string(std::error_code(error, std::generic_category())); }

// compare_tree_nodes with each name lowercased once instead of at every
// comparison: the sort is most of a wide folder's cost otherwise.
void sort_nodes(std::vector<WorkspaceTreeNode>& nodes) {
  struct Keyed {
    bool portal;
    bool directory;
    std::string lower;
    WorkspaceTreeNode* node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) keyed.push_back({is_portal(node), node.is_directory, lowercase_name(node.name), &node});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.portal != b.portal) return a.portal;
    if (a.directory != b.directory) return a.directory;
    return a.lower < b.lower;
  });
  std::vector<WorkspaceTreeNode> sorted;
  sorted.reserve(nodes.size());
  for (auto& entry : keyed) sorted.push_back(std::move(*entry.node));
  nodes = std::move(sorted);
}

WorkspaceTreeNode folder_node(std::string name, std::string path, std::vector<WorkspaceTreeNode> children) {
  WorkspaceTreeNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.path = std::move(path);
  node.file_count = sum_file_count(children);
  node.children = std::move(children);
  return node;
}

void add_candidate(std::vector<LargestCodeFile>& candidates,
                   LargestCodeFile file) {
  bool was_full = candidates.size() >= LARGEST_CANDIDATES_CAP;
  candidates.push_back(std::move(file));
  if (was_full) {
    std::stable_sort(candidates.begin(), candidates.end(), compare_largest);
    candidates.resize(LARGEST_CANDIDATES_CAP);
  }
}

}  // namespace

platform::OrderedJson to_json(const WorkspaceTreeNode& node) {
  auto optional_number = [](const std::optional<std::uint64_t>& value) {
    return value ? platform::OrderedJson(*value) : platform::OrderedJson(nullptr);
  };
  platform::OrderedJson out = platform::OrderedJson::object();
  out["name"] = node.name;
  out["kind"] = node.is_directory ? "directory" : "file";
  out["path"] = node.path;
  out["status"] = "unmodified";
  out["lastModifiedBy"] = nullptr;
  out["lastModifiedAt"] = nullptr;
  out["lineCount"] = optional_number(node.line_count);
  out["fileCount"] = optional_number(node.file_count);
  out["size"] = optional_number(node.size);
  out["mtimeMs"] = optional_number(node.mtime_ms);
  if (node.children) {
    platform::OrderedJson children = platform::OrderedJson::array();
    for (const auto& child : *node.children) children.push_back(to_json(child));
    out["children"] = std::move(children);
  } else {
    out["children"] = nullptr;
  }
  return out;
}

platform::OrderedJson to_json(const WorkspaceTreeBuild& build) {
  platform::OrderedJson out = platform::OrderedJson::object();
  platform::OrderedJson tree = platform::OrderedJson::array();
  for (const auto& node : build.tree) tree.push_back(to_json(node));
  platform::OrderedJson largest = platform::OrderedJson::array();
  for (const auto& file : build.largest_files) largest.push_back(to_json(file));
  out["tree"] = std::move(tree);
  out["largestFiles"] = std::move(largest);
  out["rootFileCount"] = build.root_file_count;
  return out;
}

std::weak_ordering compare_tree_nodes(const WorkspaceTreeNode& a, const WorkspaceTreeNode& b) {
  bool portal_a = is_portal(a);
  bool portal_b = is_portal(b);
  if (portal_a != portal_b) return portal_a ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.is_directory != b.is_directory) {
    return a.is_directory ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  int order = lowercase_name(a.name).compare(lowercase_name(b.name));
  if (order < 0) return std::weak_ordering::less;
  if (order > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::uint64_t sum_file_count(const std::vector<WorkspaceTreeNode>& nodes) {
  std::uint64_t total = 0;
  for (const auto& node : nodes) total += node.is_directory ? node.file_count.value_or(0) : 1;
  return total;
}

std::optional<std::uint64_t> count_file_lines(const stdfs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[LINE_COUNT_BUFFER_BYTES];
  std::uint64_t lines = 0;
  bool open_line = false;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    if (chunk.find('\0') != std::string_view::npos) {
      ::close(fd);
      return std::nullopt;
    }
    for (std::size_t at = chunk.find('\n'); at != std::string_view::npos; at = chunk.find('\n', at + 1)) ++lines;
    open_line = chunk.back() != '\n';
  }
  ::close(fd);
  return lines + (open_line ? 1 : 0);
}

platform::Result<std::vector<WorkspaceTreeNode>> build_tree_inner(
    const stdfs::path& dir, std::string_view prefix, ignore::WorkspaceIgnoreFilter& filter,
    std::vector<LargestCodeFile>& candidates, const TreeBuildServices& services) {
  std::error_code error;
  stdfs::directory_iterator listing(dir, error);
  if (error) return platform::fail(platform::error_string(error));

  std::vector<WorkspaceTreeNode> nodes;
  for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
    if (error) return platform::fail(platform::error_string(error));
    const stdfs::path full = listing->path();
    std::string name = platform::fs::path_to_text_lossy(full.filename());
    std::string relative = prefix.empty() ? name : std::string(prefix) + "/" + name;

    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) {
      // Gone since the listing (a build output being cleaned, an editor's
      // swap file): the tree is a snapshot, not a lock on the folder.
      if (errno == ENOENT) continue;
      return platform::fail(errno_text(errno));
    }
    const bool is_dir = S_ISDIR(info.st_mode);
    if (!is_dir && !S_ISREG(info.st_mode)) continue;  // links, sockets, pipes, devices
    if (filter.is_ignored(relative, is_dir)) continue;
    std::string node_path = "/" + relative;

    if (is_dir) {
      filter.enter_dir(full, relative);
      auto children = build_tree_inner(full, relative, filter, candidates, services);
      filter.leave_dir(relative);
      if (!children) {
        std::error_code still;
        if (!stdfs::exists(stdfs::symlink_status(full, still))) continue;  // vanished mid-walk
        return platform::fail(children.error());
      }
      nodes.push_back(folder_node(std::move(name), std::move(node_path), std::move(*children)));
      continue;
    }

    WorkspaceTreeNode node;
    node.name = std::move(name);
    node.path = std::move(node_path);
    node.size = static_cast<std::uint64_t>(info.st_size);
    node.mtime_ms = mtime_ms(info);
    if (services.code_files.is_largest_code_file_path(node.path)) {
      node.line_count = count_file_lines(full);
      if (node.line_count.value_or(0) > 0) {
        add_candidate(candidates, {node.path, *node.size, node.line_count});
      }
    }
    nodes.push_back(std::move(node));
  }
  sort_nodes(nodes);
  return nodes;
}

WorkspaceTreeNode build_brain_portal_child_inner(const stdfs::path& dir, std::string path, std::string name) {
  std::vector<WorkspaceTreeNode> children;
  std::error_code error;
  stdfs::directory_iterator listing(dir, error);
  if (!error) {
    for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
      if (error) break;
      const stdfs::path full = listing->path();
      std::string child_name = platform::fs::path_to_text_lossy(full.filename());
      std::string child_path = path + "/" + child_name;
      struct stat info {};
      if (::lstat(full.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        children.push_back(build_brain_portal_child_inner(full, std::move(child_path), std::move(child_name)));
      } else if (S_ISREG(info.st_mode)) {
        WorkspaceTreeNode node;
        node.name = std::move(child_name);
        node.path = std::move(child_path);
        node.size = static_cast<std::uint64_t>(info.st_size);
        node.mtime_ms = mtime_ms(info);
        children.push_back(std::move(node));
      }
    }
  }
  sort_nodes(children);
  return folder_node(std::move(name), std::move(path), std::move(children));
}

platform::Result<WorkspaceTreeBuild> build_tree_for_dir(const stdfs::path& root, std::string_view prefix,
                                                        const TreeBuildServices& services) {
  ignore::WorkspaceIgnoreFilter filter(root);
  std::vector<LargestCodeFile> candidates;
  auto walked = build_tree_inner(root, prefix, filter, candidates, services);
  if (!walked) return platform::fail(walked.error());

  WorkspaceTreeBuild build;
  build.tree = std::move(*walked);
  if (auto brain = services.brain.data_dir_for_root(root)) {
    std::vector<WorkspaceTreeNode> portal_children;
    for (const char* name : {"skills", "memories"}) {
      std::error_code error;
      if (!stdfs::is_directory(*brain / name, error)) continue;
      portal_children.push_back(
          build_brain_portal_child_inner(*brain / name, "/.WorkspaceBrain/" + std::string(name), name));
    }
    if (!portal_children.empty()) {
      sort_nodes(portal_children);
      build.tree.push_back(
          folder_node(std::string(BRAIN_PORTAL_NAME), "/.WorkspaceBrain", std::move(portal_children)));
      sort_nodes(build.tree);
    }
  }
  build.root_file_count = sum_file_count(build.tree);
  build.largest_files = take_top_largest_code_files(std::move(candidates), LARGEST_FILES_LIMIT);
  return build;
}

}  // namespace workspace_files::tree
