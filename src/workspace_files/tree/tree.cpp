#include "workspace_files/tree/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "app_shell/window_registry.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/text.hpp"
#include "platform/fs/beneath.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_entries.hpp"

namespace workspace_files::tree {

namespace {

namespace stdfs = std::filesystem;

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_portal(const WorkspaceTreeNode& node) { return node.path == "/.WorkspaceBrain" || node.name == BRAIN_PORTAL_NAME; }

}  // namespace

// Nearly every name is ASCII, where Unicode lower-casing agrees with the
// plain A-Z fold and its tables are pure cost.
void append_folded_tree_name(std::string& out, std::string_view name) {
  if (!is_ascii(name)) {
    out += platform::text::unicode_lower(name);
    return;
  }
  const std::size_t start = out.size();
  out += name;
  for (auto at = out.begin() + static_cast<std::ptrdiff_t>(start); at != out.end(); ++at) {
    if (*at >= 'A' && *at <= 'Z') *at = static_cast<char>(*at - 'A' + 'a');
  }
}

namespace {

std::string folded_tree_name(std::string_view name) {
  std::string folded;
  append_folded_tree_name(folded, name);
  return folded;
}

}  // namespace

// Each name is lowercased once instead of at every comparison: the sort is
// most of a wide folder's cost otherwise.
void sort_tree_nodes(std::vector<WorkspaceTreeNode>& nodes) {
  struct Keyed {
    bool portal;
    bool directory;
    std::string lower;
    WorkspaceTreeNode* node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) keyed.push_back({is_portal(node), node.is_directory, folded_tree_name(node.name), &node});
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

namespace {

std::uint64_t sum_file_count(const std::vector<WorkspaceTreeNode>& nodes);

WorkspaceTreeNode folder_node(std::string name, std::string path, std::vector<WorkspaceTreeNode> children) {
  WorkspaceTreeNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.path = std::move(path);
  node.file_count = sum_file_count(children);
  node.children = std::move(children);
  return node;
}

// A folder the walk does not enter: shown, its count unknown rather than 0.
WorkspaceTreeNode folder_past_depth_limit(std::string name, std::string path) {
  WorkspaceTreeNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.path = std::move(path);
  node.past_depth_limit = true;
  return node;
}

// Trimmed in batches rather than sorted after every file: compare_largest is
// a total order (paths are unique), so keeping the top CAP of each batch of
// 2 x CAP leaves exactly the files a trim after each one would have kept.
void add_candidate(std::vector<LargestCodeFile>& candidates,
                   LargestCodeFile file) {
  candidates.push_back(std::move(file));
  if (candidates.size() >= 2 * LARGEST_CANDIDATES_CAP) {
    std::nth_element(candidates.begin(), candidates.begin() + LARGEST_CANDIDATES_CAP, candidates.end(),
                     compare_largest);
    candidates.resize(LARGEST_CANDIDATES_CAP);
  }
}

// Lines of a file already open ("a\nb" and "a\r\nb" are 2, "a\n" is 1, empty
// is 0); none when it cannot be read or holds a NUL byte.
std::optional<std::uint64_t> count_lines_in(int fd) {
  char buffer[LINE_COUNT_BUFFER_BYTES];
  std::uint64_t lines = 0;
  bool open_line = false;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    const std::size_t size = static_cast<std::size_t>(got);
    if (std::memchr(buffer, '\0', size) != nullptr) return std::nullopt;
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + size, '\n'));
    open_line = buffer[size - 1] != '\n';
  }
  return lines + (open_line ? 1 : 0);
}



// How many folders of the way down a walk keeps open. A folder deeper than
// this is reached from the deepest one kept, by its names below it, so a walk
// holds at most this many descriptors however deep the tree goes.
constexpr std::size_t FOLDERS_KEPT_OPEN = 16;

struct Walk {
  ignore::WorkspaceIgnoreFilter& filter;
  std::vector<LargestCodeFile>& candidates;
  const TreeBuildServices& services;
};

