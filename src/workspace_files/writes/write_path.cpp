#include "workspace_files/writes/write_path.hpp"

#include <sys/stat.h>

#include <iostream>
#include <system_error>

#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/watcher/watcher.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/locked_replace.hpp"
#include "workspace_files/writes/read_text.hpp"
#include "workspace_files/writes/write_texts.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/utf8.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;

platform::OrderedJson to_json(const WriteFileResult& result) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["diffStats"] = to_json(result.diff_stats);
  out["beforeContent"] = result.before_content;
  out["existed"] = result.existed;
  out["bytesWritten"] = result.bytes_written;
  if (result.kept_before) {
    out["beforeKept"] = result.kept_before->id;
    out["beforeBytes"] = result.kept_before->size;
  }
  return out;
}

namespace {

// The change event names the file as the tree prints it: its own bytes below
// the folder (a name that is not UTF-8, or holds a backslash, included), so
// the window finds the one file the write reached.
std::string event_path(const paths::ResolvedPath& place, std::string_view path) {
  std::error_code top_error;
  std::error_code folder_error;
  const stdfs::path top = stdfs::weakly_canonical(place.root, top_error);
  const stdfs::path folder = stdfs::weakly_canonical(place.resolved.parent_path(), folder_error);
  if (top_error || folder_error || place.resolved.filename().empty()) return attribution::path_key(place.root, path);
  const stdfs::path relative = (folder / place.resolved.filename()).lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return attribution::path_key(place.root, path);
  if (relative == ".") return "/";
  return "/" + platform::text::escape_name(relative.native());
}

}  // namespace

platform::Result<WriteFileResult> write_workspace_file_at(const WriteServices& services,
                                                          const paths::ResolvedPath& place, std::string_view path,
                                                          std::string_view content,
                                                          const std::optional<std::string>& source,
                                                          const std::optional<std::string_view>& unchanged_since,
                                                          const std::optional<std::string>& restore_id) {
  const stdfs::path& root = place.root;
  // A pipe, socket or device is not ours to replace, and reading what is
  // there first could wait for good on a pipe with no writer.
  if (platform::fs::is_special_file(place.resolved)) {
    return platform::fail(platform::fs::not_regular_file_text(stdfs::path(std::string(path))));
  }
  std::optional<stdfs::path> database;
  if (services.code_index != nullptr) {
    auto found = services.code_index->database_path(root);
    if (!found) return platform::fail(found.error());
    database = std::move(*found);
  }

  Keeping keeping;
  if (database) keeping.cache_folder = database->parent_path();
  keeping.restore_id = restore_id;
  auto replaced = replace_locked(place.jail, place.resolved, path, content, unchanged_since, WRITE_LOCK_WAIT, keeping);
  if (!replaced) return platform::fail(replaced.error());
  const bool existed = replaced->existed;
  std::string before_text = std::move(replaced->before_text);

  WriteFileResult result;
  result.diff_stats = diff_stats(before_text, content);
  result.before_content = std::move(before_text);
  result.existed = existed;
  result.bytes_written = restore_id ? replaced->restored_bytes : content.size();
  result.kept_before = std::move(replaced->kept_before);

  bool by_agent = false;
  if (source) {
    if (auto editor = attribution::edit_who_from_source(*source)) {
      attribution::record_edit(root, path, *editor);
      by_agent = *editor == attribution::EditWho::Agent;
    }
  }
  if (!existed) tree::bump_workspace_tree_generation(root);

  if (services.code_index != nullptr && database) {
    auto indexed = watcher::with_desktop_block_index_lock(root, [&]() {
      return services.code_index->index_workspace_path_inner(root, *database, path, true);
    });
    if (!indexed) std::cerr << WRITE_REINDEX_FAILED << path << ": " << indexed.error() << std::endl;
  }

  const std::string key = event_path(place, path);
  if (by_agent && services.events != nullptr && key != "/") {
    auto payload = watcher::desktop_fs_change_payload(
        paths::workspace_identity_path(root), existed ? "change" : "add", key, std::nullopt,
        std::nullopt);
    payload["source"] = "bot";
    payload["diffStats"] = to_json(result.diff_stats);
    payload["beforeContent"] = result.before_content;
    payload["content"] = std::string(content);
    if (result.kept_before) {
      payload["beforeKept"] = result.kept_before->id;
      payload["beforeBytes"] = result.kept_before->size;
    }
    (void)services.events->emit(watcher::DESKTOP_FS_CHANGE_EVENT, platform::Json(payload));
  }
  return result;
}

