#pragma once

// The two coding chats of a full orchestrator job (slot A and slot B): they
// are created in the workspace brain of the job's project folder and bound
// to that folder when the job starts, take the start request's extra
// folders, and carry the job's id and their slot letter in their metadata,
// so the history and the windows can tell them from the user's own chats.
//
// Nothing here undoes a step when a later one fails: a thread created
// before a failure stays in the brain store; an extra folder attached
// before a failure stays attached.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace tavrin_host::seats {

inline constexpr std::string_view SEATING_NEEDS_FOLDER_TEXT = "Tavrin seating requires a project folder.";
inline constexpr std::string_view LANE_HOST_MISSING_TEXT = "Chat lane host missing.";
inline constexpr std::string_view NO_THREAD_ID_TEXT = "create_thread returned no id";
inline constexpr std::string_view SEATS_NOT_DISTINCT_TEXT = "Tavrin requires distinct seated coding threads.";
inline constexpr std::string_view SLOT_A_TITLE = "Tavrin";
inline constexpr std::string_view BRAIN_DATABASE_NAME = "workspace-history.sqlite";
inline constexpr std::string_view STAMP_FAILED_PREFIX = "[tavrin] failed to stamp coding threads: ";

inline constexpr std::string_view LANE_BINDING_CHANGED_EVENT = "virelo://chat-lane-binding-changed";
inline constexpr std::string_view BRAIN_NOTIFY_EVENT = "virelo://desktop-brain-notify";
inline constexpr std::string_view THREADS_STAMPED_ACTION = "thread_tavrin_stamped";

// One entry of a start request's "attached" list; also [folder] or
// [folder, isWritable].
struct AttachedLaneFolder {
  std::string folder;
  bool is_writable = false;

  static const platform::json_record::RecordReader<AttachedLaneFolder>& json_reader();
  bool operator==(const AttachedLaneFolder&) const = default;
};

// Creates one thread in a workspace's brain store with an optional title and
// gives the stored thread, or the store's error text. Runs on the blocking
// pool.
using ThreadCreator = std::function<platform::Result<platform::Json>(std::optional<std::string> title)>;

// The trimmed, non-blank "id" string of a created thread's record.
// In this header for its table of cases.
platform::Result<std::string> thread_id_from_record(const platform::Json& record);

// Creates chat A (titled SLOT_A_TITLE) and chat B in the project folder's
// brain store and binds both to the folder: (A, B).
platform::Result<std::pair<std::string, std::string>> seat_tavrin_coding_chats(const app_shell::AppHandle& app,
                                                                               std::string_view project_folder);

// Attaches each extra folder (not blank, not the project folder itself) to
// both chats and announces the binding change once per chat. Only chat A's
// refusals are errors.
platform::Result<void> attach_tavrin_extra_folders(const app_shell::AppHandle& app, std::string_view thread_a,
                                                   std::string_view thread_b, std::string_view project_folder,
                                                   const std::vector<AttachedLaneFolder>& attached);

// Records the job and slot in both threads' metadata and tells every window.
// Never fails: a blank root or job, or a store error, leaves the threads as
// they were (store errors are written to stderr).
void stamp_tavrin_job_threads(const app_shell::AppHandle& app, std::string_view workspace_root,
                              std::string_view job_id, std::string_view thread_a, std::string_view thread_b,
                              std::optional<std::string_view> window_label = std::nullopt);

}  // namespace tavrin_host::seats