// One folder on the way down: its entries so far and the folders in it
// still to walk. The walk keeps these on the heap, one per level, so a tree
// of any depth costs no stack.
struct Level {
  platform::process::UniqueFd fd;  // closed once listed when deeper than FOLDERS_KEPT_OPEN
  stdfs::path dir;                  // for the ignore filter's ".gitignore" reads
  std::string relative;             // below the root; "" for the walked folder
  std::string name;                 // in the folder above
  std::size_t depth = 0;            // folders above it below the walked folder
  std::vector<WorkspaceTreeNode> nodes;
  std::vector<std::string> folders;  // to walk, in listing order
  std::size_t next_folder = 0;
};

std::string node_path_of(std::string_view prefix, std::string_view name) {
  std::string node_path;
  node_path.reserve(prefix.size() + name.size() + 2);
  node_path += '/';
  if (!prefix.empty()) {
    node_path += prefix;
    node_path += '/';
  }
  node_path += name;
  return node_path;
}

// Lists the level's folder: files become nodes at once, folders wait in
// `folders` (or, past the depth a walk follows, become nodes unentered).
// `dir_fd` is taken over.
platform::Result<void> list_level(int dir_fd, Level& level, Walk& walk) {
  return for_each_folder_entry(dir_fd, [&](int folder, const FolderEntry& entry) -> platform::Result<void> {
    // Names stay as the disk has them, so the tree's paths lead back to
    // their files; they are escaped where the tree is shown (`to_json`).
    std::string node_path = node_path_of(level.relative, entry.name);
    const std::string_view relative = std::string_view(node_path).substr(1);
    if (walk.filter.is_ignored(relative, entry.is_dir)) return {};

    if (entry.is_dir) {
      if (level.depth + 1 > paths::MAX_FOLDER_DEPTH) {
        level.nodes.push_back(folder_past_depth_limit(entry.name, std::move(node_path)));
      } else {
        level.folders.emplace_back(entry.name);
      }
      return {};
    }

    WorkspaceTreeNode node;
    node.name = entry.name;
    node.path = std::move(node_path);
    node.size = static_cast<std::uint64_t>(entry.info.st_size);
    node.mtime_ms = mtime_ms(entry.info);
    if (walk.services.code_files.is_largest_code_file_path(node.path)) {
      // A pipe swapped in since the look must not hold the walk.
      platform::process::UniqueFd file(::openat(folder, entry.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (file) node.line_count = count_lines_in(file.get());
      if (node.line_count.value_or(0) > 0) {
        add_candidate(walk.candidates, {node.path, *node.size, node.line_count});
      }
    }
    level.nodes.push_back(std::move(node));
    return {};
  });
}

// Long names below the deepest folder kept open may add up to more than the
// kernel takes as one path; those are then opened one name at a time.
platform::fs::BeneathResolver resolver_for(const stdfs::path& below) {
  return below.native().size() < PATH_MAX ? platform::fs::BeneathResolver::best
                                          : platform::fs::BeneathResolver::descriptor_walk;
}

// Opens the folder `name` of the deepest level: from that level's own
// descriptor, or, past the folders kept open, by its names below the deepest
// level still open, never following a link. None when it is gone.
platform::Result<std::optional<platform::process::UniqueFd>> open_next_folder(const std::vector<Level>& levels,
                                                                             const std::string& name) {
  std::size_t anchor = levels.size() - 1;
  while (!levels[anchor].fd) --anchor;  // the walked folder's level is always open
  if (anchor == levels.size() - 1) {
    platform::process::UniqueFd fd(::openat(levels[anchor].fd.get(), name.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return std::optional(std::move(fd));
    if (errno == ENOENT) return std::nullopt;  // vanished mid-walk
    return platform::fail(platform::fs::os_text(errno));
  }
  stdfs::path below;
  for (std::size_t at = anchor + 1; at < levels.size(); ++at) below /= levels[at].name;
  below /= name;
  auto opened = platform::fs::open_beneath(levels[anchor].fd.get(), below, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                                           resolver_for(below));
  if (opened) return std::optional(std::move(*opened));
  if (opened.error() == platform::fs::os_text(ENOENT)) return std::nullopt;
  return platform::fail(opened.error());
}

// Whether the deepest level's folder is gone from the folder above it.
bool level_gone(const std::vector<Level>& levels) {
  std::size_t anchor = levels.size() - 2;
  while (!levels[anchor].fd) --anchor;
  stdfs::path below;
  for (std::size_t at = anchor + 1; at < levels.size(); ++at) below /= levels[at].name;
  auto seen = platform::fs::open_beneath(levels[anchor].fd.get(), below, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                                         resolver_for(below));
  return !seen && seen.error() == platform::fs::os_text(ENOENT);
}

// The walk of the folder open as `dir_fd` (taken over) and everything below
// it, depth first, without recursion: each level's folders are entered one
// after another from a list on the heap. Entries are read and stat'ed
// relative to open folders; no absolute path is looked up per entry.
platform::Result<std::vector<WorkspaceTreeNode>> walk_open_dir(int dir_fd, const stdfs::path& dir,
                                                               std::string_view prefix, Walk& walk) {
  std::vector<Level> levels;
  levels.push_back(Level{platform::process::UniqueFd(dir_fd), dir, std::string(prefix), {}, 0, {}, {}, 0});
  {
    // The listing takes a descriptor of its own; the level's stays open for
    // the folders in it.
    const int listing = ::dup(dir_fd);
    if (listing < 0) return platform::fail(platform::fs::os_text(errno));
    VV_TRY(list_level(listing, levels.back(), walk));
  }
  for (;;) {
    Level& deepest = levels.back();
    if (deepest.next_folder < deepest.folders.size()) {
      const std::string name = std::move(deepest.folders[deepest.next_folder++]);
      auto opened = VV_TRY(open_next_folder(levels, name));
      if (!opened) continue;
      Level child;
      child.dir = deepest.dir / name;
      child.relative = deepest.relative.empty() ? name : deepest.relative + "/" + name;
      child.name = name;
      child.depth = deepest.depth + 1;
      const bool kept_open = child.depth < FOLDERS_KEPT_OPEN;
      int listing = opened->release();
      if (kept_open) {
        child.fd = platform::process::UniqueFd(listing);
        listing = ::dup(listing);
        if (listing < 0) return platform::fail(platform::fs::os_text(errno));
      }
      walk.filter.enter_dir(child.dir, child.relative);
      levels.push_back(std::move(child));
      if (auto listed = list_level(listing, levels.back(), walk); !listed) {
        walk.filter.leave_dir(levels.back().relative);
        if (!level_gone(levels)) return platform::fail(listed.error());
        levels.pop_back();
      }
      continue;
    }
    // Every folder of the deepest level is walked: it is done.
    sort_tree_nodes(deepest.nodes);
    if (levels.size() == 1) return std::move(deepest.nodes);
    Level done = std::move(deepest);
    levels.pop_back();
    walk.filter.leave_dir(done.relative);
    levels.back().nodes.push_back(
        folder_node(std::move(done.name), node_path_of({}, done.relative), std::move(done.nodes)));
  }
}

}  // namespace

namespace {

// Written last, on a folder past the depth limit only.
constexpr std::string_view DEPTH_LIMIT_KEY = "depthLimit";

// The record's keys, in its order.
constexpr std::array<std::string_view, 11> NODE_KEYS = {
    "name", "kind", "path", "status", "lastModifiedBy", "lastModifiedAt",
    "lineCount", "fileCount", "size", "mtimeMs", "children"};

// A name or path as the record shows it: in place when escape_name would
// give it back unchanged (nearly always), else escaped into `held`. Pages
// of a wide folder write hundreds of these each.
std::string_view shown_name(std::string_view raw, std::string& held) {
  if (platform::text::is_shown_as_is(raw)) return raw;
  held = platform::text::escape_name(raw);
  return held;
}

}  // namespace

platform::OrderedJson to_json(const WorkspaceTreeNode& node) {
  auto optional_number = [](const std::optional<std::uint64_t>& value) {
    return value ? platform::OrderedJson(*value) : platform::OrderedJson(nullptr);
  };
  platform::OrderedJson children = nullptr;
  if (node.children) {
    children = platform::OrderedJson::array();
    for (const auto& child : *node.children) children.push_back(to_json(child));
  }
  // A newline, an escape byte or a byte that is not UTF-8 in a name is shown
  // escaped; the path readers decode it again, so the shown path reaches
  // the same file.
  platform::OrderedJson values[] = {
      platform::text::escape_name(node.name),
      node.is_directory ? "directory" : "file",
      platform::text::escape_name(node.path),
      "unmodified",
      nullptr,
      nullptr,
      optional_number(node.line_count),
      optional_number(node.file_count),
      optional_number(node.size),
      optional_number(node.mtime_ms),
      std::move(children),
  };
  // Every key once, in order: appended as they are rather than looked up
  // before each insert, which a page of a few hundred entries pays for.
  platform::OrderedJson out = platform::OrderedJson::object();
  auto& fields = out.get_ref<platform::OrderedJson::object_t&>();
  fields.reserve(NODE_KEYS.size() + 1);
  for (std::size_t at = 0; at < NODE_KEYS.size(); ++at) {
    fields.std::vector<platform::OrderedJson::object_t::value_type>::emplace_back(std::string(NODE_KEYS[at]),
                                                                                 std::move(values[at]));
  }
  if (node.past_depth_limit) {
    fields.std::vector<platform::OrderedJson::object_t::value_type>::emplace_back(std::string(DEPTH_LIMIT_KEY),
                                                                                 paths::MAX_FOLDER_DEPTH);
  }
  return out;
}

namespace {

// The record is written through a pointer into room made for its longest
// form: a page writes hundreds of records, and appending each of their
// twenty pieces to a string cost more than the rest of the page.
template <std::size_t N>
char* put(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

// Shown names hold no control character and are valid UTF-8: as JSON they
// only need their quotes and backslashes escaped.
char* put_json_chars(char* at, std::string_view shown) {
  for (const char c : shown) {
    if (c == '"' || c == '\\') *at++ = '\\';
    *at++ = c;
  }
  return at;
}

constexpr std::size_t NUMBER_MOST_BYTES = 20;  // 18446744073709551615; "null" is shorter

char* put_number(char* at, const std::optional<std::uint64_t>& value) {
  if (!value) return put(at, "null");
  return std::to_chars(at, at + NUMBER_MOST_BYTES, *value).ptr;
}

constexpr char RECORD_NAME[] = "{\"name\":\"";
constexpr char RECORD_DIRECTORY_PATH[] = "\",\"kind\":\"directory\",\"path\":\"";
constexpr char RECORD_FILE_PATH[] = "\",\"kind\":\"file\",\"path\":\"";
constexpr char RECORD_LINE_COUNT[] = "\",\"status\":\"unmodified\",\"lastModifiedBy\":null,\"lastModifiedAt\":null,\"lineCount\":";
constexpr char RECORD_FILE_COUNT[] = ",\"fileCount\":";
constexpr char RECORD_SIZE[] = ",\"size\":";
constexpr char RECORD_MTIME[] = ",\"mtimeMs\":";
constexpr char RECORD_END[] = ",\"children\":null}";
constexpr char RECORD_DEPTH_LIMIT[] = ",\"children\":null,\"depthLimit\":";
constexpr std::size_t RECORD_FIXED_BYTES = sizeof RECORD_NAME + sizeof RECORD_DIRECTORY_PATH + sizeof RECORD_LINE_COUNT +
                                           sizeof RECORD_FILE_COUNT + sizeof RECORD_SIZE + sizeof RECORD_MTIME +
                                           sizeof RECORD_DEPTH_LIMIT + 1 + 5 * NUMBER_MOST_BYTES;

}  // namespace

void append_tree_entry_json(std::string& out, const TreeEntryFields& entry) {
  std::string held_name;
  std::string held_path;
  const std::string_view name = shown_name(entry.name, held_name);
  const std::string_view path = shown_name(entry.path, held_path);
  const std::size_t start = out.size();
  // Each byte of a name takes at most two once escaped.
  const std::size_t most = RECORD_FIXED_BYTES + 2 * (name.size() + path.size());
  out.resize_and_overwrite(start + most, [&](char* text, std::size_t) {
    char* at = put(text + start, RECORD_NAME);
    at = put_json_chars(at, name);
    at = entry.is_directory ? put(at, RECORD_DIRECTORY_PATH) : put(at, RECORD_FILE_PATH);
    at = put_json_chars(at, path);
    at = put(at, RECORD_LINE_COUNT);
    at = put_number(at, entry.line_count);
    at = put(at, RECORD_FILE_COUNT);
    at = put_number(at, entry.file_count);
    at = put(at, RECORD_SIZE);
    at = put_number(at, entry.size);
    at = put(at, RECORD_MTIME);
    at = put_number(at, entry.mtime_ms);
    if (entry.past_depth_limit) {
      at = put(at, RECORD_DEPTH_LIMIT);
      at = put_number(at, paths::MAX_FOLDER_DEPTH);
      *at++ = '}';
    } else {
      at = put(at, RECORD_END);
    }
    return static_cast<std::size_t>(at - text);
  });
}

void append_tree_node_json(std::string& out, const WorkspaceTreeNode& node) {
  if (node.children) {
    out += platform::dump_compact(to_json(node));
    return;
  }
  append_tree_entry_json(out, TreeEntryFields{node.name, node.is_directory, node.path, node.line_count,
                                              node.file_count, node.size, node.mtime_ms, node.past_depth_limit});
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

namespace {

// 1 for each file, the folder's own count for each folder.
std::uint64_t sum_file_count(const std::vector<WorkspaceTreeNode>& nodes) {
  std::uint64_t total = 0;
  for (const auto& node : nodes) total += node.is_directory ? node.file_count.value_or(0) : 1;
  return total;
}

platform::Result<std::vector<WorkspaceTreeNode>> build_tree_inner(
    const stdfs::path& dir, std::string_view prefix, ignore::WorkspaceIgnoreFilter& filter,
    std::vector<LargestCodeFile>& candidates, const TreeBuildServices& services) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return platform::fail(platform::fs::os_text(errno));
  Walk walk{filter, candidates, services};
  return walk_open_dir(dir_fd, dir, prefix, walk);
}

// One portal folder and everything below it; never fails.
WorkspaceTreeNode build_brain_portal_child_inner(const stdfs::path& dir, std::string path, std::string name) {
  std::vector<WorkspaceTreeNode> children;
  std::error_code error;
  stdfs::directory_iterator listing(dir, error);
  if (!error) {
    for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
      if (error) break;
      const stdfs::path full = listing->path();
      std::string child_name = full.filename().string();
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
  sort_tree_nodes(children);
  return folder_node(std::move(name), std::move(path), std::move(children));
}

}  // namespace

std::optional<std::uint64_t> count_file_lines(const stdfs::path& path) {
  // A pipe swapped in since the walk must not hold the caller.
  platform::process::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file) return std::nullopt;
  return count_lines_in(file.get());
}

std::optional<WorkspaceTreeNode> build_brain_portal(const stdfs::path& root, const paths::BrainDataFolders& brain) {
  auto folder = brain.data_dir_for_root(root);
  if (!folder) return std::nullopt;
  std::vector<WorkspaceTreeNode> portal_children;
  for (const char* name : {"skills", "memories"}) {
    std::error_code error;
    if (!stdfs::is_directory(*folder / name, error)) continue;
    portal_children.push_back(
        build_brain_portal_child_inner(*folder / name, "/.WorkspaceBrain/" + std::string(name), name));
  }
  if (portal_children.empty()) return std::nullopt;
  sort_tree_nodes(portal_children);
  return folder_node(std::string(BRAIN_PORTAL_NAME), "/.WorkspaceBrain", std::move(portal_children));
}

platform::Result<WorkspaceTreeBuild> build_tree_for_dir(const stdfs::path& root, std::string_view prefix,
                                                        const TreeBuildServices& services) {
  ignore::WorkspaceIgnoreFilter filter(root);
  std::vector<LargestCodeFile> candidates;
  auto walked = build_tree_inner(root, prefix, filter, candidates, services);
  if (!walked) return platform::fail(walked.error());

  WorkspaceTreeBuild build;
  build.tree = std::move(*walked);
  if (auto portal = build_brain_portal(root, services.brain)) {
    build.tree.push_back(std::move(*portal));
    sort_tree_nodes(build.tree);
  }
  build.root_file_count = sum_file_count(build.tree);
  build.largest_files = take_top_largest_code_files(std::move(candidates), LARGEST_FILES_LIMIT);
  return build;
}

}  // namespace workspace_files::tree
