#include "workspace_files/tree/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app_shell/window_registry.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_entries.hpp"
#include "workspace_files/tree/folder_walk.hpp"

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

// A folder the walk could not read: shown, its count unknown rather than 0.
WorkspaceTreeNode folder_not_read(std::string name, std::string path, std::string_view reason) {
  WorkspaceTreeNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.path = std::move(path);
  node.not_read = std::string(reason);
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

// A node's path: "/" and the path below the root.
std::string tree_node_path(std::string_view relative) {
  std::string node_path;
  node_path.reserve(relative.size() + 1);
  node_path += '/';
  node_path += relative;
  return node_path;
}

// The tree's side of the walk: files become nodes as their folder is
// listed, a folder becomes a node with its children once walked, and a
// folder past the depth limit a node unentered. One list of nodes per level
// on the way down, on the heap.
class TreeVisitor final : public FolderVisitor {
 public:
  TreeVisitor(const stdfs::path& dir, std::string_view prefix, ignore::WorkspaceIgnoreFilter& filter,
              std::vector<LargestCodeFile>& candidates, const TreeBuildServices& services)
      : dir_(dir), prefix_(prefix), filter_(filter), candidates_(candidates), services_(services) {
    levels_.emplace_back();
  }

  platform::Result<bool> entry(const WalkEntry& entry) override {
    // Names stay as the disk has them, so the tree's paths lead back to
    // their files; they are escaped where the tree is shown (`to_json`).
    if (filter_.is_ignored(entry.relative, entry.listed.is_dir)) return false;
    if (entry.listed.is_dir) {
      if (entry.past_depth_limit) {
        levels_.back().push_back(folder_past_depth_limit(entry.listed.name, tree_node_path(entry.relative)));
      }
      return true;
    }
    struct stat info {};
    if (entry.listed.info != nullptr) {
      info = *entry.listed.info;
    } else if (!VV_TRY(stat_listed_file(entry.folder, entry.listed.name, info))) {
      return false;
    }
    WorkspaceTreeNode node;
    node.name = entry.listed.name;
    node.path = tree_node_path(entry.relative);
    node.size = static_cast<std::uint64_t>(info.st_size);
    node.mtime_ms = mtime_ms(info);
    if (services_.code_files.is_largest_code_file_path(node.path)) {
      // A pipe swapped in since the look must not hold the walk.
      platform::process::UniqueFd file(
          ::openat(entry.folder, entry.listed.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (file) node.line_count = count_lines_in(file.get());
      if (node.line_count.value_or(0) > 0) add_candidate(candidates_, {node.path, *node.size, node.line_count});
    }
    levels_.back().push_back(std::move(node));
    return false;
  }

  void enter(std::string_view relative) override {
    filter_.enter_dir(dir_ / below_walked(relative), relative);
    levels_.emplace_back();
  }

  void leave(std::string_view relative, bool gone) override {
    filter_.leave_dir(relative);
    std::vector<WorkspaceTreeNode> done = std::move(levels_.back());
    levels_.pop_back();
    if (gone) return;
    sort_tree_nodes(done);
    const auto slash = relative.rfind('/');
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    levels_.back().push_back(folder_node(std::move(name), tree_node_path(relative), std::move(done)));
  }

  void not_read(std::string_view relative, std::string_view reason) override {
    const auto slash = relative.rfind('/');
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    levels_.back().push_back(folder_not_read(std::move(name), tree_node_path(relative), reason));
  }

  std::vector<WorkspaceTreeNode> take_walked() {
    sort_tree_nodes(levels_.front());
    return std::move(levels_.front());
  }

 private:
  std::string_view below_walked(std::string_view relative) const {
    if (prefix_.empty()) return relative;
    return relative.substr(std::min(relative.size(), prefix_.size() + 1));
  }

  const stdfs::path& dir_;
  std::string_view prefix_;
  ignore::WorkspaceIgnoreFilter& filter_;
  std::vector<LargestCodeFile>& candidates_;
  const TreeBuildServices& services_;
  std::vector<std::vector<WorkspaceTreeNode>> levels_;
};

}  // namespace

namespace {

// Written last, on a folder past the depth limit only.
constexpr std::string_view DEPTH_LIMIT_KEY = "depthLimit";
// Written last, on a folder that could not be read only.
constexpr std::string_view NOT_READ_KEY = "notRead";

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
  if (node.not_read) {
    fields.std::vector<platform::OrderedJson::object_t::value_type>::emplace_back(std::string(NOT_READ_KEY),
                                                                                 *node.not_read);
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
  if (entry.not_read) {
    // Seldom met: written through the JSON value, which escapes the reason.
    WorkspaceTreeNode node;
    node.name = std::string(entry.name);
    node.is_directory = entry.is_directory;
    node.path = std::string(entry.path);
    node.not_read = std::string(*entry.not_read);
    out += platform::dump_compact(to_json(node));
    return;
  }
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
                                              node.file_count, node.size, node.mtime_ms, node.past_depth_limit,
                                              node.not_read});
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
  platform::process::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return platform::fail(platform::fs::os_text(errno));
  TreeVisitor visitor(dir, prefix, filter, candidates, services);
  VV_TRY(walk_folder_tree(std::move(dir_fd), prefix, visitor));
  return visitor.take_walked();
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
