/*
 * Answers the window's requests to read, list, write, create, delete and move workspace files. A
 * command first turns the path it was given into a resolved path with its root and jail, then runs
 * its refusals, and only then touches the disk. Those that write, delete or move also record the
 * earlier content for the calling window before the change. After a delete or move the root's tree
 * generation is bumped and then the code index is brought up to date, in that order. An index
 * failure is logged and the command still succeeds, because the disk has already changed. The
 * commands keep no state of their own: it lives in the application's registry and in services
 * looked up for each call.
 */
#include "workspace_commands/files/file_commands.hpp"

#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app_shell/command_params.hpp"
#include "workspace_commands/files/file_texts.hpp"
#include "workspace_commands/files/read_text.hpp"
#include "workspace_commands/files/shape_ops.hpp"
#include "workspace_files/writes/locked_replace.hpp"
#include "workspace_files/writes/write_path.hpp"
#include "workspace_commands/frame/frame.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_commands::files {

namespace stdfs = std::filesystem;
using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::optional;
using app_shell::required;
using OptText = std::optional<std::string>;
using Services = std::shared_ptr<const WorkspaceCommandServices>;
using workspace_files::writes::remember_original_content;
using workspace_files::writes::write_workspace_file_at;
using workspace_files::writes::WriteServices;