namespace {

// The key of a path as its text reads, for a window without a root to key it
// against: "/" and the relative path.
std::string text_key(std::string_view path) {
  auto relative = paths::jailed_relative_path(path);
  if (!relative) return {};
  return "/" + paths::forward_slashes(platform::fs::path_to_text_lossy(relative->lexically_normal()));
}

// A file's review key is its own name, byte for byte: "/" and its path below
// the window's root, however the caller spelled it (a printed escape, a
// backslash that belongs to the name, "./", an absolute path). Only the
// folders on the way are resolved, so a link is keyed as itself.
std::string file_key(const app_shell::WindowWorkspaceState& entry, std::string_view path, const stdfs::path& target) {
  if (!entry.workspace_root) return text_key(path);
  std::error_code top_error;
  std::error_code folder_error;
  const stdfs::path top = stdfs::weakly_canonical(*entry.workspace_root, top_error);
  const stdfs::path folder = stdfs::weakly_canonical(target.parent_path(), folder_error);
  if (top_error || folder_error || target.filename().empty()) return text_key(path);
  const stdfs::path relative = (folder / target.filename()).lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return {};
  if (relative == ".") return "/";
  return "/" + relative.native();
}

void remember_under_key(app_shell::WindowWorkspaceState& entry, const std::string& key, const stdfs::path& target,
                        const stdfs::path& jail);

// The agent edits the files a person reviews: every window open on the folder
// keeps the content the file had before its first change, as the window's
// own writes do. Calls `fn(entry, key)` for each, under the registry lock,
// the key that of the file the write reaches (a final link followed, as the
// write follows it); a poisoned registry calls nothing.
template <class Fn>
void for_windows_on(const app_shell::AppHandle& app, const paths::ResolvedPath& resolved, Fn fn) {
  const stdfs::path& root = resolved.root;
  const stdfs::path& target = resolved.resolved;
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return;
  auto windows = registry->windows.lock();
  if (!windows) return;
  for (auto& [label, entry] : **windows) {
    if (!entry.workspace_root || !paths::folders_equivalent(*entry.workspace_root, root)) continue;
    std::error_code top_error;
    std::error_code file_error;
    const stdfs::path top = stdfs::weakly_canonical(*entry.workspace_root, top_error);
    const stdfs::path file = stdfs::weakly_canonical(target, file_error);
    if (top_error || file_error) continue;
    const stdfs::path relative = file.lexically_relative(top);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") continue;
    fn(entry, "/" + relative.native());
  }
}

void remember_for_windows_on(const app_shell::AppHandle& app, const paths::ResolvedPath& resolved) {
  for_windows_on(app, resolved, [&](app_shell::WindowWorkspaceState& entry, const std::string& key) {
    remember_under_key(entry, key, resolved.resolved, resolved.jail);
  });
}

void note_kept_under_key(app_shell::WindowWorkspaceState& entry, const std::string& key, const KeptOriginal& kept) {
  auto found = entry.pre_change_binaries.find(key);
  if (found != entry.pre_change_binaries.end() && found->second.kept_id.empty()) found->second.kept_id = kept.id;
}

// The review compares a file that was not text with the copy kept of it.
void note_kept_for_windows_on(const app_shell::AppHandle& app, const paths::ResolvedPath& resolved,
                              const KeptOriginal& kept) {
  for_windows_on(app, resolved, [&](app_shell::WindowWorkspaceState& entry, const std::string& key) {
    note_kept_under_key(entry, key, kept);
  });
}

}  // namespace

