/*
 * Connects the desktop app's history, mutation journal and brain cache commands to the
 * workspace_brain functions that do the storage work. A handler first settles which database or
 * folder it works on: from the window's workspace root, from the chat's bound folder, or from a
 * folder named in its arguments. It then makes the storage call, and handlers that change a thread
 * also announce the change through notify, so that listeners can follow without asking again.
 * Failures travel back as Result errors. register_brain_commands wraps the handlers so that
 * services are resolved anew for each call.
 */
#include "workspace_commands/brain/brain_commands.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app_shell/command_params.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/journal/mutation_journal.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/tavrin_units.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/thread_truncate.hpp"
#include "workspace_brain/whiteboard_tombstone.hpp"
#include "workspace_commands/frame/frame.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/text.hpp"

namespace workspace_commands::brain {

namespace stdfs = std::filesystem;
using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::optional;
using app_shell::required;
using platform::Json;
using platform::OrderedJson;
using Services = std::shared_ptr<const WorkspaceCommandServices>;

namespace {

// The placeholders are filled in the order given, so the missing state's name has to come before
// the command's name.
std::string missing_state(std::string_view field, std::string_view command) {
  return workspace_files::paths::fill_placeholders(frame::MISSING_STATE_TEXT, {field, command});
}

// The window rule: the window's workspace root, or the no-workspace text.
platform::Result<stdfs::path> window_root(const CommandContext& context, std::string_view command) {
  // Three failures are kept apart here: no registry in the app state, a window lookup that fails,
  // and a window that simply has no root. The first two pass their own error on, and only the last
  // gives the no-workspace text.
  auto registry = frame::registry_of(context, command);
  if (!registry) return platform::fail(registry.error());
  // The lambda returns the root by value, so the path stays usable after the entry is no longer
  // held.
  auto root = frame::with_window_workspace(**registry, context.window_label,
                                           [](app_shell::WindowWorkspaceState& entry) { return entry.workspace_root; });
  if (!root) return platform::fail(root.error());
  if (!*root) return platform::fail(std::string(workspace_files::paths::OPEN_WORKSPACE_FIRST_TEXT));
  return **root;
}

// The root is read under the registry lock, whose poisoning is reported as
// such; the cache folder is made after the lock is released.
platform::Result<stdfs::path> window_database(const CommandContext& context, std::string_view command) {
  // Commands that name no chat come through here. The database follows whatever folder the window
  // shows now, so the same command can reach another file once the window has moved to another
  // workspace.
  auto root = window_root(context, command);
  if (!root) return platform::fail(root.error());
  auto folder = workspace_brain::workspace_brain_cache_dir(*root);
  if (!folder) return platform::fail(folder.error());
  return *folder / HISTORY_DATABASE_NAME;
}

// A chat's turn that has just ended may still be storing its record (a huge
// partial answer): its history is read or rewritten only after that, so a
// load shows the turn as it ended and a rewind or fork cannot be undone by
// a store that lands after it. Bounded; the program's way out ends the wait.
void wait_for_stored_turns(const CommandContext& context, std::string_view chat_id) {
  auto lanes = context.app.get<chat_lanes::ChatLaneHost>();
  // Without a lane host, or with a blank chat id, there is no chat to wait for. That is not an
  // error at this point: the caller goes on to its own lookup, which decides what a blank id
  // means.
  if (!lanes || platform::text::is_blank(chat_id)) return;
  (void)lanes->wait_for_stored_turns(chat_id, platform::runtime::process_tasks().token());
}

// The chat rule: the chat's bound main folder's database, else the one of
// unbound chats. The chat's settling stores are waited for first.
platform::Result<stdfs::path> chat_database(const CommandContext& context, std::string_view command,
                                            std::string_view chat_id) {
  // The wait has to come before the path is handed out, since callers open the database straight
  // after this returns. Handlers that reach a chat's history through this function therefore need
  // no wait of their own; create_thread finds its fork source by another way and waits itself.
  wait_for_stored_turns(context, chat_id);
  auto chats = context.app.get<workspace_brain::ChatFolderLookup>();
  if (!chats) return platform::fail(missing_state("lanes", command));
  return workspace_brain::workspace_brain_path_for_chat(*chats, chat_id);
}

// Deleting and archiving units need to know which jobs are running. The registry in the app state
// is asked first and the one carried by the services is the fallback. With neither, the command
// fails instead of passing on an empty set, which would read as if no job were running.
platform::Result<workspace_brain::LiveJobIds> live_jobs(const CommandContext& context, const Services& services,
                                                        std::string_view command) {
  if (auto jobs = context.app.get<workspace_brain::TavrinJobRegistry>()) return jobs->live_job_ids();
  if (services->jobs) return services->jobs->live_job_ids();
  return platform::fail(missing_state("tavrin", command));
}

// The one way out for this group's events: they share a single event name, and listeners tell them
// apart by the payload's "action". The result of emit is dropped on purpose, because the storage
// change already stands and a failed announcement must not turn the command into a failure.
void notify(const CommandContext& context, const OrderedJson& payload) {
  (void)context.app.emit(BRAIN_NOTIFY_EVENT, Json(payload));
}

// Converts by writing the value out as text and parsing it again. The replace handler matters: a
// string holding invalid UTF-8 would otherwise make dump throw, while here the bad bytes become
// replacement characters and the event can still be built.
OrderedJson ordered(const Json& value) { return OrderedJson::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// Lets the thread deletion remove journal rows without knowing the journal: delete_thread_unit
// gets this object as an interface and calls back through it.
class JournalOfThreads final : public workspace_brain::ThreadMutationJournal {
 public:
  platform::Result<void> delete_mutations_for_threads(platform::sqlite::Connection& connection,
                                                      const std::vector<std::string>& thread_ids) const override {
    // Works on the connection it is handed and opens none itself, so the journal rows can go in
    // the same transaction as the threads when the caller has one open.
    return workspace_brain::journal::delete_mutations_for_threads_conn(connection, thread_ids);
  }
};

// For commands that name their folder outright, with no window or chat involved. The caller
// supplies the text for a blank folder, so the journal commands and thread creation each report it
// in their own words. A folder given as "  /work/a " is looked up as "/work/a".
platform::Result<stdfs::path> folder_database(const std::string& folder, std::string_view blank_text) {
  const std::string trimmed(platform::text::trim(folder));
  if (trimmed.empty()) return platform::fail(std::string(blank_text));
  return workspace_brain::workspace_brain_sqlite_path_for_root(trimmed);
}

// --- history loads --------------------------------------------------------

platform::Result<OrderedJson> load_index(const Services&, const CommandContext& context) {
  // Uses the window rule, as the index describes a workspace and not one chat. No settling turn is
  // waited for here.
  auto database = window_database(context, "virelo_desktop_brain_load_index");
  if (!database) return platform::fail(database.error());
  auto state = workspace_brain::load_index(*database);
  if (!state) return platform::fail(state.error());
  return state->to_json();
}

// A thread that the database does not hold is answered with JSON null, not with an error. Errors
// are left for a database that cannot be found or read, so the caller can tell "no such thread"
// from "could not look".
platform::Result<Json> load_thread(const Services&, const CommandContext& context, std::string thread_id) {
  auto database = chat_database(context, "virelo_desktop_brain_load_thread", thread_id);
  if (!database) return platform::fail(database.error());
  auto thread = workspace_brain::load_thread(*database, thread_id);
  if (!thread) return platform::fail(thread.error());
  return *thread ? **thread : Json(nullptr);
}

// The person takes a chat back from a turn whose program cannot be told
// still running.
platform::Result<Json> take_back_turn(const Services&, const CommandContext& context, std::string thread_id,
                                      std::string turn_id) {
  // The id picks the database first, which also waits for stores still settling. VV_TRY leaves the
  // function on failure, so the event goes out only once the turn has really been taken back.
  auto database = chat_database(context, "virelo_desktop_brain_take_back_turn", thread_id);
  if (!database) return platform::fail(database.error());
  VV_TRY(workspace_brain::take_back_turn(*database, thread_id, turn_id));
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "turn_taken_back";
  payload["threadId"] = thread_id;
  payload["turnId"] = turn_id;
  notify(context, payload);
  return Json(true);
}

// The feed is moved into a JsonText and passed on as it came from the loader, without building a
// JSON tree here. truncate_thread needs the feed as a value inside its event and therefore uses
// load_feed_value instead.
platform::Result<app_shell::JsonText> load_feed(const Services&, const CommandContext& context,
                                                std::string thread_id) {
  auto database = chat_database(context, "virelo_desktop_brain_load_feed", thread_id);
  if (!database) return platform::fail(database.error());
  auto feed = workspace_brain::load_feed(*database, thread_id);
  if (!feed) return platform::fail(feed.error());
  return app_shell::JsonText{std::move(*feed)};
}

// --- mutation journal ------------------------------------------------------

struct RecordWorkspaceMutationRequest {
  // Kept as plain JSON: this layer checks only that the member is present and leaves the
  // mutation's own shape to the journal.
  Json mutation;
  static const platform::json_record::RecordReader<RecordWorkspaceMutationRequest>& json_reader() {
    // Built on the first call and kept for the rest of the program, which is what makes returning
    // a reference valid. Initialization of a function-local static is thread-safe, so commands
    // running at the same time on the pool may both be the first to ask.
    static const auto reader =
        platform::json_record::RecordReader<RecordWorkspaceMutationRequest>("RecordWorkspaceMutationRequest")
            .required("mutation", &RecordWorkspaceMutationRequest::mutation);
    return reader;
  }
};

// Only the mutation's id is required. The other two stay std::optional all the way into the
// journal call, so the journal can tell a value that was left out from one that was given.
struct MarkWorkspaceMutationRolledBackRequest {
  std::string mutation_id;
  std::optional<std::string> rollback_mutation_id;
  std::optional<std::string> rolled_back_at;
  static const platform::json_record::RecordReader<MarkWorkspaceMutationRolledBackRequest>& json_reader() {
    static const auto reader =
        platform::json_record::RecordReader<MarkWorkspaceMutationRolledBackRequest>(
            "MarkWorkspaceMutationRolledBackRequest")
            .required("mutationId", &MarkWorkspaceMutationRolledBackRequest::mutation_id)
            .optional("rollbackMutationId", &MarkWorkspaceMutationRolledBackRequest::rollback_mutation_id)
            .optional("rolledBackAt", &MarkWorkspaceMutationRolledBackRequest::rolled_back_at);
    return reader;
  }
};

platform::Result<void> record_mutation(const Services&, const CommandContext&, std::string folder,
                                       RecordWorkspaceMutationRequest args) {
  // The folder comes from the arguments and not from the window, so a mutation is recorded in the
  // database of the folder it names, whichever window sent the command.
  auto database = folder_database(folder, MUTATION_FOLDER_REQUIRED_TEXT);
  if (!database) return platform::fail(database.error());
  return workspace_brain::journal::record_mutation(*database, args.mutation);
}

platform::Result<Json> latest_mutation(const Services&, const CommandContext&, std::string folder,
                                       std::optional<std::string> path) {
  // The optional path is handed on as it is; leaving it out is a valid request and not an error at
  // this level.
  auto database = folder_database(folder, MUTATION_FOLDER_REQUIRED_TEXT);
  if (!database) return platform::fail(database.error());
  return workspace_brain::journal::latest_mutation(*database, path);
}

platform::Result<void> mark_rolled_back(const Services&, const CommandContext&, std::string folder,
                                        MarkWorkspaceMutationRolledBackRequest args) {
  auto database = folder_database(folder, MUTATION_FOLDER_REQUIRED_TEXT);
  if (!database) return platform::fail(database.error());
  // Only the mutation's id is trimmed, so blanks around it do not keep it from matching. The
  // rollback id and the time are passed on unchanged.
  return workspace_brain::journal::mark_rolled_back(*database, platform::text::trim(args.mutation_id),
                                                    args.rollback_mutation_id, args.rolled_back_at);
}

// --- the cache folder's databases -----------------------------------------

bool names_regular_file(const stdfs::path& path) {
  // The error_code overload does not throw: a path that is missing or cannot be examined gives
  // false, the same answer as a folder or other non-file at that path. Callers thus cannot tell
  // these cases apart.
  std::error_code error;
  return stdfs::is_regular_file(path, error);
}

platform::Result<bool> brain_sqlite_exists(const Services&, const CommandContext& context) {
  // window_database makes the cache folder when needed but not the database file. Asking therefore
  // may leave an empty folder behind and still answer false.
  auto database = window_database(context, "virelo_workspace_brain_sqlite_exists");
  if (!database) return platform::fail(database.error());
  return names_regular_file(*database);
}

platform::Result<bool> blocks_sqlite_exists(const Services&, const CommandContext& context) {
  // Repeats the steps of window_database because the file asked for is a different one: the block
  // index next to the history database in the same cache folder.
  auto root = window_root(context, "virelo_workspace_blocks_sqlite_exists");
  if (!root) return platform::fail(root.error());
  auto dir = workspace_brain::workspace_brain_cache_dir(*root);
  if (!dir) return platform::fail(dir.error());
  return names_regular_file(*dir / frame::INDEX_DATABASE_NAME);
}

// The folder is moved aside under the root's index lock, so no index write
// of this workspace lands in a half-deleted folder, and only then removed.
platform::Result<bool> reset_brain_cache(const Services&, const CommandContext& context) {
  auto root = window_root(context, "virelo_reset_workspace_brain_cache");
  if (!root) return platform::fail(root.error());
  // The variant that does not create is used so that a workspace without a cache folder does not
  // first get one made, moved aside and deleted.
  auto dir = workspace_brain::workspace_brain_cache_dir_without_create(*root);
  if (!dir) return platform::fail(dir.error());
  // Set only once the rename has succeeded, so after the lock it tells whether there is an old
  // folder to delete.
  std::optional<stdfs::path> aside;
  auto moved = workspace_files::watcher::with_desktop_block_index_lock(*root, [&]() -> platform::Result<void> {
    std::error_code error;
    // symlink_status looks at the entry itself and does not follow it. If the cache folder is a
    // symbolic link, even a dangling one, it counts as present, and the rename below moves the
    // link, not what it points to.
    if (stdfs::exists(stdfs::symlink_status(*dir, error))) {
      stdfs::path target = *dir;
      // The suffix is appended to the folder's own name, so the target is a sibling in the same
      // parent, where a rename needs no copying. A folder "brain" becomes "brain.reset-" plus a
      // fresh UUID, and the UUID keeps it from meeting a folder left by an earlier reset.
      target += ".reset-" + platform::ids::new_uuid_v4();
      stdfs::rename(*dir, target, error);
      if (error) return platform::fail(error.message());
      aside = target;
    }
    // Runs whether or not something was moved, and still under the lock, so the next index writer
    // that gets the lock finds an empty folder instead of none.
    stdfs::create_directories(*dir, error);
    if (error) return platform::fail(error.message());
    return {};
  });
  if (!moved) return platform::fail(moved.error());
  // The slow part, deleting a possibly large tree, happens after the lock is released, so index
  // writers are not held up by it. By now the fresh folder is in place; an error here concerns
  // only the folder that was set aside.
  if (aside) {
    std::error_code error;
    stdfs::remove_all(*aside, error);
    if (error) return platform::fail(error.message());
  }
  return true;
}

platform::Result<void> write_debug_file(const Services&, const CommandContext& context, std::string path,
                                        std::string content) {
  // The path is checked before the window's root is even looked up, so a rejected path creates no
  // folder and writes nothing. Below, only the checked result is joined to the cache folder, not
  // the text that was sent.
  auto relative = workspace_files::paths::safe_workspace_brain_cache_relative_path(path);
  if (!relative) return platform::fail(relative.error());
  auto root = window_root(context, "virelo_write_workspace_brain_debug_file");
  if (!root) return platform::fail(root.error());
  auto dir = workspace_brain::workspace_brain_cache_dir(*root);
  if (!dir) return platform::fail(dir.error());
  const stdfs::path target = *dir / *relative;
  std::error_code error;
  // The relative path may contain folders of its own: for "traces/run/a.txt" the folders
  // "traces/run" are made first, as the write needs its parent to exist. Folders that are there
  // already are no error.
  stdfs::create_directories(target.parent_path(), error);
  if (error) return platform::fail(error.message());
  return platform::fs::write_file_atomic(target, content);
}

// --- thread creation and header -------------------------------------------

platform::Result<Json> create_thread(const Services& services, const CommandContext& context,
                                     workspace_brain::CreateThreadArgs args) {
  // The trimmed folder is used throughout: for the check, the database, the binding and the event.
  // They must agree, or the chat would be bound to one spelling and stored under another.
  const std::string folder(platform::text::trim(args.folder));
  if (folder.empty()) return platform::fail(std::string(CREATE_FOLDER_REQUIRED_TEXT));
  // The new chat is bound to the folder, and every command that follows a
  // chat's binding then reaches it: only a folder that a window has open, or
  // that a chat is bound to already, is taken.
  const frame::OpenWorkspaceFolders open(context.app.get<app_shell::AppRegistry>(), services->bound_folders);
  // Checked before any database path is worked out, so a refused folder leaves nothing behind.
  if (!workspace_files::paths::is_open_folder(open, folder)) {
    return platform::fail(workspace_files::paths::fill_placeholders(workspace_files::paths::FOLDER_NOT_OPEN_TEXT,
                                                                    {platform::text::quote_prefix(folder)}));
  }
  auto database = folder_database(folder, CREATE_FOLDER_REQUIRED_TEXT);
  if (!database) return platform::fail(database.error());
  // Fetched before anything is written: a thread created without a host could not be bound to its
  // folder afterwards.
  auto host = context.app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(missing_state("lanes", "virelo_desktop_brain_create_thread"));

  std::optional<Json> source;
  // A missing and a blank fork id both become the empty string and mean a plain new thread, in
  // which case source stays empty.
  const std::string source_id(args.fork_from_thread_id ? platform::text::trim(*args.fork_from_thread_id) : "");
  if (!source_id.empty()) {
    // The source's database is found through the source chat's own binding, not through the new
    // folder. A chat living in folder A can so be forked into folder B: it is read from A's
    // database and the new thread is written to B's. A source without a binding has no known home
    // and is refused.
    auto binding = host->supervisor()->binding(source_id);
    if (!binding) {
      return platform::fail(
          workspace_files::paths::fill_placeholders(FORK_SOURCE_UNBOUND_TEXT, {platform::text::quote_prefix(source_id)}));
    }
    // This path does not go through chat_database, so the wait must be made here. Without it the
    // fork could copy the source as it was before its last turn was stored.
    wait_for_stored_turns(context, source_id);
    auto source_database = workspace_brain::workspace_brain_sqlite_path_for_root(binding->main.folder);
    if (!source_database) return platform::fail(source_database.error());
    auto connection = workspace_brain::open(*source_database);
    if (!connection) return platform::fail(connection.error());
    auto thread = workspace_brain::read_thread(*connection, source_id);
    if (!thread) return platform::fail(thread.error());
    // Two layers are checked: the Result says whether the read worked, the optional inside it
    // whether a row was found. A bound chat with no row gets its own text, so it is not mistaken
    // for a failed read.
    if (!*thread) {
      return platform::fail(
          workspace_files::paths::fill_placeholders(FORK_SOURCE_MISSING_TEXT, {platform::text::quote_prefix(source_id)}));
    }
    source = std::move(**thread);
  }

  auto thread = workspace_brain::create_thread(*database, args, source);
  if (!thread) return platform::fail(thread.error());
  // The id is taken from the thread that came back, since the binding below needs the one actually
  // stored. A thread without a string id cannot be bound.
  const Json* id = platform::find_member(*thread, "id");
  if (id == nullptr || !id->is_string()) return platform::fail(std::string(CREATE_RETURNED_NO_ID_TEXT));
  // Binding comes after the creation, which supplies the id, and before the event: a listener that
  // reacts by loading the chat already finds it through its binding.
  if (auto bound = host->bind_chat(id->get<std::string>(), folder); !bound) return platform::fail(bound.error());
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_created";
  payload["thread"] = ordered(*thread);
  payload["folder"] = folder;
  notify(context, payload);
  return *thread;
}

platform::Result<Json> update_thread_meta(const Services&, const CommandContext& context,
                                          workspace_brain::UpdateThreadMetaArgs args) {
  // The id is read from the JSON header only to choose the database. If it is missing or not a
  // string it stays empty; then there is no wait, and the lookup is made with a blank id.
  std::string chat_id;
  if (const Json* id = platform::find_member(args.thread, "id"); id != nullptr && id->is_string()) {
    chat_id = id->get<std::string>();
  }
  auto database = chat_database(context, "virelo_desktop_brain_update_thread_meta", chat_id);
  if (!database) return platform::fail(database.error());
  auto thread = workspace_brain::update_thread_meta(*database, args.thread);
  if (!thread) return platform::fail(thread.error());
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_meta_updated";
  // The event carries the thread as the store returned it, not the header that was sent, so
  // listeners see what is now saved.
  payload["thread"] = ordered(*thread);
  notify(context, payload);
  return *thread;
}

// --- thread map, workspace meta, whiteboard --------------------------------

platform::Result<void> save_thread_map(const Services&, const CommandContext& context, Json map) {
  // The map belongs to the window's workspace, so the window rule applies and not a chat's
  // binding. Saving it sends no event.
  auto database = window_database(context, "virelo_desktop_brain_save_thread_map");
  if (!database) return platform::fail(database.error());
  return workspace_brain::save_thread_map(*database, map);
}

platform::Result<void> save_workspace_meta(const Services&, const CommandContext& context, Json project) {
  // Same rule as for the thread map: the window's database, no event.
  auto database = window_database(context, "virelo_desktop_brain_save_workspace_meta");
  if (!database) return platform::fail(database.error());
  return workspace_brain::save_workspace_meta(*database, project);
}

platform::Result<OrderedJson> tombstone_whiteboard(const Services&, const CommandContext& context,
                                                   workspace_brain::TombstoneWhiteboardArgs args) {
  // Trimmed so that blanks around the id do not change which chat's database is chosen. The same
  // trimmed form is the "threadId" that listeners compare with theirs.
  const std::string chat_id(platform::text::trim(args.thread_id));
  auto database = chat_database(context, "virelo_desktop_brain_tombstone_whiteboard", chat_id);
  if (!database) return platform::fail(database.error());
  auto result = workspace_brain::tombstone_whiteboard(*database, args);
  if (!result) return platform::fail(result.error());
  // Looked up with find because indexing would add a missing member to the result, which is
  // returned to the caller below.
  auto thread = result->find("thread");
  auto feed = result->find("feed");
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_body_updated";
  payload["threadId"] = chat_id;
  // Listeners get every key in any case: a missing thread becomes null and a missing feed an empty
  // array. The values are copied, as the whole result is still needed for the reply.
  payload["thread"] = thread == result->end() ? OrderedJson(nullptr) : *thread;
  payload["feed"] = feed == result->end() ? OrderedJson::array() : *feed;
  notify(context, payload);
  return *result;
}

// --- deletion and truncation ----------------------------------------------

// Each chat's threads live in its own folder's database, so the ids are
// grouped by database and each group is deleted in that database's own
// transaction. The reply names every requested id once, in request order,
// whether or not its database held a row for it, followed by the other
// threads of their units; what earlier groups deleted is announced even
// when a later group fails.
platform::Result<Json> delete_threads(const Services& services, const CommandContext& context,
                                      workspace_brain::DeleteThreadsArgs args) {
  constexpr std::string_view command = "virelo_desktop_brain_delete_threads";
  // A vector and not a map, to keep the databases in the order in which the request first names
  // them. That order decides which group is first, and so which one gets the job stamps and the
  // tab map.
  std::vector<std::pair<stdfs::path, std::vector<std::string>>> groups;
  // The requested ids, trimmed and once each, with the group of each.
  std::vector<std::pair<std::string, std::size_t>> requested;
  // Serves twice: insert drops repeated ids while grouping, and later the set tells requested ids
  // from the other members of their units.
  std::set<std::string> requested_ids;
  for (const auto& raw : args.thread_ids) {
    const std::string id(platform::text::trim(raw));
    // Blank ids are skipped silently. The insert runs only for ids that are not blank, so the set
    // never holds an empty one.
    if (id.empty() || !requested_ids.insert(id).second) continue;
    auto database = chat_database(context, command, id);
    // All databases are found before the first deletion, so an id whose database cannot be found
    // stops the command while nothing has been deleted yet.
    if (!database) return platform::fail(database.error());
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *database; });
    if (group == groups.end()) group = groups.emplace(groups.end(), *database, std::vector<std::string>{});
    group->second.push_back(id);
    // The group is kept as an index because adding a group may move the vector's storage and
    // invalidate iterators. For the ids " a", "b", "a", "c", with a and c in one database and b in
    // another, the groups are [a, c] and [b], and requested is (a, 0), (b, 1), (c, 0).
    requested.emplace_back(id, static_cast<std::size_t>(group - groups.begin()));
  }
  // With no usable id there is still one group, with an empty list on the window's database, so
  // that a tab map or job stamps sent alone reach a database.
  if (groups.empty()) {
    auto database = window_database(context, command);
    if (!database) return platform::fail(database.error());
    groups.emplace_back(*database, std::vector<std::string>{});
  }
  // Taken once, before the first deletion: all groups are judged by the same set of running jobs,
  // and a failure here deletes nothing.
  auto live = live_jobs(context, services, command);
  if (!live) return platform::fail(live.error());

