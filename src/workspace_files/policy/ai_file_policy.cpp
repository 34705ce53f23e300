/*
 * Decides which workspace paths the agent may see or edit, from two lists of marks kept in a JSON
 * file per workspace. The refusal checks load that file on each call and compare a path both as
 * written and as resolved on disk, while the root-file test and the tree filter take a policy
 * already loaded. Their comparisons all end in one match over normalized paths of the form "/a/b".
 * Storing replaces the whole file, and loading reads it back through the same parser that accepts
 * incoming JSON, so a stored change counts from the next load.
 */
#include "workspace_files/policy/ai_file_policy.hpp"

#include <array>

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::policy {

namespace {

// All or nothing: the first item that is not a string fails the whole list, so a damaged list is
// never applied in part. An empty array is a valid empty list.
platform::Result<std::vector<std::string>> string_list(const platform::Json& value) {
  if (!value.is_array()) return platform::fail("invalid type: " + std::string(value.type_name()) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return platform::fail("invalid type: " + std::string(item.type_name()) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The path relative to the root as it resolves on disk, when it resolves.
std::optional<std::string> resolved_workspace_url(const std::filesystem::path& root, std::string_view path) {
  std::string normalized = normalize_url(path);
  if (normalized.empty()) return std::nullopt;
  std::filesystem::path candidate(std::string(platform::text::trim(path)));
  // The slash normalize_url put in front is dropped, because joining an absolute right-hand side
  // would replace the root instead of extending it.
  if (!candidate.is_absolute()) candidate = root / normalized.substr(1);
  auto real_root = platform::fs::canonicalize_existing_prefix(root);
  auto real_path = platform::fs::canonicalize_existing_prefix(candidate.lexically_normal());
  if (!real_root || !real_path) return std::nullopt;
  // The resolved root is the base here. If the root is itself reached through a link, the resolved
  // path would not begin with the root as written.
  return to_workspace_url(*real_root, platform::fs::path_to_text_lossy(*real_path));
}

// The written form catches a mark on a link's own name, the resolved form a mark on its target.
// With "docs" linking to "secret" in the root, "docs/a" is tested as "/docs/a" and then as
// "/secret/a".
bool matches_anywhere(const std::filesystem::path& root, std::string_view path, const std::vector<std::string>& entries) {
  if (matches_policy_path(to_workspace_url(root, path), entries)) return true;
  auto resolved = resolved_workspace_url(root, path);
  return resolved && matches_policy_path(*resolved, entries);
}

}  // namespace

platform::Result<AiFilePolicy> parse_policy(const platform::Json& value) {
  AiFilePolicy policy;
  if (value.is_object()) {
    for (auto [key, target] : {std::pair{"hiddenPaths", &policy.hidden_paths},
                               std::pair{"editBlockedPaths", &policy.edit_blocked_paths}}) {
      const platform::Json* member = platform::find_member(value, key);
      // A missing key leaves its list empty, while a present key of the wrong type fails the whole
      // policy.
      if (member == nullptr) continue;
      auto list = string_list(*member);
      if (!list) return platform::fail(list.error());
      *target = std::move(*list);
    }
    return policy;
  }
  // Position decides the meaning: [] marks nothing, [["/a"]] only hides "/a", and [[], ["/a"]]
  // only blocks edits to it. The size limit also keeps the index within the two targets below.
  if (value.is_array() && value.size() <= 2) {
    std::vector<std::string>* targets[] = {&policy.hidden_paths, &policy.edit_blocked_paths};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto list = string_list(value[i]);
      if (!list) return platform::fail(list.error());
      *targets[i] = std::move(*list);
    }
    return policy;
  }
  return platform::fail("invalid type: " + std::string(value.type_name()) + ", expected struct AiFilePolicy");
}

namespace {

// Compact, "hiddenPaths" first, the lists exactly as received.
std::string serialize_policy(const AiFilePolicy& policy) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["hiddenPaths"] = policy.hidden_paths;
  out["editBlockedPaths"] = policy.edit_blocked_paths;
  return platform::dump_compact(out);
}

}  // namespace

AiFilePolicy load_for_root(const paths::BrainDataFolders& brain, const std::filesystem::path& root) {
  auto dir = brain.data_dir_for_root(root);
  if (!dir) return {};
  std::filesystem::path file = *dir / POLICY_FILE_NAME;
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link under the policy's name counts as
  // present. Reading it then fails and gives the unreadable policy, not the empty one.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
  AiFilePolicy unreadable;
  unreadable.unreadable = true;
  auto text = platform::fs::read_file(file);
  if (!text) return unreadable;
  auto parsed = platform::parse_json(*text);
  if (!parsed) return unreadable;
  auto policy = parse_policy(*parsed);
  return policy ? *policy : unreadable;
}

// Gives paths one spelling: "src\a//b/" becomes "/src/a/b". Blank text stays empty and so remains
// distinct from the root "/". Steps such as ".." are kept, and letter case is unchanged.
std::string normalize_url(std::string_view text) {
  std::string out(platform::text::trim(text));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  for (std::size_t at = out.find("//"); at != std::string::npos; at = out.find("//")) out.erase(at, 1);
  if (out.empty()) return out;
  if (out.front() != '/') out.insert(out.begin(), '/');
  if (out == "/") return out;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Strips the root from a path below it. With root "/home/u/ws", "/home/u/ws/src/a" becomes
// "/src/a" and the root itself becomes "/". A path elsewhere is returned normalized but otherwise
// whole.
std::string to_workspace_url(const std::filesystem::path& root, std::string_view path) {
  std::string normalized = normalize_url(path);
  if (normalized.empty()) return normalized;
  std::string root_url = normalize_url(platform::fs::path_to_text_lossy(root));
  if (root_url.empty()) return normalized;
  if (normalized == root_url) return "/";
  if (root_url == "/") return normalized;
  // The slash test keeps a sibling apart: "/home/u/ws2/a" starts with the root's text too, but the
  // next character is "2".
  if (normalized.starts_with(root_url) && normalized[root_url.size()] == '/') {
    std::string rest = normalized.substr(root_url.size());
    return rest.empty() ? "/" : rest;
  }
  return normalized;
}

// An entry covers its own path and whatever lies below it: "/src" matches "/src/a.cpp" but not
// "/src2". Letter case counts, so a caller that wants to ignore it must fold both sides first.
bool matches_policy_path(std::string_view path, const std::vector<std::string>& entries) {
  // A name is marked as the window shows it (a newline or a byte that is not
  // UTF-8 escaped) and asked about as the disk has it, or the other way
  // round: both sides are compared in the shown form. Printable names are
  // unchanged by it; a hostile one can only be covered by more marks, never
  // slip past its own.
  // Either side may come printed or as the disk has it, and printing is not
  // undone by printing again (a backslash doubles): each side is taken in
  // both forms, so a mark covers its name whichever way either came.
  const auto forms = [](std::string_view text) {
    std::array<std::string, 2> both = {normalize_url(platform::text::escape_name(text)),
                                       normalize_url(platform::text::printed_once(text))};
    return both;
  };
  const auto asked = forms(path);
  if (asked[0].empty() && asked[1].empty()) return false;
  for (const auto& raw : entries) {
    for (const std::string& entry : forms(raw)) {
      // An empty entry is a prefix of every path and the character at index 0 is "/", so without
      // this skip one blank mark would cover the whole workspace.
      if (entry.empty() || entry == "/") continue;
      for (const std::string& normalized : asked) {
        if (normalized.empty()) continue;
        if (normalized == entry || (normalized.starts_with(entry) && normalized[entry.size()] == '/')) return true;
      }
    }
  }
  return false;
}

// An empty result means the write may go ahead. Hidden is tested before blocked, so a path on both
// lists gets the "File not found." text and its existence is not given away.
std::optional<std::string> refuse_agent_write(const paths::BrainDataFolders& brain,
                                              const std::filesystem::path& root, std::string_view path) {
  AiFilePolicy policy = load_for_root(brain, root);
  if (policy.unreadable || matches_anywhere(root, path, policy.hidden_paths)) return std::string(HIDDEN_REFUSAL);
  if (matches_anywhere(root, path, policy.edit_blocked_paths)) return std::string(BLOCKED_REFUSAL);
  return std::nullopt;
}

// The edit-blocked list is not consulted, so a path marked only there stays readable.
std::optional<std::string> refuse_hidden_read(const paths::BrainDataFolders& brain,
                                              const std::filesystem::path& root, std::string_view path) {
  AiFilePolicy policy = load_for_root(brain, root);
  if (policy.unreadable || matches_anywhere(root, path, policy.hidden_paths)) return std::string(HIDDEN_REFUSAL);
  return std::nullopt;
}

bool is_hidden_root_file(std::string_view file_name, const AiFilePolicy& policy) {
  std::string_view trimmed = platform::text::trim(file_name);
  if (trimmed.empty()) return false;
  if (policy.unreadable) return true;
  std::string path = "/" + platform::text::ascii_lower(trimmed);
  std::vector<std::string> lowered;
  // Entries are folded like the name above, so a mark "README.md" becomes "/readme.md" and matches
  // "ReadMe.MD". The folding is ASCII only.
  for (const auto& entry : policy.hidden_paths) lowered.push_back(platform::text::ascii_lower(normalize_url(entry)));
  return matches_policy_path(path, lowered);
}

std::vector<tree::WorkspaceTreeNode> filter_visible_tree(std::vector<tree::WorkspaceTreeNode> nodes,
                                                                 const AiFilePolicy& policy) {
  if (policy.unreadable) return {};
  // Filtered in place: a large folder's tree is never copied, and with
  // nothing hidden it is not even looked through.
  if (policy.hidden_paths.empty()) return nodes;
  // Node paths are matched as they stand, so they must already be relative to the root like the
  // entries. Erasing first drops a hidden folder with its subtree, and the recursion below visits
  // only what remains.
  std::erase_if(nodes, [&](const tree::WorkspaceTreeNode& node) {
    return matches_policy_path(node.path, policy.hidden_paths);
  });
  for (auto& node : nodes) {
    if (node.children) node.children = filter_visible_tree(std::move(*node.children), policy);
  }
  return nodes;
}

platform::Result<void> store_policy(const paths::BrainDataFolders& brain, std::string_view workspace_root,
                                    const AiFilePolicy& policy) {
  std::filesystem::path root{std::string(platform::text::trim(workspace_root))};
  std::error_code error;
  // The error code overload makes a missing or inaccessible root a plain failure instead of an
  // exception, and nothing has been written by then.
  if (root.empty() || !std::filesystem::is_directory(root, error)) return platform::fail(std::string(ROOT_NOT_A_FOLDER));
  auto dir = brain.data_dir_for_root(root);
  if (!dir) return platform::fail(dir.error());
  return platform::fs::write_file_atomic(*dir / POLICY_FILE_NAME, serialize_policy(policy));
}

}  // namespace workspace_files::policy
