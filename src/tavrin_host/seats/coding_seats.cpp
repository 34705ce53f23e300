/*
 * Prepares a job's two chats in steps the caller runs in order: seating creates and binds the
 * threads, and the ids it returns are what attaching folders and stamping take. Seating and
 * stamping each derive the database path from the folder they are given, so they work on the same
 * store only when that folder is the same. Seating and attaching hand failures back to the caller,
 * while stamping returns nothing. The change events are sent without looking at their result, so a
 * failed send does not undo or fail a step.
 */
#include "tavrin_host/seats/coding_seats.hpp"

#include <iostream>

#include "chat_lanes/chat_lane_host.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_files/paths/canonical.hpp"

namespace tavrin_host::seats {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

// Results come nested: the outer one fails when the pool could not run the call, the inner one
// carries the creator's own error, and both must pass before the record is read. The lambda
// borrows `create` and `title` by reference, so run_blocking has to wait for it to finish.
platform::Result<std::string> create_seat(const ThreadCreator& create, std::optional<std::string> title) {
  auto created = platform::runtime::run_blocking([&] { return create(std::move(title)); });
  if (!created) return platform::fail(created.error());
  if (!*created) return platform::fail(created->error());
  return thread_id_from_record(**created);
}

}  // namespace

const platform::json_record::RecordReader<AttachedLaneFolder>& AttachedLaneFolder::json_reader() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const auto reader = platform::json_record::RecordReader<AttachedLaneFolder>("AttachedLaneFolder")
                                 .required("folder", &AttachedLaneFolder::folder)
                                 .optional("isWritable", &AttachedLaneFolder::is_writable);
  return reader;
}

namespace {

// The routine that creates a job's coding chats in `database` for `folder`.
ThreadCreator brain_thread_creator(std::string folder, std::filesystem::path database) {
  // The lambda owns its folder and path, so it does not depend on the caller's strings. It is
  // called once per seat, which is why `folder` is copied into the arguments and not moved out.
  return [folder = std::move(folder), database = std::move(database)](std::optional<std::string> title) {
    workspace_brain::CreateThreadArgs args;
    args.folder = folder;
    args.title = std::move(title);
    return workspace_brain::create_thread(database, args, std::nullopt);
  };
}

}  // namespace

platform::Result<std::string> thread_id_from_record(const Json& record) {
  // A record that is no object takes the same refusal as a missing id. {"id": 7} and {"id": "  "}
  // are refused too, while {"id": " t1 "} gives "t1".
  const Json* id = record.is_object() ? platform::find_member(record, "id") : nullptr;
  if (!id || !id->is_string() || is_blank(id->get_ref<const std::string&>())) {
    return platform::fail(std::string(NO_THREAD_ID_TEXT));
  }
  return std::string(trim(id->get_ref<const std::string&>()));
}

platform::Result<std::pair<std::string, std::string>> seat_tavrin_coding_chats(const app_shell::AppHandle& app,
                                                                               std::string_view project_folder) {
  const std::string folder(trim(project_folder));
  if (folder.empty()) return platform::fail(std::string(SEATING_NEEDS_FOLDER_TEXT));
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(LANE_HOST_MISSING_TEXT));
  auto cache = workspace_brain::workspace_block_cache_dir_for_root(folder);
  if (!cache) return platform::fail(cache.error());
  const ThreadCreator create = brain_thread_creator(folder, *cache / BRAIN_DATABASE_NAME);

  auto a = create_seat(create, std::string(SLOT_A_TITLE));
  if (!a) return platform::fail(a.error());
  auto b = create_seat(create, std::nullopt);
  if (!b) return platform::fail(b.error());
  // Checked before any binding: with one id for both slots, the two seats would be a single chat.
  if (*a == *b) return platform::fail(std::string(SEATS_NOT_DISTINCT_TEXT));
  // The braces copy both ids, so `a` and `b` are still whole when they are moved into the returned
  // pair. If binding B fails, A stays bound.
  for (const std::string& thread : {*a, *b}) {
    auto bound = lanes->bind_chat(thread, folder);
    if (!bound) return platform::fail(bound.error());
  }
  return std::pair{std::move(*a), std::move(*b)};
}

platform::Result<void> attach_tavrin_extra_folders(const app_shell::AppHandle& app, std::string_view thread_a,
                                                   std::string_view thread_b, std::string_view project_folder,
                                                   const std::vector<AttachedLaneFolder>& attached) {
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  // Without a lane host this succeeds and attaches nothing, whereas seating refuses in the same
  // situation.
  if (!lanes) return {};
  for (const AttachedLaneFolder& entry : attached) {
    const std::string folder(trim(entry.folder));
    // The project folder was already bound at seating. Equivalence is asked of the path helper,
    // not of string equality, so another spelling of it can be skipped as well.
    if (folder.empty() || workspace_files::paths::folders_equivalent(folder, std::string(project_folder))) continue;
    auto on_a = lanes->attach_folder(thread_a, folder, entry.is_writable);
    if (!on_a) return platform::fail(on_a.error());
    // Slot B only mirrors slot A; a refusal there leaves B without the folder.
    (void)lanes->attach_folder(thread_b, folder, entry.is_writable);
    // Sent after each attached folder, even when B refused it: two extra folders give four events.
    // The event names the project folder, not the one just attached.
    for (std::string_view chat : {thread_a, thread_b}) {
      (void)app.emit(LANE_BINDING_CHANGED_EVENT,
                     Json{{"chatId", std::string(chat)}, {"folder", std::string(project_folder)}});
    }
  }
  return {};
}

void stamp_tavrin_job_threads(const app_shell::AppHandle& app, std::string_view workspace_root,
                              std::string_view job_id, std::string_view thread_a, std::string_view thread_b,
                              std::optional<std::string_view> /*window_label*/) {
  const std::string root(trim(workspace_root));
  const std::string job(trim(job_id));
  if (root.empty() || job.empty()) return;
  auto cache = workspace_brain::workspace_block_cache_dir_for_root(root);
  if (!cache) return;
  std::vector<std::string> stamped;
  {
    // The inner block ends the connection's life before the event goes out, so it is no longer
    // held while windows react.
    auto connection = workspace_brain::open(*cache / BRAIN_DATABASE_NAME);
    if (!connection) {
      std::cerr << STAMP_FAILED_PREFIX << connection.error() << '\n';
      return;
    }
    auto done = workspace_brain::stamp_tavrin_job_on_conn(*connection, job, thread_a, std::string(thread_b));
    if (!done) {
      std::cerr << STAMP_FAILED_PREFIX << done.error() << '\n';
      return;
    }
    stamped = std::move(*done);
  }
  // When the store reports no stamped thread there is nothing to announce.
  if (stamped.empty()) return;
  // An application-wide event reaches every window, the job's among them.
  (void)app.emit(BRAIN_NOTIFY_EVENT, Json{{"action", std::string(THREADS_STAMPED_ACTION)},
                                          {"threadIds", stamped},
                                          {"tavrinJobId", job},
                                          {"folder", root}});
}

}  // namespace tavrin_host::seats
