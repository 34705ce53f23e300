/*
 * Opens workspace windows and ties each to a root folder through the per-window entries of the
 * application's registry. Opening from another thread posts the work to the main thread and waits;
 * there the entry is added, the window is built, the root is bound and the open event is sent, in
 * that order. The registry lock is taken separately for each access and is not held while the
 * window is built. Binding swaps the state that belongs to a root: watcher, pre-change contents,
 * edit attribution and tree generation.
 */
#include "lib_sections/commands_workspace_lifecycle.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "lib_sections/canonical_workspace_path.hpp"
#include "lib_sections/command_params.hpp"
#include "lib_sections/shell_config.hpp"
#include "lib_sections/tree_watcher_generations.hpp"
#include "lib_sections/workspace_edit_attribution.hpp"
#include "platform/fs.hpp"
#include "platform/ids.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/text.hpp"

namespace lib_sections {

namespace {

// An unset root gives the default state: inactive, with an empty rootPath.
WorkspaceState state_of(const std::optional<std::filesystem::path>& root) {
  if (!root) return {};
  return {true, platform::fs::path_to_text_lossy(*root)};
}

// Without registered services the watcher gets a default-constructed set, so a missing
// registration is not an error.
WatcherServices watcher_services(const AppHandle& app) {
  if (auto registered = app.get<WindowWatcherServices>()) return registered->services;
  return {};
}

}  // namespace

platform::OrderedJson to_json(const WorkspaceState& state) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["active"] = state.active;
  out["rootPath"] = state.rootPath;
  return out;
}

WindowSpec workspace_window_spec(std::string label) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = "index.html";
  spec.title = std::string(PRODUCT_NAME);
  spec.width = 1100;
  spec.height = 780;
  spec.min_width = 720;
  spec.min_height = 480;
  spec.resizable = true;
  spec.decorations = true;
  // Created hidden, so that spawn_workspace_window_with_url_size can paint the background before
  // it shows the window.
  spec.visible = false;
  spec.background = WINDOW_BACKGROUND;
  return spec;
}

platform::Result<void> spawn_workspace_window_with_url_size(const AppHandle& app, const std::string& label,
                                                            const std::string& url, int width, int height) {
  // Starts from the common spec and replaces only the address and size; the 720 x 480 minimum
  // still applies.
  WindowSpec spec = workspace_window_spec(label);
  spec.url = url;
  spec.width = width;
  spec.height = height;
  if (auto created = app.shell().create_window(spec); !created) return created;
  // Painting and showing are cosmetic; the window works without them. The
  // shell's destroy hook already removes the registry entry of a closed
  // window.
  (void)app.shell().set_background(label, WINDOW_BACKGROUND);
  (void)app.shell().show_window(label);
  return {};
}

platform::Result<WorkspaceState> set_workspace_root(WindowWorkspaceState& state, std::string_view root,
                                                    const AppHandle& window) {
  // The root is made canonical first, so the comparison below treats two spellings of one folder
  // as the same root, and a path that cannot be resolved leaves the state untouched.
  auto canonical = canonical_workspace_path::canonical_workspace_path(std::filesystem::path(root));
  if (!canonical) return platform::fail(canonical.error());
  // An unchanged root returns here, which keeps the running watcher and the recorded pre-change
  // contents.
  if (state.workspace_root && *state.workspace_root == *canonical) return state_of(canonical.value());

  if (state.workspace_root) {
    auto old_root = std::move(*state.workspace_root);
    // Moving the path out leaves the optional engaged with a moved-from value, so it has to be
    // reset to count as no root.
    state.workspace_root.reset();
    workspace_edit_attribution::clear_root(old_root);
  }
  state.workspace_root = *canonical;
  state.pre_change_contents.clear();
  workspace_edit_attribution::clear_root(*canonical);
  // The window's fresh, empty terminal core replaces the old one here once
  // the terminal subsystem exists; sessions other holders still reference
  // are left to them.
  state.watcher.reset();

  // The window has already let go of its old watcher, so it never holds one for the previous root
  // beside the new one.
  auto watcher = create_workspace_watcher(*canonical, window, watcher_services(window));
  if (!watcher) return platform::fail(watcher.error());
  state.watcher = std::shared_ptr<WorkspaceWatcher>(std::move(*watcher));

  // Reached only once the new watcher exists; a failed watcher leaves the tree generation alone.
  reset_workspace_tree_generation(*canonical);
  // The background warm-up of the user's login-shell PATH starts here once
  // the terminal subsystem provides it.
  return state_of(canonical.value());
}

