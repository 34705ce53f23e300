#pragma once

// The file watcher of one window's root: inotify over the whole folder tree
// (new folders are watched, and what they already hold reported, as they
// appear; universally ignored folders are never watched), a drain thread that
// lets each burst settle, then for every changed path: the code index under
// the root's index lock, edit attribution, and "virelo://desktop-fs-change"
// unless the change is the echo of the program's own write. Each batch raises
// the root's tree generation once. Dropping the watcher stops it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "workspace_files/watcher/code_index.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_files::watcher {

inline constexpr std::string_view DESKTOP_FS_CHANGE_EVENT = "virelo://desktop-fs-change";
// The root itself was deleted or moved away: the window can no longer work in
// it, and says so instead of showing a tree that is no longer there.
inline constexpr std::string_view WORKSPACE_ROOT_GONE_EVENT = "virelo://workspace-root-gone";
// Some folder of the root could not be watched because the system's limit
// on watched folders is reached: changes there are not reported, so the
// window says so (once per watcher) and how to raise the limit.
inline constexpr std::string_view WORKSPACE_WATCH_LIMIT_EVENT = "virelo://workspace-watch-limit";

// A batch announces at most this many changes one by one; a larger one (a
// checkout, a build's burst) is announced as one change of action
// REFRESH_ACTION with the path "/": the window reads its tree again rather
// than take thousands of events.
inline constexpr std::size_t MAX_BATCH_EVENTS = 200;
inline constexpr std::string_view REFRESH_ACTION = "refresh";
// The code index takes a batch's changes this many at a time, each group one
// transaction under the root's index lock, so a file command of the root
// waits for one group at most (or, for a batch the index is built again
// for, for that build).
inline constexpr std::size_t INDEX_CHANGES_PER_STEP = 512;

struct WatcherTiming {
  // A batch ends after this long without a new notification that counts
  // (one of a path the root's ignore files leave out does not)...
  std::chrono::milliseconds batch_quiet{120};
  // ...or this long after it opened, however steady the stream: a log
  // written every few dozen milliseconds holds no other change back.
  std::chrono::milliseconds batch_longest{1000};
  // A change whose file could not be read for a passing reason (not its
  // rights: a path refused for them is passed over as a build passes it
  // over) is tried again with a later batch, or on its own once this long
  // has passed: min(n, cap) x step after its n-th failure. Meanwhile no
  // batch waits for it.
  std::chrono::milliseconds retry_step{50};
  unsigned retry_cap_steps = 20;
  // After this many failed attempts the change is logged and dropped.
  unsigned max_index_attempts = 12;
  // A batch the cap cut off while it still brought at least this many paths
  // for the index (a checkout whose writes last longer than batch_longest)
  // is announced at once but indexed with the batches after it, once the
  // writes settle: built again once, not once for each part. A batch of
  // fewer (a log written all the time) never holds the index back.
  std::size_t defer_least_paths = 256;
  // However long the writes go on, the index takes them at least this often.
  std::chrono::milliseconds defer_longest{30000};
  // The kernel may queue a move's second half a moment after its first, in
  // another read: the first waits this long for it before it counts alone.
  std::chrono::milliseconds move_half_wait{20};
};

// CatchUp: the watch started, and what the index missed meanwhile is to be
// found. Overflow: the kernel dropped notifications, so the folder is
// looked at again whole and the window lists it again.
enum class RawKind { Create, Remove, Modify, Rename, RootGone, WatchLimitReached, CatchUp, Overflow, Other };

struct RawNotification {
  RawKind kind = RawKind::Other;
  std::vector<std::filesystem::path> paths;  // a paired rename: old, new
};

struct WatcherServices {
  std::shared_ptr<const WorkspaceCodeIndex> code_index;  // none: no index work
  attribution::EditAttributionRegistry* attribution = &attribution::registry();
  WatcherTiming timing;
  // Bytes asked of the kernel per read (at most 64 KiB). Tests ask for so few
  // that each read holds one event, as a loaded machine may split them.
  std::size_t read_bytes = 64 * 1024;
  // Called before each read of the kernel's queue; tests hold the reader
  // here to make the queue overflow.
  std::function<void()> before_each_read;
};

// The relative "/"-joined path of `path` below `root`; none outside the root
// and for the root itself.
// In this header for its table of cases.
std::optional<std::string> workspace_relative_event_path(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

// The event payload (keys in their declared order).
platform::OrderedJson desktop_fs_change_payload(const std::filesystem::path& root, std::string_view action,
                                               std::string_view path, std::optional<std::string_view> old_path,
                                               std::optional<std::string_view> new_path);

// When `root` is no longer a folder on disk, tells the windows so with
// WORKSPACE_ROOT_GONE_EVENT and answers true. For the commands whose failure
// may be the first sign of it (a root moved with its parent folder gives the
// watcher no notice).
bool report_if_root_gone(const app_shell::AppHandle& app, const std::filesystem::path& root);

class WorkspaceWatcher {
 public:
  virtual ~WorkspaceWatcher() = default;
};

// Starts the drain thread and the recursive watch of `root`; the error text
// of the notification service when the watch cannot start.
platform::Result<std::unique_ptr<WorkspaceWatcher>> create_workspace_watcher(const std::filesystem::path& root,
                                                                            app_shell::AppHandle window,
                                                                            WatcherServices services = {});

}  // namespace workspace_files::watcher