platform::Result<WriteFileResult> write_workspace_file_for_thread(
    const AgentWriteServices& services, std::optional<std::string_view> thread_id, std::string_view path,
    std::string_view content, const std::optional<std::string>& source,
    const std::optional<std::string_view>& unchanged_since) {
  auto resolved = paths::resolve_tool_path(services.lanes, services.brain, thread_id, std::nullopt, path, true);
  if (!resolved) return platform::fail(resolved.error());
  if (auto refusal = policy::refuse_agent_write(services.brain, resolved->root, path)) {
    return platform::fail(*refusal);
  }
  if (services.write.events != nullptr) {
    remember_for_windows_on(*services.write.events, *resolved);
  }
  auto written = write_workspace_file_at(services.write, *resolved, path, content, source, unchanged_since);
  if (written && written->kept_before && services.write.events != nullptr) {
    note_kept_for_windows_on(*services.write.events, *resolved, *written->kept_before);
  }
  return written;
}

void remember_original_content(app_shell::WindowWorkspaceState& entry, std::string_view path,
                               const stdfs::path& target, const stdfs::path& jail) {
  const std::string key = file_key(entry, path, target);
  if (key.empty()) return;
  remember_under_key(entry, key, target, jail);
}

namespace {

app_shell::BinaryBefore binary_before(int fd, std::uintmax_t size) {
  app_shell::BinaryBefore before;
  before.size = size;
  if (struct stat st {}; ::fstat(fd, &st) == 0) before = identify_binary(st, size);
  return before;
}

void remember_under_key(app_shell::WindowWorkspaceState& entry, const std::string& key, const stdfs::path& target,
                        const stdfs::path& jail) {
  if (entry.pre_change_contents.contains(key) || entry.pre_change_binaries.contains(key)) return;
  // Nothing there yet, or a folder: no text to keep.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    entry.pre_change_contents.emplace(key, std::string());
    return;
  }
  auto opened = platform::fs::open_file_inside(jail, target);
  // A file that cannot be read is not recorded: a write over it is refused.
  if (!opened) return;
  if (opened->size > MAX_READ_BYTES) {
    entry.pre_change_binaries.emplace(key, binary_before(opened->fd.get(), opened->size));
    return;
  }
  auto bytes = platform::fs::read_to_end(opened->fd.get(), opened->size);
  if (!bytes) return;
  if (!platform::text::is_valid_utf8(*bytes)) {
    entry.pre_change_binaries.emplace(key, binary_before(opened->fd.get(), bytes->size()));
    return;
  }
  entry.pre_change_contents.emplace(key, std::move(*bytes));
}

}  // namespace

void note_kept_original(app_shell::WindowWorkspaceState& entry, std::string_view path, const stdfs::path& target,
                        const KeptOriginal& kept) {
  note_kept_under_key(entry, file_key(entry, path, target), kept);
}

void forget_restored_original(app_shell::WindowWorkspaceState& entry, std::string_view path,
                              const stdfs::path& target, std::string_view kept_id) {
  auto found = entry.pre_change_binaries.find(file_key(entry, path, target));
  if (found != entry.pre_change_binaries.end() && found->second.kept_id == kept_id) {
    entry.pre_change_binaries.erase(found);
  }
}

app_shell::BinaryBefore identify_binary(const struct stat& st, std::uintmax_t size) {
  app_shell::BinaryBefore before;
  before.size = size;
  before.device = static_cast<std::uint64_t>(st.st_dev);
  before.inode = static_cast<std::uint64_t>(st.st_ino);
  before.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return before;
}

}  // namespace workspace_files::writes