platform::Result<std::pair<std::string, WorkspaceState>> open_isolated_coding_window_impl(const AppHandle& app,
                                                                                          std::string_view path) {
  // Resolved before anything is created, so a bad path leaves neither a registry entry nor a
  // window behind.
  auto canonical = canonical_workspace_path::canonical_workspace_path(std::filesystem::path(path));
  if (!canonical) return platform::fail(canonical.error());
  const std::string label = platform::ids::new_workspace_label();

  auto registry = app.get<AppRegistry>();
  if (!registry) return platform::fail(lock_error());
  {
    // The entry goes in before the window exists, so state is already there for the new window's
    // label. The lock ends with this block, before the shell is called.
    auto windows = registry->windows.lock();
    if (!windows) return platform::fail(lock_error());
    (**windows)[label] = WindowWorkspaceState{};
  }

  if (auto spawned = spawn_workspace_window_with_url_size(app, label, "index.html", 1100, 780); !spawned) {
    // No window will ever close for this entry, so nothing else would
    // remove it.
    if (auto windows = registry->windows.lock()) (**windows).erase(label);
    return platform::fail(spawned.error());
  }

  // Declared outside the block so the result outlives the lock; the initial error is only a
  // placeholder until the root is bound.
  platform::Result<WorkspaceState> bound = platform::fail(lock_error());
  {
    auto windows = registry->windows.lock();
    if (!windows) return platform::fail(lock_error());
    // set_workspace_root requires the registry lock, and the entry reference is used only while it
    // is held.
    bound = set_workspace_root((**windows)[label], platform::fs::path_to_text_lossy(*canonical), app);
  }
  if (!bound) return platform::fail(bound.error());

  // The payload is the workspace state plus the label: "active", "rootPath", "windowLabel".
  platform::OrderedJson payload = to_json(*bound);
  payload["windowLabel"] = label;
  // Sent after the root is bound and the lock released, so a listener that asks for the workspace
  // state in response can be given the new root.
  if (auto emitted = app.emit(OPEN_WORKSPACE_EVENT, platform::Json(payload)); !emitted) {
    return platform::fail(emitted.error());
  }
  (void)app.shell().show_window(label);
  // The window is open and has its root; a focus the window manager would
  // not hand over does not undo that.
  if (auto focused = app.shell().focus_window(label); !focused) {
    std::fprintf(stderr, "[desktop] workspace window focus failed: %s\n", focused.error().c_str());
  }
  return std::pair<std::string, WorkspaceState>(label, *bound);
}

platform::Result<std::pair<std::string, WorkspaceState>> open_isolated_coding_workspace_window(const AppHandle& app,
                                                                                               std::string_view path) {
  std::string trimmed(platform::text::trim(path));
  // A path of nothing but whitespace is refused here, without involving the main thread.
  if (trimmed.empty()) return platform::fail(std::string(CODING_WINDOW_PATH_REQUIRED_TEXT));
  using Outcome = platform::Result<std::pair<std::string, WorkspaceState>>;
  // The one-shot channel carries the result back. The task owns the sender and its own copies of
  // the handle and path, so it does not depend on this stack frame.
  auto [sender, receiver] = platform::make_one_shot<Outcome>();
  auto posted = app.shell().post_to_main([app, sender = std::move(sender), trimmed = std::move(trimmed)]() mutable {
    (void)sender.send(open_isolated_coding_window_impl(app, trimmed));
  });
  if (!posted) return platform::fail(posted.error());
  // Blocks until the main thread has answered, which is why the main thread must call
  // open_isolated_coding_window_impl directly: it would be waiting for a task that it has to run
  // itself.
  auto outcome = receiver.wait();
  // An empty outcome means the sender went away without sending, as when the posted task is
  // discarded unrun. A failure while opening arrives inside the outcome instead.
  if (!outcome) return platform::fail(std::string(CODING_RESULT_DROPPED_TEXT));
  return std::move(*outcome);
}

std::optional<std::string> focused_workspace_window(const AppHandle& app) {
  bool has_main = false;
  for (const auto& label : app.shell().window_labels()) {
    // Noted before any focus test, since the fallback needs to know that the main window exists
    // even when nothing has focus.
    if (label == MAIN_WINDOW_LABEL) has_main = true;
    if (label == RUNTIME_TRACE_LABEL) continue;
    // A failed focus query counts as not focused and the search goes on. With "main" and a focused
    // "runtime-trace", the loop finds nothing and "main" is returned.
    auto focused = app.shell().has_focus(label);
    if (focused && *focused) return label;
  }
  if (has_main) return std::string(MAIN_WINDOW_LABEL);
  return std::nullopt;
}

platform::Result<void> register_workspace_window_commands(CommandTable& table) {
  return table.add(make_command("virelo_get_workspace_state", CommandMode::Inline,
                                [](const CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                  auto registry = context.app.get<AppRegistry>();
                                  if (!registry) return platform::fail(lock_error());
                                  auto windows = registry->windows.lock();
                                  if (!windows) return platform::fail(lock_error());
                                  // Indexing by label gives a window with no entry yet a default
                                  // one, whose unset root is reported as inactive.
                                  return to_json(state_of((**windows)[context.window_label].workspace_root));
                                }));
}

}  // namespace lib_sections
