/*
 * Keeps two maps for each workspace root: who last edited a file, and when the program itself last
 * wrote it. Both are keyed through root_key and path_key, so different spellings of a path meet in
 * one entry, and both sit behind one lock. record_edit fills both maps; the external notes look at
 * the write times before crediting the user. Lookups fall back to User where nothing is recorded.
 */
#include "workspace_files/attribution/edit_attribution.hpp"

#include "workspace_files/paths/canonical.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::attribution {

namespace {

std::string slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// "/" when `path` is `prefix` itself; the rest when it lies below it.
std::optional<std::string> strip_root(const std::string& path, const std::string& prefix) {
  // A root of "/" becomes empty once its trailing slash is cut. The caller then keeps the whole
  // text, which gives the same key.
  if (prefix.empty()) return std::nullopt;
  if (path == prefix) return std::string("/");
  // The check for "/" keeps sibling folders apart: with prefix "/w/app", "/w/app/x" gives "x" but
  // "/w/app2/x" gives nothing.
  if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/') {
    return path.substr(prefix.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<EditWho> edit_who_from_source(std::string_view source) {
  std::string word = platform::text::ascii_lower(platform::text::trim(source));
  if (word == "a" || word == "agent" || word == "bot" || word == "browser-command") return EditWho::Agent;
  if (word == "u" || word == "user" || word == "human" || word == "github") return EditWho::User;
  return std::nullopt;
}

// The registry's methods call this before taking the lock, so its disk lookups do not hold up
// other callers.
std::string root_key(const std::filesystem::path& root) {
  auto identity = paths::workspace_identity_path(root);
  return without_trailing_slashes(slashed(platform::fs::path_to_text_lossy(identity)));
}

namespace {

// `path_key` with the root's identity text already worked out.
std::string path_key_below(const std::filesystem::path& root, const std::string& identity, std::string_view path) {
  std::string text = slashed(std::string(platform::text::trim(path)));
  if (text.empty()) return "/";
  // The identity is tried first, then the root as the caller spelled it. If "/link" resolves to
  // "/real", both "/real/a.txt" and "/link/a.txt" become "/a.txt".
  std::optional<std::string> rest = strip_root(text, identity);
  if (!rest) rest = strip_root(text, without_trailing_slashes(slashed(platform::fs::path_to_text_lossy(root))));
  // Text below neither spelling is taken as relative to the root, so "src/a.cpp" and "/src/a.cpp"
  // share the key "/src/a.cpp".
  std::string remainder = rest ? *rest : text;
  std::size_t start = remainder.find_first_not_of('/');
  if (start == std::string::npos) return "/";
  return "/" + remainder.substr(start);
}

}  // namespace

std::string path_key(const std::filesystem::path& root, std::string_view path) {
  return path_key_below(root, root_key(root), path);
}

namespace {

void prune_expired_suppress(RootAttribution& record, std::chrono::steady_clock::time_point now) {
  std::erase_if(record.suppressed_at, [&](const auto& entry) {
    // Age is cut to whole seconds: 1999 ms counts as 1 and stays, 2000 ms counts as 2 and goes.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.second);
    return age >= SUPPRESS_WINDOW;  // a negative age truncates towards 0 and stays
  });
}

}  // namespace

void EditAttributionRegistry::record_edit(const std::filesystem::path& root, std::string_view path, EditWho who) {
  std::string root_text = root_key(root);
  std::string key = path_key(root, path);
  if (key == "/") return;
  auto roots = roots_.lock();
  if (!roots) return;
  // Read after the lock is held, so time spent waiting for it does not shorten the window.
  auto now = clock_.steady_now();
  RootAttribution& record = (**roots)[root_text];
  // No timer clears old write times; they go when a later call touches the same root. The editor
  // entries do not expire.
  prune_expired_suppress(record, now);
  record.who_by_path[key] = who;
  record.suppressed_at[key] = now;
}

EditWho EditAttributionRegistry::who_for_path(const std::filesystem::path& root, std::string_view path) {
  std::string root_text = root_key(root);
  std::string key = path_key(root, path);
  auto roots = roots_.lock();
  if (!roots) return EditWho::User;
  // Uses find, not [], so asking about an unknown root does not create a record for it.
  auto found = (*roots)->find(root_text);
  if (found == (*roots)->end()) return EditWho::User;
  auto who = found->second.who_by_path.find(key);
  return who == found->second.who_by_path.end() ? EditWho::User : who->second;
}

std::vector<EditWho> EditAttributionRegistry::who_for_paths(const std::filesystem::path& root,
                                                            const std::vector<std::string>& paths) {
  // The root's identity resolves links on disk: once for the whole list.
  const std::string root_text = root_key(root);
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) keys.push_back(path_key_below(root, root_text, path));
  // Filled with User up front, so every early return still gives one answer per path.
  std::vector<EditWho> out(paths.size(), EditWho::User);
  auto roots = roots_.lock();
  if (!roots) return out;
  auto found = (*roots)->find(root_text);
  if (found == (*roots)->end()) return out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto who = found->second.who_by_path.find(keys[i]);
    if (who != found->second.who_by_path.end()) out[i] = who->second;
  }
  return out;
}

bool EditAttributionRegistry::is_host_write_echo(const std::filesystem::path& root, std::string_view path) {
  std::string root_text = root_key(root);
  std::string key = path_key(root, path);
  if (key == "/") return false;
  auto roots = roots_.lock();
  if (!roots) return false;
  auto found = (*roots)->find(root_text);
  if (found == (*roots)->end()) return false;
  // After pruning, mere presence means the window is open. The entry is not used up, so several
  // notifications from one write are all recognised.
  prune_expired_suppress(found->second, clock_.steady_now());
  return found->second.suppressed_at.contains(key);
}

void EditAttributionRegistry::note_external_edit(const std::filesystem::path& root, std::string_view path) {
  std::string root_text = root_key(root);
  std::string key = path_key(root, path);
  if (key == "/") return;
  auto roots = roots_.lock();
  if (!roots) return;
  RootAttribution& record = (**roots)[root_text];
  prune_expired_suppress(record, clock_.steady_now());
  // Within the window the recorded editor stands: a notification 0.5 s after an agent's write
  // leaves Agent, one after 2 s sets User.
  if (record.suppressed_at.contains(key)) return;
  record.who_by_path[key] = EditWho::User;
}

void EditAttributionRegistry::note_external_rename(const std::filesystem::path& root, std::string_view old_path,
                                                   std::string_view new_path) {
  std::string root_text = root_key(root);
  std::string old_key = path_key(root, old_path);
  std::string new_key = path_key(root, new_path);
  if (old_key == "/" || new_key == "/") return;
  auto roots = roots_.lock();
  if (!roots) return;
  RootAttribution& record = (**roots)[root_text];
  prune_expired_suppress(record, clock_.steady_now());
  std::optional<EditWho> old_who;
  if (auto found = record.who_by_path.find(old_key); found != record.who_by_path.end()) {
    old_who = found->second;
    record.who_by_path.erase(found);
  }
  // Closes the old path's window, so a new file appearing there at once is credited to the user.
  record.suppressed_at.erase(old_key);
  // An open window on the new path means the program wrote there. A known editor of the old path
  // moves along; otherwise the new path's entry stays, as when an unrecorded temporary file is
  // renamed over a file just recorded for the agent.
  if (record.suppressed_at.contains(new_key)) {
    if (old_who) record.who_by_path[new_key] = *old_who;
  } else {
    record.who_by_path[new_key] = EditWho::User;
  }
}

// Drops the open windows along with the editors, so a late notification of an earlier write then
// counts as the user's.
void EditAttributionRegistry::clear_root(const std::filesystem::path& root) {
  std::string root_text = root_key(root);
  auto roots = roots_.lock();
  if (!roots) return;
  (*roots)->erase(root_text);
}

// Never destroyed: file watchers on detached threads note edits here and
// may still run while the process exits.
EditAttributionRegistry& registry() {
  static EditAttributionRegistry* const REGISTRY = new EditAttributionRegistry;
  return *REGISTRY;
}

}  // namespace workspace_files::attribution
