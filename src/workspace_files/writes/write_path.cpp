#include "workspace_files/writes/write_path.hpp"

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
#include "platform/fs/fs.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;

platform::OrderedJson to_json(const WriteFileResult& result) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["diffStats"] = to_json(result.diff_stats);
  out["beforeContent"] = result.before_content;
  out["existed"] = result.existed;
  out["bytesWritten"] = result.bytes_written;
  return out;
}

platform::Result<WriteFileResult> write_workspace_file_at(const WriteServices& services,
                                                          const paths::ResolvedPath& place, std::string_view path,
                                                          std::string_view content,
                                                          const std::optional<std::string>& source,
                                                          const std::optional<std::string_view>& unchanged_since) {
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

  auto replaced = replace_locked(place.jail, place.resolved, path, content, unchanged_since);
  if (!replaced) return platform::fail(replaced.error());
  const bool existed = replaced->existed;
  std::string before_text = std::move(replaced->before_text);

  WriteFileResult result;
  result.diff_stats = diff_stats(before_text, content);
  result.before_content = std::move(before_text);
  result.existed = existed;
  result.bytes_written = content.size();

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

  const std::string key = attribution::path_key(root, path);
  if (by_agent && services.events != nullptr && key != "/") {
    auto payload = watcher::desktop_fs_change_payload(
        paths::workspace_identity_path(root), existed ? "change" : "add", key, std::nullopt,
        std::nullopt);
    payload["source"] = "bot";
    payload["diffStats"] = to_json(result.diff_stats);
    payload["beforeContent"] = result.before_content;
    payload["content"] = std::string(content);
    (void)services.events->emit(watcher::DESKTOP_FS_CHANGE_EVENT, platform::Json(payload));
  }
  return result;
}

namespace {

// The agent edits the files a person reviews: every window open on the folder
// keeps the content the file had before its first change, as the window's
// own writes do. A poisoned registry only costs the review its record.
void remember_for_windows_on(const app_shell::AppHandle& app, const paths::ResolvedPath& resolved) {
  const stdfs::path& root = resolved.root;
  const stdfs::path& target = resolved.resolved;
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return;
  auto windows = registry->windows.lock();
  if (!windows) return;
  for (auto& [label, entry] : **windows) {
    if (!entry.workspace_root || !paths::folders_equivalent(*entry.workspace_root, root)) continue;
    // The review's key names the file the write reaches, whatever form the
    // model's path took (relative, absolute under the folder, with "./").
    std::error_code top_error;
    std::error_code file_error;
    const stdfs::path top = stdfs::weakly_canonical(*entry.workspace_root, top_error);
    const stdfs::path file = stdfs::weakly_canonical(target, file_error);
    if (top_error || file_error) continue;
    const stdfs::path relative = file.lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") continue;
    remember_original_content(entry, platform::fs::path_to_text_lossy(relative), target, resolved.jail);
  }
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
  return write_workspace_file_at(services.write, *resolved, path, content, source, unchanged_since);
}

void remember_original_content(app_shell::WindowWorkspaceState& entry, std::string_view path,
                               const stdfs::path& target, const stdfs::path& jail) {
  auto relative = paths::jailed_relative_path(path);
  if (!relative) return;
  const std::string key =
      "/" + paths::forward_slashes(platform::fs::path_to_text_lossy(relative->lexically_normal()));
  if (entry.pre_change_contents.contains(key)) return;
  auto text = read_workspace_text(jail, target);
  entry.pre_change_contents.emplace(key, text ? std::move(*text) : std::string());
}

}  // namespace workspace_files::writes