namespace {

// A blank id counts as no thread, so a threadId of "  " falls through to the root folder instead
// of failing a lane lookup.
bool has_thread(const OptText& thread_id) { return thread_id && !platform::text::is_blank(*thread_id); }

// The folder's own top, however it was spelled ("/", "", "a/.."), may not be
// deleted or moved: that would take the whole workspace with it.
bool is_folder_top(const workspace_files::paths::ResolvedPath& resolved) {
  // Both sides are canonicalized so that links and dot segments compare equal: with root /w, a
  // path resolved to /w/a/.. is still the top.
  auto target = platform::fs::canonicalize_existing_prefix(resolved.resolved);
  auto root = platform::fs::canonicalize_existing_prefix(resolved.root);
  // If either side cannot be canonicalized, the test falls back to the normalized spelling, which
  // does not follow links.
  if (!target || !root) return resolved.resolved.lexically_normal() == resolved.root.lexically_normal();
  return *target == *root;
}

// A write or removal that carried the text it expected on disk (an undo's)
// and found other text there says so as the undo's refusal; nothing was
// written.
std::string as_undo_refusal(std::string error, std::string_view path) {
  // The error is recognised by its whole text, so the path here must be spelled exactly as it was
  // passed to the write or removal. Every other error passes through unchanged.
  if (error != workspace_files::writes::changed_since_read_text(path)) return error;
  return workspace_files::paths::fill_placeholders(UNDO_LEFT_AS_IT_IS_TEXT,
                                                   {workspace_files::paths::normalize_workspace_path(path)});
}

void log_index_failure(std::string_view prefix, std::string_view path, const std::string& error) {
  std::cerr << prefix << path << ": " << error << std::endl;
}

// Must run before the file is changed, while the old content is still on disk for the diff review
// to compare with later.
void remember_for_window(const CommandContext& context, const std::shared_ptr<app_shell::AppRegistry>& registry,
                         const workspace_files::paths::ResolvedPath& resolved, std::string_view path) {
  // A poisoned registry only costs the diff review its record.
  (void)frame::with_window_workspace(*registry, context.window_label, [&](app_shell::WindowWorkspaceState& entry) {
    // A thread can lead to a folder other than the one this window has open. Such a change is not
    // recorded, since the window's records are keyed relative to its own workspace.
    if (frame::window_root_is(entry, resolved.root)) {
      remember_original_content(entry, path, resolved.resolved, resolved.jail);
    }
  });
}

// The final false marks a command that only reads; the commands that change the workspace pass
// true when they resolve their paths.
platform::Result<std::string> read_file_command(const Services& services, const CommandContext& context,
                                                std::string path, OptText thread_id, OptText root) {
  auto resolved = frame::resolve_command_path(*services, context.app.get<app_shell::AppRegistry>(), thread_id, root,
                                              path, false);
  if (!resolved) return platform::fail(resolved.error());
  return read_workspace_text(resolved->jail, resolved->resolved);
}

// Looks up the thread's binding or the root folder once for the whole batch, then works in two
// passes: resolve each path, then read each file. A path that does not resolve fails the whole
// request, while a file that cannot be read costs only its own item.
platform::Result<platform::OrderedJson> read_files_command(const Services& services, const CommandContext& context,
                                                           std::vector<std::string> paths, OptText thread_id,
                                                           OptText root) {
  using workspace_files::paths::ChatBinding;
  // Exactly one of these two is filled: the binding when a thread is named, otherwise the folder.
  // The resolving loop below chooses by whether the binding is set, so a root sent along with a
  // thread is ignored.
  std::optional<ChatBinding> binding;
  stdfs::path folder;
  if (has_thread(thread_id)) {
    auto found = workspace_files::paths::lane_bindings(*services->lanes, std::string_view(*thread_id));
    if (!found) return platform::fail(found.error());
    binding = std::move(*found);
  } else {
    // Passed on by pointer, so it has to stay alive until the folder lookup returns.
    frame::OpenWorkspaceFolders open(context.app.get<app_shell::AppRegistry>(), services->bound_folders);
    auto named = workspace_files::paths::canvas_folder(root ? std::optional<std::string_view>(*root) : std::nullopt,
                                                       &open);
    if (!named) return platform::fail(named.error());
    folder = *named;
  }
  // Targets keep the order of the request, repeats included, so the reply lines up with the paths
  // item by item. An empty list gives an empty array once the binding or folder is found.
  std::vector<std::pair<std::string, workspace_files::paths::ResolvedPath>> targets;
  targets.reserve(paths.size());
  for (const auto& path : paths) {
    auto resolved = binding ? workspace_files::paths::resolve_path_under_bindings(*services->brain, *binding, path, false)
                            : workspace_files::paths::resolve_under_root(*services->brain, folder, path);
    if (!resolved) return platform::fail(resolved.error());
    // The reply names the normalized form, which can differ from the spelling the caller sent.
    targets.emplace_back(workspace_files::paths::normalize_workspace_path(path), std::move(*resolved));
  }
  platform::OrderedJson reply = platform::OrderedJson::array();
  for (const auto& [form, target] : targets) {
    platform::OrderedJson item = platform::OrderedJson::object();
    item["path"] = form;
    auto text = read_workspace_text(target.jail, target.resolved);
    // One of content and error is null in each item. An empty file has content "" and a null
    // error, so it can be told from a failed read.
    item["content"] = text ? platform::OrderedJson(std::move(*text)) : platform::OrderedJson(nullptr);
    item["error"] = text ? platform::OrderedJson(nullptr) : platform::OrderedJson(text.error());
    reply.push_back(std::move(item));
  }
  return reply;
}

platform::Result<std::string> list_dir_command(const Services& services, const CommandContext& context,
                                               std::string path, OptText thread_id, OptText root) {
  auto resolved = frame::resolve_command_path(*services, context.app.get<app_shell::AppRegistry>(), thread_id, root,
                                              path, false);
  if (!resolved) return platform::fail(resolved.error());
  return list_workspace_dir(resolved->resolved);
}

// Records the old content, writes through the shared write path, then updates the window's kept
// copies from the result. The reply is the write's own result as JSON.
platform::Result<platform::OrderedJson> write_file_command(const Services& services, const CommandContext& context,
                                                           std::string path, std::string content, OptText source,
                                                           OptText thread_id, OptText root, OptText expected,
                                                           OptText kept_original) {
  auto registry = frame::registry_of(context, "virelo_write_file");
  if (!registry) return platform::fail(registry.error());
  auto resolved = frame::resolve_command_path(*services, *registry, thread_id, root, path, true);
  if (!resolved) return platform::fail(resolved.error());
  // Done before the write, which would otherwise leave only the new text to remember.
  remember_for_window(context, *registry, *resolved, path);
  WriteServices write{services->code_index.get(), &context.app};
  // The comparison with the expected text and the write are one step under
  // the file's lock: a change made after the caller looked is never
  // overwritten.
  const std::optional<std::string_view> unchanged_since =
      expected ? std::optional<std::string_view>(*expected) : std::nullopt;
  // unchanged_since is a view into expected, so expected must not be moved or changed before this
  // call returns.
  auto result = write_workspace_file_at(write, *resolved, path, content, source, unchanged_since, kept_original);
  if (!result) {
    // Only a caller that sent an expected text can get the undo wording; a plain write reports its
    // error as it came.
    return platform::fail(expected ? as_undo_refusal(std::move(result.error()), path) : result.error());
  }
  // The window's state is visited a second time because kept_before is known only once the write
  // has finished. The outcome of the visit is ignored: the file is already written, and failing
  // here would report a write that happened as one that did not.
  if (result->kept_before || kept_original) {
    (void)frame::with_window_workspace(**registry, context.window_label, [&](app_shell::WindowWorkspaceState& entry) {
      // The same root test as for the remembered content, repeated because this is a separate
      // visit to the window's state.
      if (!frame::window_root_is(entry, resolved->root)) return;
      if (result->kept_before) workspace_files::writes::note_kept_original(entry, path, resolved->resolved, *result->kept_before);
      if (kept_original) workspace_files::writes::forget_restored_original(entry, path, resolved->resolved, *kept_original);
    });
  }
  return to_json(*result);
}

platform::Result<void> create_folder_command(const Services& services, const CommandContext& context,
                                             std::string path, OptText thread_id, OptText root) {
  auto resolved = frame::resolve_command_path(*services, context.app.get<app_shell::AppRegistry>(), thread_id, root,
                                              path, true);
  if (!resolved) return platform::fail(resolved.error());
  // The depth is checked before anything is created, so a refusal leaves no folder behind. The
  // true says that the new entry is itself a folder.
  if (auto deep = refuse_too_deep(resolved->root, resolved->resolved, true); !deep) return deep;
  if (auto created = create_workspace_folder(resolved->resolved); !created) return created;
  // Reached only after the folder was created; a refused or failed creation leaves the generation
  // as it was.
  workspace_files::tree::bump_workspace_tree_generation(resolved->root);
  return {};
}

// Everything that can refuse the delete comes first: the path, the folder top and the index
// database. After the removal itself, nothing can turn the reply into an error.
platform::Result<void> delete_file_command(const Services& services, const CommandContext& context,
                                           std::string path, OptText thread_id, OptText root, OptText expected) {
  auto registry = frame::registry_of(context, "virelo_delete_file");
  if (!registry) return platform::fail(registry.error());
  auto resolved = frame::resolve_command_path(*services, *registry, thread_id, root, path, true);
  if (!resolved) return platform::fail(resolved.error());
  if (is_folder_top(*resolved)) return platform::fail(std::string(ROOT_REFUSED_TEXT));
  // Asked for before the removal although it is needed only afterwards, so a failure here stops
  // the command while the file still exists.
  auto database = frame::index_database_path(resolved->root);
  if (!database) return platform::fail(database.error());
  remember_for_window(context, *registry, *resolved, path);

  // Two ways to remove: with an expected text, the locked removal that compares first; without
  // one, the plain removal of the entry. An empty expected text still counts as given and takes
  // the first way.
  if (expected) {
    // As for a write: only the file that still holds what was expected goes.
    if (auto removed = workspace_files::writes::remove_locked(resolved->jail, resolved->resolved, path, *expected);
        !removed) {
      return platform::fail(as_undo_refusal(std::move(removed.error()), path));
    }
  } else if (auto deleted = delete_workspace_entry(resolved->resolved); !deleted) {
    return deleted;
  }
  workspace_files::tree::bump_workspace_tree_generation(resolved->root);
  // The index is optional. Without one the delete is complete at this point.
  if (services->code_index) {
    auto indexed = workspace_files::watcher::with_desktop_block_index_lock(resolved->root, [&]() {
      // The index is given the path that is now gone, under the root's index lock. The last
      // argument is false here and true where a move indexes its new place.
      return services->code_index->index_workspace_path_inner(resolved->root, *database, path, false);
    });
    if (!indexed) log_index_failure(DELETE_REINDEX_FAILED, path, indexed.error());
  }
  return {};
}

// Checks run from cheap to costly: spelling, canonical paths, then the depth of the tree being
// moved. The entry is moved only when they have passed, and the index then drops the old place and
// takes in the new one.
platform::Result<void> move_path_command(const Services& services, const CommandContext& context,
                                         std::string from_path, std::string to_path, OptText thread_id,
                                         OptText root) {
  auto registry = frame::registry_of(context, "virelo_move_path");
  if (!registry) return platform::fail(registry.error());
  auto from = frame::resolve_command_path(*services, *registry, thread_id, root, from_path, true);
  if (!from) return platform::fail(from.error());
  auto to = frame::resolve_command_path(*services, *registry, thread_id, root, to_path, true);
  if (!to) return platform::fail(to.error());
  // Both database paths are fetched before the move, so a failure on either side leaves the entry
  // where it was.
  auto from_database = frame::index_database_path(from->root);
  if (!from_database) return platform::fail(from_database.error());
  auto to_database = frame::index_database_path(to->root);
  if (!to_database) return platform::fail(to_database.error());
  remember_for_window(context, *registry, *from, from_path);

  const std::string source_form = workspace_files::paths::normalize_workspace_path(from_path);
  const std::string target_form = workspace_files::paths::normalize_workspace_path(to_path);
  // Moving something onto its own spelling is a success that does nothing: no generation is bumped
  // and the index is not touched.
  if (source_form == target_form) return {};
  // The added slash keeps siblings apart: from /src, the target /src/old is refused, but /src2 is
  // not, since it does not start with "/src/".
  if (target_form == "/" || target_form.starts_with(source_form + "/")) {
    return platform::fail(std::string(MOVE_INTO_ITSELF_TEXT));
  }
  if (is_folder_top(*from)) return platform::fail(std::string(ROOT_REFUSED_TEXT));
  // The text test misses other spellings ("./src" into "src/old") and links;
  // a folder copied into itself would never end.
  auto source_canonical = platform::fs::canonicalize_existing_prefix(from->resolved);
  auto target_canonical = platform::fs::canonicalize_existing_prefix(to->resolved);
  // Equal canonical paths skip this test and go on to the move. If either path cannot be
  // canonicalized, the spelling test above is the only one of the two that applies.
  if (source_canonical && target_canonical && *source_canonical != *target_canonical) {
    // From /w/src to /w/src/old the relative path is "old", which lies inside and is refused. To
    // /w/lib it is "../lib", whose first part is "..", so the move goes on.
    auto rel = target_canonical->lexically_relative(*source_canonical);
    if (!rel.empty() && *rel.begin() != "..") return platform::fail(std::string(MOVE_INTO_ITSELF_TEXT));
  }

  {
    // A folder moved below others takes its whole tree deeper.
    std::error_code kind;
    // symlink_status does not follow links, so a link to a folder counts as a single entry and the
    // levels behind it are not counted.
    const bool folder = stdfs::is_directory(stdfs::symlink_status(from->resolved, kind));
    const std::size_t below =
        folder ? folder_levels_below(from->resolved, workspace_files::paths::MAX_FOLDER_DEPTH) : 0;
    // Measured against the target's root, because that is where the tree will lie. The levels
    // below the folder are passed along, since the target path alone shows only where its top
    // goes.
    if (auto deep = refuse_too_deep(to->root, to->resolved, folder, below); !deep) return deep;
  }
  if (auto moved = move_workspace_entry(from->resolved, source_form, to->resolved, target_form); !moved) {
    return moved;
  }
  // The two ends are resolved separately and may lie under different roots, each with its own
  // generation, index lock and database.
  const bool same_root = from->root == to->root;
  workspace_files::tree::bump_workspace_tree_generation(from->root);
  if (!same_root) workspace_files::tree::bump_workspace_tree_generation(to->root);
  if (!services->code_index) return {};
  const auto& index = *services->code_index;
  // Within one root, the removal and the new entry share a single hold of the lock, so no other
  // holder can find the index between the two. If the removal fails, the new place is not indexed
  // either.
  auto source_done = workspace_files::watcher::with_desktop_block_index_lock(from->root, [&]() -> platform::Result<void> {
    if (auto removed = index.remove_workspace_path(from->root, *from_database, source_form); !removed) return removed;
    if (same_root) return index.index_workspace_path_inner(to->root, *to_database, target_form, true);
    return {};
  });
  if (!source_done) log_index_failure(MOVE_REINDEX_FAILED, source_form, source_done.error());
  // The second root's lock is taken only after the first was released. Holding both could deadlock
  // with a move running the other way. The new place is indexed even when the removal under the
  // old root failed.
  if (!same_root) {
    auto target_done = workspace_files::watcher::with_desktop_block_index_lock(to->root, [&]() {
      return index.index_workspace_path_inner(to->root, *to_database, target_form, true);
    });
    if (!target_done) log_index_failure(MOVE_REINDEX_FAILED, target_form, target_done.error());
  }
  return {};
}

}  // namespace

