#include "workspace_windows/lifecycle/open_windows.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/watcher/running_builds.hpp"
#include "app_shell/command_params.hpp"
#include "app_shell/shell_config.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/text/text.hpp"

namespace workspace_windows::lifecycle {

app_shell::WindowSpec workspace_window_spec(std::string label) {
  app_shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = "index.html";
  spec.title = std::string(app_shell::PRODUCT_NAME);
  spec.width = 1100;
  spec.height = 780;
  spec.min_width = 720;
  spec.min_height = 480;
  spec.resizable = true;
  spec.decorations = true;
  spec.visible = false;
  spec.background = app_shell::WINDOW_BACKGROUND;
  return spec;
}

platform::Result<void> spawn_workspace_window_with_url_size(const app_shell::AppHandle& app, const std::string& label,
                                                            const std::string& url, int width, int height) {
  app_shell::WindowSpec spec = workspace_window_spec(label);
  spec.url = url;
  spec.width = width;
  spec.height = height;
  VV_TRY(app.shell().create_window(spec));
  // Painting and showing are cosmetic; the window works without them. The
  // shell's destroy hook already removes the registry entry of a closed
  // window.
  (void)app.shell().set_background(label, app_shell::WINDOW_BACKGROUND);
  (void)app.shell().show_window(label);
  return {};
}

platform::Result<std::pair<std::string, workspace_files::watcher::WorkspaceState>> open_isolated_coding_window_impl(
    const app_shell::AppHandle& app, const std::filesystem::path& path) {
  auto canonical = workspace_files::paths::canonical_workspace_path(path);
  if (!canonical) return platform::fail(canonical.error());
  const std::string label = platform::ids::new_workspace_label();

  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(app_shell::lock_error());
  // The root is bound before the window is built: a folder that cannot be
  // bound then leaves no window behind, and the new page's first commands
  // already find their root.
  platform::Result<workspace_files::watcher::WorkspaceState> bound = platform::fail(app_shell::lock_error());
  {
    auto windows = registry->windows.lock();
    if (!windows) return platform::fail(app_shell::lock_error());
    bound = workspace_files::watcher::set_workspace_root((**windows)[label], *canonical, app);
    if (!bound) (**windows).erase(label);
  }
  if (!bound) return platform::fail(bound.error());

  if (auto spawned = spawn_workspace_window_with_url_size(app, label, "index.html", 1100, 780); !spawned) {
    // No window will ever close for this entry, so nothing else would
    // remove it.
    if (auto windows = registry->windows.lock()) (**windows).erase(label);
    return platform::fail(spawned.error());
  }

  platform::OrderedJson payload = to_json(*bound);
  payload["windowLabel"] = label;
  if (auto emitted = app.emit(OPEN_WORKSPACE_EVENT, platform::Json(payload)); !emitted) {
    return platform::fail(emitted.error());
  }
  (void)app.shell().show_window(label);
  // The window is open and has its root; a focus the window manager would
  // not hand over does not undo that.
  if (auto focused = app.shell().focus_window(label); !focused) {
    std::fprintf(stderr, "[desktop] workspace window focus failed: %s\n", focused.error().c_str());
  }
  return std::pair<std::string, workspace_files::watcher::WorkspaceState>(label, *bound);
}

platform::Result<std::pair<std::string, workspace_files::watcher::WorkspaceState>>
open_isolated_coding_workspace_window(const app_shell::AppHandle& app, std::string_view path) {
  std::string trimmed(platform::text::trim(path));
  if (trimmed.empty()) return platform::fail(std::string(CODING_WINDOW_PATH_REQUIRED_TEXT));
  using Outcome = platform::Result<std::pair<std::string, workspace_files::watcher::WorkspaceState>>;
  auto [sender, receiver] = platform::runtime::make_one_shot<Outcome>();
  auto posted = app.shell().post_to_main([app, sender = std::move(sender), trimmed = std::move(trimmed)]() mutable {
    (void)sender.send(open_isolated_coding_window_impl(app, std::filesystem::path(std::move(trimmed))));
  });
  if (!posted) return platform::fail(posted.error());
  auto outcome = receiver.wait();
  if (!outcome) return platform::fail(std::string(CODING_RESULT_DROPPED_TEXT));
  return std::move(*outcome);
}

std::optional<std::string> focused_workspace_window(const app_shell::AppHandle& app) {
  bool has_main = false;
  for (const auto& label : app.shell().window_labels()) {
    if (label == app_shell::MAIN_WINDOW_LABEL) has_main = true;
    if (label == RUNTIME_TRACE_LABEL) continue;
    auto focused = app.shell().has_focus(label);
    if (focused && *focused) return label;
  }
  if (has_main) return std::string(app_shell::MAIN_WINDOW_LABEL);
  return std::nullopt;
}

platform::Result<void> register_workspace_window_commands(app_shell::CommandTable& table) {
  // The window leaves its folder (most often one that was deleted or moved
  // away) and shows the start screen; what the folder started stops with it.
  VV_TRY(table.add(app_shell::make_command(
      "virelo_close_workspace", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
        auto registry = context.app.get<app_shell::AppRegistry>();
        if (!registry) return platform::fail(app_shell::lock_error());
        auto windows = registry->windows.lock();
        if (!windows) return platform::fail(app_shell::lock_error());
        auto& state = (**windows)[context.window_label];
        const auto closed = state.workspace_root;
        workspace_files::watcher::clear_workspace_root(state);
        // The folder's index build stops too, unless another window still
        // works in the folder.
        bool still_open = false;
        for (const auto& [label, other] : **windows) still_open |= closed && other.workspace_root == closed;
        if (closed && !still_open) workspace_files::watcher::stop_running_build(*closed);
        return to_json(workspace_files::watcher::state_of(state.workspace_root));
      })));
  return table.add(app_shell::make_command(
      "virelo_get_workspace_state", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
        auto registry = context.app.get<app_shell::AppRegistry>();
        if (!registry) return platform::fail(app_shell::lock_error());
        auto windows = registry->windows.lock();
        if (!windows) return platform::fail(app_shell::lock_error());
        return to_json(workspace_files::watcher::state_of((**windows)[context.window_label].workspace_root));
      }));
}

}  // namespace workspace_windows::lifecycle
