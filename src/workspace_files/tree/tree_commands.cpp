/*
 * Registers the three file-tree commands and turns each call into a folder, a read of it and a
 * reply. Two commands build whole trees and answer with a JSON value, while the paged one returns
 * text already written as JSON. The folder comes from an argument, the calling window's root or a
 * chat's bindings. Failures travel back as results, and registration stops at the first command
 * the table refuses.
 */
#include "workspace_files/tree/tree_commands.hpp"

#include <string>
#include <system_error>

#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/texts.hpp"
#include "app_shell/command_params.hpp"
#include "workspace_files/tree/tree.hpp"
#include "workspace_files/tree/tree_level.hpp"
#include "workspace_files/watcher/watcher.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::tree {

namespace {

// Both whole-tree commands reply through here, so a tree has the same shape in either answer.
platform::Result<platform::OrderedJson> tree_reply(const std::filesystem::path& root,
                                                   const FileTreeServices& services) {
  // Holds references into `services`, so it must not outlive this call; both pointers must be set,
  // as they are dereferenced unchecked.
  TreeBuildServices build_services{*services.brain, *services.code_files};
  auto build = build_tree_for_dir(root, "", build_services);
  if (!build) return platform::fail(build.error());
  return to_json(*build);
}

// A folder named by the caller wins over the window's root and needs no window lookup.
platform::Result<std::filesystem::path> tree_root(const app_shell::CommandContext& context,
                                                  const std::optional<std::string>& folder) {
  // An absent or blank folder falls through to the window's root: "  " does, while " /tmp/a " is
  // used as "/tmp/a".
  if (folder && !platform::text::is_blank(*folder)) {
    std::string trimmed(platform::text::trim(*folder));
    std::error_code error;
    // With an error code the check does not throw: a missing path or a failed lookup ends in the
    // same message as a plain file.
    if (!std::filesystem::is_directory(trimmed, error)) {
      return platform::fail(std::string(NOT_A_DIRECTORY_TEXT) + platform::text::quote_prefix(trimmed));
    }
    return std::filesystem::path(trimmed);
  }
  auto registry = context.app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(app_shell::lock_error());
  return with_window_workspace(*registry, context.window_label);
}

}  // namespace

platform::Result<std::filesystem::path> with_window_workspace(app_shell::AppRegistry& registry,
                                                              std::string_view window_label) {
  // Filled inside the inner block so the registry lock is released before the caller starts
  // reading the disk.
  std::optional<std::filesystem::path> root;
  {
    auto windows = registry.windows.lock();
    if (!windows) return platform::fail(app_shell::lock_error());
    root = (**windows)[std::string(window_label)].workspace_root;
  }
  if (!root) return platform::fail(std::string(paths::OPEN_WORKSPACE_FIRST_TEXT));
  return *root;
}

platform::Result<void> register_file_tree_commands(app_shell::CommandTable& table,
                                                   std::shared_ptr<const FileTreeServices> services) {
  // Each handler captures its own copy of the shared pointer, which keeps the services alive as
  // long as the handler exists.
  auto added = table.add(app_shell::make_command(
      "virelo_build_file_tree", app_shell::CommandMode::TaskPool,
      [services](const app_shell::CommandContext& context,
                 std::optional<std::string> folder) -> platform::Result<platform::OrderedJson> {
        auto root = tree_root(context, folder);
        if (!root) return platform::fail(root.error());
        return tree_reply(*root, *services);
      },
      app_shell::optional<std::string>("folder")));
  if (!added) return added;

  added = table.add(app_shell::make_command(
      "virelo_file_tree_level", app_shell::CommandMode::TaskPool,
      [services](const app_shell::CommandContext& context, std::optional<std::string> path,
                 std::optional<std::uint64_t> offset) -> platform::Result<app_shell::JsonText> {
        auto registry = context.app.get<app_shell::AppRegistry>();
        if (!registry) return platform::fail(app_shell::lock_error());
        auto root = with_window_workspace(*registry, context.window_label);
        if (!root) return platform::fail(root.error());
        TreeBuildServices build_services{*services->brain, *services->code_files};
        // Without a path, "/" has no named parts and so lists the root itself; without an offset
        // the page starts at entry 0.
        auto page = list_tree_level(*root, path.value_or("/"), static_cast<std::size_t>(offset.value_or(0)),
                                    TREE_PAGE_BYTE_BUDGET, build_services);
        // The root itself may have vanished, so the watcher gets to report that first; its answer
        // is dropped because the page's error is returned either way.
        if (!page) {
          (void)watcher::report_if_root_gone(context.app, *root);
          return platform::fail(page.error());
        }
        // Written straight from the listing: a wide folder is read a page at
        // a time, and building each page as a JSON value first cost more
        // than reading it.
        return app_shell::JsonText{std::move(page->json)};
      },
      app_shell::optional<std::string>("path"), app_shell::optional<std::uint64_t>("offset")));
  if (!added) return added;

  return table.add(app_shell::make_command(
      "virelo_lane_file_tree", app_shell::CommandMode::TaskPool,
      [services](const app_shell::CommandContext&,
                 std::optional<std::string> thread_id) -> platform::Result<platform::OrderedJson> {
        // The view borrows from `thread_id`, which lives through the call; an absent id is passed
        // on as none, not as an empty string.
        auto binding = paths::lane_bindings(*services->lanes, thread_id ? std::optional<std::string_view>(*thread_id)
                                                                 : std::nullopt);
        if (!binding) return platform::fail(binding.error());
        // The main folder comes first, then the attached ones in binding order: main A with B and
        // C attached replies A, B, C.
        std::vector<paths::BoundFolder> folders{binding->main};
        folders.insert(folders.end(), binding->attached.begin(), binding->attached.end());
        platform::OrderedJson reply = platform::OrderedJson::array();
        for (const auto& folder : folders) {
          auto tree = tree_reply(folder.folder, *services);
          // One folder that fails ends the whole command, and trees already built are discarded.
          if (!tree) return platform::fail(tree.error());
          platform::OrderedJson entry = platform::OrderedJson::object();
          entry["folder"] = folder.folder;
          entry["isWritable"] = folder.is_writable;
          entry["tree"] = std::move(*tree);
          reply.push_back(std::move(entry));
        }
        return reply;
      },
      app_shell::optional<std::string>("threadId")));
}

}  // namespace workspace_files::tree