// Adds the commands to the table, each wrapped so that its services are completed at call time.
platform::Result<void> register_file_commands(app_shell::CommandTable& table, Services services) {
  using namespace std::placeholders;
  // The chat lanes are looked up per call: the table is built before the
  // application's state exists.
  auto bind = [&services](auto fn, std::string_view name) {
    // The wrapper copies the shared services pointer, since it outlives this function. It keeps
    // name as a view, so callers must pass text that lasts as long as the table, such as the
    // literals below. The return type is taken from fn, so a failed lookup is returned in the
    // command's own result type.
    return [services, fn, name](const CommandContext& context, auto... args) -> decltype(fn(services, context, std::move(args)...)) {
      auto resolved = frame::command_services(*services, context, name);
      if (!resolved) return platform::fail(resolved.error());
      // Each call gets its own services object, which lives until the command returns.
      return fn(std::make_shared<const WorkspaceCommandServices>(std::move(*resolved)), context, std::move(args)...);
    };
  };
  const auto thread = optional<std::string>("threadId");
  const auto root = optional<std::string>("workspaceRootPath");
  const auto path = required<std::string>("path");
  // The text the file must still hold for a write or delete to go ahead
  // (an undo's: the change's result it was shown). An undo of a file that
  // was not text names the copy kept of it ("keptOriginal"), which is then
  // written in place of "content".
  const auto expected = optional<std::string>("expectedContent");
  // The parameters are listed in the order of the function's own arguments after the context.
  // Several of them are optional strings, so a swapped pair, such as thread and root, would still
  // compile and pass the wrong value.
  for (auto entry : {
           app_shell::make_command("virelo_read_file", CommandMode::TaskPool, bind(read_file_command, "virelo_read_file"), path, thread,
                                   root),
           app_shell::make_command("virelo_read_files", CommandMode::TaskPool, bind(read_files_command, "virelo_read_files"),
                                   required<std::vector<std::string>>("paths"), thread, root),
           app_shell::make_command("virelo_list_dir", CommandMode::TaskPool, bind(list_dir_command, "virelo_list_dir"), path, thread,
                                   root),
           app_shell::make_command("virelo_write_file", CommandMode::TaskPool, bind(write_file_command, "virelo_write_file"), path,
                                   required<std::string>("content"), optional<std::string>("source"), thread, root,
                                   expected, optional<std::string>("keptOriginal")),
           app_shell::make_command("virelo_create_folder", CommandMode::TaskPool, bind(create_folder_command, "virelo_create_folder"), path,
                                   thread, root),
           app_shell::make_command("virelo_delete_file", CommandMode::TaskPool, bind(delete_file_command, "virelo_delete_file"), path,
                                   thread, root, expected),
           app_shell::make_command("virelo_move_path", CommandMode::TaskPool, bind(move_path_command, "virelo_move_path"),
                                   required<std::string>("fromPath"), required<std::string>("toPath"), thread, root),
       }) {
    // Stops at the first entry the table refuses and returns that error; entries added before it
    // are not taken out again here.
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return {};
}

}  // namespace workspace_commands::files