  JournalOfThreads journal;
  std::vector<std::string> unit_members;
  // Declared outside the loop because it is read afterwards: it is the number of groups that
  // finished, and after a failure also the index of the group that failed.
  std::size_t done = 0;
  std::optional<std::string> failure;
  for (; done < groups.size(); ++done) {
    const auto& [database, ids] = groups[done];
    workspace_brain::DeleteThreadsArgs group_args;
    group_args.thread_ids = ids;
    if (done == 0) {
      // The job stamps and the tab map belong with the first chat named.
      group_args.tab_thread_map = args.tab_thread_map;
      group_args.tavrin_job_id = args.tavrin_job_id;
      group_args.thread_id_b = args.thread_id_b;
    }
    auto widened = workspace_brain::delete_thread_unit(database, group_args, *live, journal);
    if (!widened) {
      failure = widened.error();
      break;
    }
    // A deletion can take in more threads than were asked for, namely the rest of their units.
    // Only ids that were not requested are collected, once each: asking for a where the unit is a
    // and b gives [b] here, and the reply becomes [a, b].
    for (const auto& id : *widened) {
      if (!requested_ids.contains(id) &&
          std::find(unit_members.begin(), unit_members.end(), id) == unit_members.end()) {
        unit_members.push_back(id);
      }
    }
  }
  std::vector<std::string> deleted;
  // Walks the requested ids in request order and keeps those whose group finished. With (a, 0),
  // (b, 1), (c, 0) and a failure in group 1, done is 1 and the list is [a, c]; without a failure
  // done is 2 and it is [a, b, c].
  for (const auto& [id, group] : requested) {
    if (group < done) deleted.push_back(id);
  }
  deleted.insert(deleted.end(), unit_members.begin(), unit_members.end());
  // Silent only when a failure came before anything was deleted. A success with an empty list is
  // still announced, since the tab map or job stamps may have been passed on.
  if (!deleted.empty() || !failure) {
    OrderedJson payload = OrderedJson::object();
    payload["action"] = "threads_deleted";
    payload["threadIds"] = deleted;
    notify(context, payload);
  }
  if (failure) return platform::fail(*failure);
  return Json(deleted);
}

// Follows the chat's database rule (not the window's), like every other
// command that names a thread: a chat shown in a window of another folder
// is truncated where it lives.
platform::Result<Json> truncate_thread(const Services&, const CommandContext& context,
                                       workspace_brain::TruncateThreadArgs args) {
  // chat_database also waits for the chat's last turn to be stored; a record landing after the cut
  // would bring back part of what was removed.
  auto database = chat_database(context, "virelo_desktop_brain_truncate_thread", args.thread_id);
  if (!database) return platform::fail(database.error());
  auto thread = workspace_brain::truncate_thread(*database, args);
  if (!thread) return platform::fail(thread.error());
  // Read after the truncation, so the event shows the feed as it is now. The feed goes only into
  // the event; the reply is the thread alone.
  auto feed = workspace_brain::load_feed_value(*database, args.thread_id);
  if (!feed) return platform::fail(feed.error());
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_truncated";
  payload["threadId"] = args.thread_id;
  payload["thread"] = ordered(*thread);
  payload["feed"] = std::move(*feed);
  notify(context, payload);
  return *thread;
}

platform::Result<OrderedJson> truncate_after(const Services&, const CommandContext& context,
                                             workspace_brain::TruncateAfterArgs args) {
  auto database = chat_database(context, "virelo_desktop_brain_truncate_after", args.thread_id);
  if (!database) return platform::fail(database.error());
  auto result = workspace_brain::truncate_after(*database, args);
  if (!result) return platform::fail(result.error());
  auto member = [&](const char* key, OrderedJson fallback) {
    auto found = result->find(key);
    return found == result->end() ? fallback : *found;
  };
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_truncated";
  payload["threadId"] = args.thread_id;
  payload["thread"] = member("thread", nullptr);
  payload["feed"] = member("feed", OrderedJson::array());
  // Null when the result names no rewound message, so listeners can test the value without first
  // testing for the key.
  payload["rewoundMessage"] = member("rewoundMessage", nullptr);
  notify(context, payload);
  return *result;
}

// --- archiving ---------------------------------------------------------------

void emit_thread_unit_status(const CommandContext& context, const std::vector<std::string>& ids,
                             std::string_view status, std::string_view updated_at) {
  OrderedJson payload = OrderedJson::object();
  payload["action"] = "thread_status_changed";
  // The single id is the first of the list, for listeners that look at one thread, and "threadIds"
  // carries the whole unit. For [a, b] they are "a" and [a, b]; an empty list gives "" and [].
  payload["threadId"] = ids.empty() ? std::string() : ids.front();
  payload["threadIds"] = ids;
  payload["status"] = std::string(status);
  payload["updatedAt"] = std::string(updated_at);
  notify(context, payload);
}

platform::Result<Json> set_unit_status(const Services& services, const CommandContext& context, bool unarchive,
                                       std::string thread_id, std::string updated_at,
                                       std::optional<std::string> job_id, std::optional<std::string> thread_id_b) {
  // The command name is used for error texts only; what is done to the unit depends on the flag
  // passed to mutate_thread_unit.
  const std::string_view command =
      unarchive ? "virelo_desktop_brain_unarchive_thread" : "virelo_desktop_brain_archive_thread";
  auto database = chat_database(context, command, thread_id);
  if (!database) return platform::fail(database.error());
  auto live = live_jobs(context, services, command);
  if (!live) return platform::fail(live.error());
  // An absent second thread or job is passed as an empty string. The ids that come back are the
  // threads changed, and both the event and the reply use that list rather than the id sent.
  auto ids = workspace_brain::mutate_thread_unit(*database, thread_id, thread_id_b.value_or(""), job_id.value_or(""),
                                                 unarchive, updated_at, *live);
  if (!ids) return platform::fail(ids.error());
  emit_thread_unit_status(context, *ids, unarchive ? "active" : "archived", updated_at);
  return Json(*ids);
}

platform::Result<Json> archive_units(const Services& services, const CommandContext& context,
                                     workspace_brain::ArchiveTavrinUnitsArgs args) {
  constexpr std::string_view command = "virelo_desktop_brain_archive_tavrin_units";
  // Units are grouped by the database of their chat, in order of first appearance, so each
  // database gets one call with all its units. Finding every database first means that a unit that
  // cannot be placed stops the command before anything is archived.
  std::vector<std::pair<stdfs::path, std::vector<workspace_brain::TavrinUnitBind>>> groups;
  for (const auto& unit : args.units) {
    auto database = chat_database(context, command, unit.thread_id);
    if (!database) return platform::fail(database.error());
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *database; });
    if (group == groups.end()) {
      groups.emplace_back(*database, std::vector<workspace_brain::TavrinUnitBind>{unit});
    } else {
      group->second.push_back(unit);
    }
  }
  auto live = live_jobs(context, services, command);
  if (!live) return platform::fail(live.error());
  std::vector<std::string> archived;
  for (const auto& [database, units] : groups) {
    auto ids = workspace_brain::archive_tavrin_units(database, units, args.updated_at, *live);
    if (!ids) return platform::fail(ids.error());
    // Ids are joined group by group, so their order can differ from the request: units x1, y1, x2,
    // with the x units in one database, give the ids of x1 and x2 before those of y1. One event
    // then covers them all.
    archived.insert(archived.end(), ids->begin(), ids->end());
  }
  emit_thread_unit_status(context, archived, "archived", args.updated_at);
  return Json(archived);
}

}  // namespace

