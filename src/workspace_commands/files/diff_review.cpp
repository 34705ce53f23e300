#include "workspace_commands/files/diff_review.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app_shell/command_params.hpp"
#include "workspace_files/writes/diff_stats.hpp"
#include "workspace_commands/files/read_text.hpp"
#include "workspace_commands/frame/frame.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/writes/kept_originals.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace workspace_commands::files {

using workspace_files::writes::diff_stats;
using workspace_files::writes::DiffStats;
using workspace_files::writes::unified_diff;

namespace stdfs = std::filesystem;

std::vector<std::string> requested_diff_paths(const std::optional<platform::Json>& args) {
  std::vector<std::string> keys;
  if (!args || !args->is_object()) return keys;
  if (const auto* path = platform::find_member(*args, "path"); path != nullptr && path->is_string()) {
    keys.push_back(workspace_files::paths::normalize_prompt_path(path->get<std::string>()));
  }
  if (const auto* paths = platform::find_member(*args, "paths"); paths != nullptr && paths->is_array()) {
    for (const auto& item : *paths) {
      if (item.is_string()) keys.push_back(workspace_files::paths::normalize_prompt_path(item.get<std::string>()));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

namespace {

// The requested paths as the window sends them back: the review's own
// printed keys, taken as they stand (a backslash there belongs to a name or
// a printed escape), only their leading slashes made one.
std::vector<std::string> requested_as_printed(const std::optional<platform::Json>& args) {
  std::vector<std::string> keys;
  if (!args || !args->is_object()) return keys;
  auto take = [&](const platform::Json& value) {
    if (!value.is_string()) return;
    const std::string text = value.get<std::string>();
    const std::size_t start = text.find_first_not_of('/');
    keys.push_back("/" + (start == std::string::npos ? std::string() : text.substr(start)));
  };
  if (const auto* path = platform::find_member(*args, "path"); path != nullptr) take(*path);
  if (const auto* paths = platform::find_member(*args, "paths"); paths != nullptr && paths->is_array()) {
    for (const auto& item : *paths) take(item);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct ReviewEntry {
  std::string key;
  std::string recorded;
  workspace_files::paths::ResolvedPath target;
  // Set: the file held no text before (binary, another encoding, too large).
  std::optional<app_shell::BinaryBefore> binary;
};

// The file now, as the review tells a file that was not text: its size, and
// whether it holds the kept copy's bytes again. None when it is gone.
struct BinaryNow {
  std::uintmax_t size = 0;
  bool same = false;
};

std::optional<BinaryNow> binary_now(const std::shared_ptr<const WorkspaceCommandServices>& services,
                                    const ReviewEntry& entry) {
  auto opened = platform::fs::open_file_inside(entry.target.jail, entry.target.resolved);
  if (!opened) return std::nullopt;
  BinaryNow now{opened->size, false};
  // The very file recorded, untouched since (nothing wrote over it).
  if (struct stat st {}; ::fstat(opened->fd.get(), &st) == 0 && entry.binary->inode != 0) {
    const auto same_file = workspace_files::writes::identify_binary(st, opened->size);
    if (same_file.device == entry.binary->device && same_file.inode == entry.binary->inode &&
        same_file.changed_ns == entry.binary->changed_ns && same_file.size == entry.binary->size) {
      now.same = true;
      return now;
    }
  }
  if (now.size != entry.binary->size || entry.binary->kept_id.empty() || !services->code_index) return now;
  auto database = services->code_index->database_path(entry.target.root);
  if (!database) return now;
  auto kept = workspace_files::writes::open_kept_original(database->parent_path(), entry.binary->kept_id);
  if (!kept) return now;
  platform::process::UniqueFd copy(*kept);
  now.same = workspace_files::writes::same_bytes(opened->fd.get(), copy.get());
  return now;
}

platform::Result<std::string> review(const std::shared_ptr<const WorkspaceCommandServices>& services,
                                     const app_shell::CommandContext& context, std::optional<platform::Json> args) {
  auto registry = frame::registry_of(context, "virelo_review_workspace_diffs");
  if (!registry) return platform::fail(registry.error());
  const auto requested = requested_diff_paths(args);
  const auto printed_requests = requested_as_printed(args);
  // A recorded file is asked for by the key the review printed for it, or
  // (a plain name) by any spelling of its path.
  auto asked_for = [&](const std::string& key) {
    return requested.empty() || std::binary_search(requested.begin(), requested.end(), key) ||
           std::binary_search(printed_requests.begin(), printed_requests.end(), platform::text::escape_name(key));
  };
  auto entries = frame::with_window_workspace(
      **registry, context.window_label,
      [&](app_shell::WindowWorkspaceState& entry) -> platform::Result<std::vector<ReviewEntry>> {
        std::vector<ReviewEntry> out;
        if (!entry.workspace_root) return platform::fail(std::string(workspace_files::paths::OPEN_WORKSPACE_FIRST_TEXT));
        for (const auto& [key, recorded] : entry.pre_change_contents) {
          if (!asked_for(key)) continue;
          // A key is workspace-relative, its "/" the workspace's top, so it is
          // resolved without that slash: a top folder named like a host folder
          // stays the workspace's even after it was removed. A key that no
          // longer resolves costs only its own line, never the whole review.
          const std::string_view relative = std::string_view(key).substr(key.starts_with('/') ? 1 : 0);
          auto target = workspace_files::paths::resolve_under_root(*services->brain, *entry.workspace_root, relative);
          if (!target) continue;
          out.push_back({key, recorded, *target, std::nullopt});
        }
        for (const auto& [key, before] : entry.pre_change_binaries) {
          if (!asked_for(key)) continue;
          const std::string_view relative = std::string_view(key).substr(key.starts_with('/') ? 1 : 0);
          auto target = workspace_files::paths::resolve_under_root(*services->brain, *entry.workspace_root, relative);
          if (!target) continue;
          out.push_back({key, {}, *target, before});
        }
        return out;
      });
  if (!entries) return platform::fail(entries.error());
  if (!*entries) return platform::fail(entries->error());

  struct Changed {
    std::string key;
    DiffStats stats;
    std::string recorded;
    std::string current;
    // Set for a file that was not text: its sizes before and now.
    std::optional<std::pair<std::uintmax_t, std::uintmax_t>> sizes;
  };
  std::vector<Changed> changed;
  for (auto& entry : **entries) {
    if (entry.binary) {
      auto now = binary_now(services, entry);
      if (now && now->same) continue;
      changed.push_back({entry.key, {}, {}, {}, std::pair{entry.binary->size, now ? now->size : 0}});
      continue;
    }
    auto current = read_workspace_text(entry.target.jail, entry.target.resolved);
    std::string text = current ? std::move(*current) : std::string();
    auto stats = diff_stats(entry.recorded, text);
    if (stats.added == 0 && stats.removed == 0) continue;
    changed.push_back({entry.key, stats, std::move(entry.recorded), std::move(text), std::nullopt});
  }
  if (changed.empty()) return std::string(NO_CHANGES_REPORT);
  std::sort(changed.begin(), changed.end(), [](const Changed& a, const Changed& b) { return a.key < b.key; });

  std::vector<std::string> items{"Workspace Diffs"};
  for (const auto& file : changed) {
    if (file.sizes) {
      items.push_back("- " + platform::text::escape_name(file.key) + " binary " + std::to_string(file.sizes->first) + " -> " +
                      std::to_string(file.sizes->second) + " bytes");
      continue;
    }
    items.push_back("- " + platform::text::escape_name(file.key) + " modified +" + std::to_string(file.stats.added) + " -" +
                    std::to_string(file.stats.removed));
  }
  if (!requested.empty()) {
    items.emplace_back();
    for (const auto& file : changed) {
      // A file that was not text has no lines to show.
      if (file.sizes) continue;
      items.push_back("### " + platform::text::escape_name(file.key));
      items.emplace_back("```diff");
      items.push_back(unified_diff(file.recorded, file.current, platform::text::escape_name(file.key)));
      items.emplace_back("```");
      items.emplace_back();
    }
  }
  std::string report;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) report += '\n';
    report += items[i];
  }
  if (!requested.empty()) report = std::string(platform::text::trim_end(report));
  return report;
}

}  // namespace

platform::Result<void> register_diff_review_command(app_shell::CommandTable& table,
                                                    std::shared_ptr<const WorkspaceCommandServices> services) {
  return table.add(app_shell::make_command(
      "virelo_review_workspace_diffs", app_shell::CommandMode::TaskPool,
      [services](const app_shell::CommandContext& context, std::optional<platform::Json> args) {
        return review(services, context, std::move(args));
      },
      app_shell::optional<platform::Json>("args")));
}

}  // namespace workspace_commands::files