platform::Result<void> register_brain_commands(app_shell::CommandTable& table, Services services) {
  // The services pointer is captured by reference here, which is fine only because bind is used
  // within this function. The closure it returns takes its own copy, so a command stays valid
  // after registration has returned.
  auto bind = [&services](auto fn, std::string_view name) {
    // The return type is spelled out from the handler's own. Left to deduction, the early return
    // of a failure and the handler's result would have to be of one type.
    return [services, fn, name](const CommandContext& context,
                                auto... args) -> decltype(fn(services, context, std::move(args)...)) {
      // Resolved at every call and not once at registration, so the services fit the context the
      // command runs in. The handler gets them in a new shared pointer and the registered ones
      // stay unchanged.
      auto resolved = frame::command_services(*services, context, name);
      if (!resolved) return platform::fail(resolved.error());
      return fn(std::make_shared<const WorkspaceCommandServices>(std::move(*resolved)), context, std::move(args)...);
    };
  };
  // One handler serves two commands: the flag is fixed at registration and the rest arrives from
  // the call. The lambda's parameters must keep the order of the descriptors in the table below.
  auto archive = [](bool unarchive) {
    return [unarchive](const Services& services, const CommandContext& context, std::string thread_id,
                       std::string updated_at, std::optional<std::string> job_id,
                       std::optional<std::string> thread_id_b) {
      return set_unit_status(services, context, unarchive, std::move(thread_id), std::move(updated_at),
                             std::move(job_id), std::move(thread_id_b));
    };
  };
  const auto thread_id = required<std::string>("threadId");
  const auto folder = required<std::string>("folder");
  // The descriptors after each handler match its parameters after the context, in order. Where two
  // neighbours are both strings, as with a debug file's path and content, swapping them would
  // still compile. The elements of an initializer list are const, so the loop takes a copy, which
  // can then be moved into the table.
  for (auto entry : {
           app_shell::make_command("virelo_desktop_brain_load_index", CommandMode::TaskPool,
                                   bind(load_index, "virelo_desktop_brain_load_index")),
           app_shell::make_command("virelo_desktop_brain_load_thread", CommandMode::TaskPool,
                                   bind(load_thread, "virelo_desktop_brain_load_thread"), thread_id),
           app_shell::make_command("virelo_desktop_brain_take_back_turn", CommandMode::TaskPool,
                                   bind(take_back_turn, "virelo_desktop_brain_take_back_turn"), thread_id,
                                   required<std::string>("turnId")),
           app_shell::make_command("virelo_desktop_brain_load_feed", CommandMode::TaskPool,
                                   bind(load_feed, "virelo_desktop_brain_load_feed"), thread_id),
           app_shell::make_command("virelo_record_workspace_mutation", CommandMode::TaskPool,
                                   bind(record_mutation, "virelo_record_workspace_mutation"), folder,
                                   required<RecordWorkspaceMutationRequest>("args")),
           app_shell::make_command("virelo_get_latest_workspace_mutation", CommandMode::TaskPool,
                                   bind(latest_mutation, "virelo_get_latest_workspace_mutation"), folder,
                                   optional<std::string>("path")),
           app_shell::make_command("virelo_mark_workspace_mutation_rolled_back", CommandMode::TaskPool,
                                   bind(mark_rolled_back, "virelo_mark_workspace_mutation_rolled_back"), folder,
                                   required<MarkWorkspaceMutationRolledBackRequest>("args")),
           app_shell::make_command("virelo_workspace_brain_sqlite_exists", CommandMode::TaskPool,
                                   bind(brain_sqlite_exists, "virelo_workspace_brain_sqlite_exists")),
           app_shell::make_command("virelo_reset_workspace_brain_cache", CommandMode::TaskPool,
                                   bind(reset_brain_cache, "virelo_reset_workspace_brain_cache")),
           app_shell::make_command("virelo_workspace_blocks_sqlite_exists", CommandMode::TaskPool,
                                   bind(blocks_sqlite_exists, "virelo_workspace_blocks_sqlite_exists")),
           app_shell::make_command("virelo_write_workspace_brain_debug_file", CommandMode::TaskPool,
                                   bind(write_debug_file, "virelo_write_workspace_brain_debug_file"),
                                   required<std::string>("path"), required<std::string>("content")),
           app_shell::make_command("virelo_desktop_brain_create_thread", CommandMode::TaskPool,
                                   bind(create_thread, "virelo_desktop_brain_create_thread"),
                                   required<workspace_brain::CreateThreadArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_update_thread_meta", CommandMode::TaskPool,
                                   bind(update_thread_meta, "virelo_desktop_brain_update_thread_meta"),
                                   required<workspace_brain::UpdateThreadMetaArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_save_thread_map", CommandMode::TaskPool,
                                   bind(save_thread_map, "virelo_desktop_brain_save_thread_map"),
                                   required<Json>("tabThreadMap")),
           app_shell::make_command("virelo_desktop_brain_save_workspace_meta", CommandMode::TaskPool,
                                   bind(save_workspace_meta, "virelo_desktop_brain_save_workspace_meta"),
                                   required<Json>("project")),
           app_shell::make_command("virelo_desktop_brain_tombstone_whiteboard", CommandMode::TaskPool,
                                   bind(tombstone_whiteboard, "virelo_desktop_brain_tombstone_whiteboard"),
                                   required<workspace_brain::TombstoneWhiteboardArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_delete_threads", CommandMode::TaskPool,
                                   bind(delete_threads, "virelo_desktop_brain_delete_threads"),
                                   required<workspace_brain::DeleteThreadsArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_truncate_thread", CommandMode::TaskPool,
                                   bind(truncate_thread, "virelo_desktop_brain_truncate_thread"),
                                   required<workspace_brain::TruncateThreadArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_truncate_after", CommandMode::TaskPool,
                                   bind(truncate_after, "virelo_desktop_brain_truncate_after"),
                                   required<workspace_brain::TruncateAfterArgs>("args")),
           app_shell::make_command("virelo_desktop_brain_archive_thread", CommandMode::TaskPool,
                                   bind(archive(false), "virelo_desktop_brain_archive_thread"), thread_id,
                                   required<std::string>("updatedAt"), optional<std::string>("tavrinJobId"),
                                   optional<std::string>("threadIdB")),
           app_shell::make_command("virelo_desktop_brain_unarchive_thread", CommandMode::TaskPool,
                                   bind(archive(true), "virelo_desktop_brain_unarchive_thread"), thread_id,
                                   required<std::string>("updatedAt"), optional<std::string>("tavrinJobId"),
                                   optional<std::string>("threadIdB")),
           app_shell::make_command("virelo_desktop_brain_archive_tavrin_units", CommandMode::TaskPool,
                                   bind(archive_units, "virelo_desktop_brain_archive_tavrin_units"),
                                   required<workspace_brain::ArchiveTavrinUnitsArgs>("args")),
       }) {
    // The first command the table refuses ends the registration with that error; the ones before
    // it have already been added.
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return {};
}

}  // namespace workspace_commands::brain
