#include "workspace_files/watcher/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <thread>

#include "app_shell/window_registry.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "platform/text/name_escape.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/channel.hpp"

namespace workspace_files::watcher {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR;

void log_line(const std::string& text) {
  std::string line = "[desktop] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Changes heard of and not yet reported. Each notification counts one from
// before it is sent until its batch has raised the generation, and each read
// of the kernel's queue counts one until what it read is on its way, so the
// count cannot read zero while a change is between the kernel and the batch.
// The kernel's queue is asked first: a read that empties it has already
// counted itself.
class ChangeBacklog final : public tree::TreeChangeBacklog {
 public:
  void add(std::int64_t count) { count_.fetch_add(count); }
  void settle(std::int64_t count) { count_.fetch_sub(count); }
  void follow_queue(int fd) { queue_fd_.store(fd); }

  bool has_unreported_changes() const override {
    const int fd = queue_fd_.load();
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) return true;
    return count_.load() > 0;
  }

  bool misses_folders() const override { return misses_folders_.load(); }
  void note_missed_folder() { misses_folders_.store(true); }

 private:
  std::atomic<int> queue_fd_{-1};
  std::atomic<std::int64_t> count_{0};
  // Set for good once a folder could not be watched: a folder that was
  // never watched may have changed in any way since.
  std::atomic<bool> misses_folders_{false};
};

// The inotify side: watch descriptors, the reader thread, rename pairing.
class InotifySource {
 public:
  InotifySource(stdfs::path root, platform::runtime::Channel<RawNotification> sender,
                std::shared_ptr<ChangeBacklog> backlog, std::chrono::milliseconds move_half_wait,
                std::size_t read_bytes, std::function<void()> before_each_read)
      : root_(std::move(root)),
        sender_(std::move(sender)),
        backlog_(std::move(backlog)),
        move_half_wait_(move_half_wait),
        read_bytes_(read_bytes),
        before_each_read_(std::move(before_each_read)) {}

  ~InotifySource() {
    backlog_->follow_queue(-1);
    if (stop_fd_ >= 0) {
      std::uint64_t one = 1;
      (void)::write(stop_fd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    sender_.close();
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  platform::Result<void> start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return platform::fail(platform::fs::os_text(errno));
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) return platform::fail(platform::fs::os_text(errno));
    root_wd_ = ::inotify_add_watch(fd_, root_.c_str(), WATCH_MASK);
    // With no watch left even for the root the folder still opens, all of it
    // missed: turns walk it, and the window says why.
    if (root_wd_ < 0 && errno != ENOSPC) return platform::fail(platform::fs::os_text(errno));
    watch_tree(root_, false);
    // What changed before the watch (a build cut short, a pull while the
    // program was closed) is found first, once every folder is watched. It
    // is the index's work alone: the window lists the folder as it opens.
    sender_.send(RawNotification{RawKind::CatchUp, {}});
    backlog_->follow_queue(fd_);
    reader_ = std::thread([this] { read_loop(); });
    return {};
  }

 private:
  void send(RawNotification notification) {
    backlog_->add(1);
    if (!sender_.send(std::move(notification))) backlog_->settle(1);
  }

  bool watchable(const stdfs::path& dir) const {
    auto relative = workspace_relative_event_path(root_, dir);
    return !relative || !ignore::is_universally_ignored_segment(*relative);
  }

  // Watches `top` and every folder below it that the tree may show, one
  // folder after another from a list (a tree of any depth costs no stack).
  // With `report` set, what the folders already hold is reported as
  // created: it appeared before the watch could see it. A folder that cannot
  // be watched is noted as missed, and the folders below it go unwatched
  // with it. Each folder is opened from the one above it, never by its whole
  // path, so a folder whose path is longer than PATH_MAX is watched and
  // listed like any other.
  void watch_tree(const stdfs::path& top, bool report) {
    struct Pending {
      stdfs::path dir;
      std::shared_ptr<platform::process::UniqueFd> parent;  // none: opened from the root
      std::string name;
    };
    std::vector<Pending> pending{{top, nullptr, {}}};
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      const stdfs::path& dir = next.dir;
      if (!watchable(dir)) continue;
      auto folder = std::make_shared<platform::process::UniqueFd>(
          next.parent ? ::openat(next.parent->get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                      : open_from_root(dir));
      if (!*folder) {
        // A folder already gone, or a link now, is no loss.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) miss_folder(dir, errno);
        continue;
      }
      int wd = ::inotify_add_watch(fd_, dir.c_str(), WATCH_MASK);
      if (wd < 0 && errno == ENAMETOOLONG) {
        const std::string by_descriptor = "/proc/self/fd/" + std::to_string(folder->get());
        wd = ::inotify_add_watch(fd_, by_descriptor.c_str(), WATCH_MASK);
      }
      if (wd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) miss_folder(dir, errno);
        continue;
      }
      paths_[wd] = dir;
      const bool deepest = folder_depth(dir) >= paths::MAX_FOLDER_DEPTH;
      list_folder(folder->get(), [&](const std::string& name, bool is_dir) {
        const stdfs::path path = dir / name;
        if (report) send(RawNotification{RawKind::Create, {path}});
        if (is_dir && !deepest) pending.push_back(Pending{path, folder, name});
      });
    }
  }

  // `dir` (the root or a folder below it) opened from the root's folder
  // without following a link below the root; -1 with errno set.
  int open_from_root(const stdfs::path& dir) const {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const auto relative = workspace_relative_event_path(root_, dir);
    if (!relative) return ::open(root_.c_str(), flags);
    platform::process::UniqueFd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return -1;
    auto opened = platform::fs::open_beneath(root.get(), dir.lexically_relative(root_), flags);
    if (!opened) {
      errno = platform::fs::is_escape_refusal(opened.error()) ? ELOOP : ENOENT;
      return -1;
    }
    return opened->release();
  }

  // The entries of an open folder, with whether each is a folder (a link
  // never is: it is not followed). The listing's own type answers without a
  // stat for each of a large folder's files.
  template <class Take>
  static void list_folder(int folder, Take&& take) {
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
      ::close(listed);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      take(name, is_dir);
    }
    ::closedir(dir);
  }

  // Folders between the root and `dir` (the root's own are 0).
  std::size_t folder_depth(const stdfs::path& dir) const {
    const auto relative = workspace_relative_event_path(root_, dir);
    return relative ? static_cast<std::size_t>(std::count(relative->begin(), relative->end(), '/')) + 1 : 0;
  }

  void miss_folder(const stdfs::path& dir, int error) {
    backlog_->note_missed_folder();
    ++missed_;
    if (error != ENOSPC || told_of_limit_) return;
    // Told once: every later folder runs into the same limit.
    told_of_limit_ = true;
    log_line("workspace watcher: the limit on watched folders (fs.inotify.max_user_watches) is reached; " +
             platform::fs::path_to_text_lossy(dir) + " and the folders after it are not watched");
    send(RawNotification{RawKind::WatchLimitReached, {dir}});
  }

  void flush_pending_move() {
    if (pending_move_) send(RawNotification{RawKind::Rename, {*pending_move_}});
    pending_move_.reset();
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Notifications were lost: watch whatever is there now; the batch
      // looks at the whole folder again for the index and tells the window
      // to list it again.
      flush_pending_move();
      watch_tree(root_, false);
      send(RawNotification{RawKind::Overflow, {}});
      return;
    }
    if (event.wd == root_wd_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
      flush_pending_move();
      sender_.send(RawNotification{RawKind::RootGone, {}});
      return;
    }
    if (event.mask & IN_IGNORED) {
      paths_.erase(event.wd);
      return;
    }
    auto dir = paths_.find(event.wd);
    if (dir == paths_.end() || event.len == 0) return;
    stdfs::path path = dir->second / event.name;
    bool is_dir = event.mask & IN_ISDIR;

    if (event.mask & IN_MOVED_TO) {
      if (pending_move_ && pending_cookie_ == event.cookie) {
        stdfs::path old_path = *pending_move_;
        pending_move_.reset();
        if (is_dir) {
          for (auto& [wd, watched] : paths_) {
            auto below = watched.lexically_relative(old_path);
            if (!below.empty() && *below.begin() != "..") watched = (path / below).lexically_normal();
          }
        }
        send(RawNotification{RawKind::Rename, {old_path, path}});
      } else {
        flush_pending_move();
        send(RawNotification{RawKind::Rename, {path}});
        if (is_dir) watch_tree(path, true);
      }
      return;
    }
    flush_pending_move();
    if (event.mask & IN_MOVED_FROM) {
      pending_move_ = path;
      pending_cookie_ = event.cookie;
      return;
    }
    if (event.mask & IN_CREATE) {
      send(RawNotification{RawKind::Create, {path}});
      if (is_dir) watch_tree(path, true);
    } else if (event.mask & IN_DELETE) {
      send(RawNotification{RawKind::Remove, {path}});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
      send(RawNotification{RawKind::Modify, {path}});
    }
  }

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log_line("workspace watcher error: " + platform::fs::os_text(errno));
        return;
      }
      if (fds[1].revents) return;
      if (before_each_read_) before_each_read_();
      backlog_->add(1);
      const bool more = read_once(buffer, std::min(read_bytes_, sizeof buffer), sizeof buffer);
      backlog_->settle(1);
      if (!more) return;
    }
  }

  // What the queue holds, handled; false when the watch cannot go on. A
  // move's first half left at the end of a read waits a moment for its
  // second, which the kernel need not have queued with it; a half that is
  // still alone then is final.
  bool read_once(char* buffer, std::size_t size, std::size_t capacity) {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, size);
      // An event too long for a short read (a long name) is read whole.
      if (got < 0 && errno == EINVAL && size < capacity) got = ::read(fd_, buffer, capacity);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
          log_line("workspace watcher error: " + platform::fs::os_text(errno));
          flush_pending_move();
          return false;
        }
        got = 0;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (!pending_move_) return true;
      // A stop asked meanwhile is not kept waiting by a stream of moves.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(move_half_wait_.count())) <= 0 || fds[1].revents != 0 ||
          (fds[0].revents & POLLIN) == 0) {
        flush_pending_move();
        return true;
      }
    }
  }

  stdfs::path root_;
  platform::runtime::Channel<RawNotification> sender_;
  int fd_ = -1;
  int stop_fd_ = -1;
  int root_wd_ = -1;
  std::map<int, stdfs::path> paths_;
  std::optional<stdfs::path> pending_move_;
  std::uint32_t pending_cookie_ = 0;
  std::size_t missed_ = 0;
  bool told_of_limit_ = false;
  std::shared_ptr<ChangeBacklog> backlog_;
  std::chrono::milliseconds move_half_wait_;
  std::size_t read_bytes_;
  std::function<void()> before_each_read_;
  std::thread reader_;
};

struct BatchContext {
  std::optional<stdfs::path> database;
  ignore::WorkspaceIgnoreFilter filter;
  std::set<std::string> seen;
};

platform::Json workspace_root_gone_payload(const stdfs::path& root);

// `path` below `root` as workspace_relative_event_path gives it, but with
// each name's bytes as the disk has them: the code index must find the file
// by it, where the window is shown the name as text.
std::optional<std::string> disk_relative_path(const stdfs::path& root, const stdfs::path& path) {
  auto root_it = root.begin();
  auto path_it = path.begin();
  for (; root_it != root.end(); ++root_it) {
    if (root_it->empty()) continue;
    if (path_it == path.end() || *path_it != *root_it) return std::nullopt;
    ++path_it;
  }
  std::string out;
  for (; path_it != path.end(); ++path_it) {
    const auto& part = *path_it;
    if (part.empty() || part == "." || part == ".." || part == "/") continue;
    if (!out.empty()) out += '/';
    out += part.native();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// What a batch comes to once its notifications are read: the paths the code
// index is to bring up to date, each once and in the order first heard, and
// the changes to attribute and announce.
struct Announcement {
  std::string action;
  std::string path;
  std::optional<std::string> old_path;  // a rename's
};

struct BatchWork {
  std::vector<PathChange> index;
  std::set<std::string> indexed;
  std::vector<Announcement> announce;
  bool root_gone = false;
  bool watch_limit = false;
  // The index is to be compared with the whole folder on disk after the
  // batch: the watch started, notifications were lost, ignore rules or a
  // folder's rights changed.
  bool catch_up = false;
  // The window is to list its tree again rather than take the changes.
  bool refresh = false;
};

using Clock = std::chrono::steady_clock;

class Drain {
 public:
  Drain(stdfs::path root, app_shell::AppHandle window, WatcherServices services,
        std::shared_ptr<ChangeBacklog> backlog)
      : root_(std::move(root)),
        window_(std::move(window)),
        services_(std::move(services)),
        backlog_(std::move(backlog)) {}

  void run(platform::runtime::Channel<RawNotification> receiver) {
    const auto& timing = services_.timing;
    for (;;) {
      std::optional<RawNotification> first;
      if (deferred_.empty() && retries_.empty()) {
        first = receiver.recv();
        if (!first) return;
      } else {
        // Index work carried over (a checkout's first part, a change to
        // try again) waits only until the writes settle or it is due.
        const auto now = Clock::now();
        auto until = deferred_.empty() ? Clock::time_point::max() : now + timing.batch_quiet;
        for (const auto& [path, retry] : retries_) until = std::min(until, retry.due);
        auto next = receiver.recv_for(until > now ? until - now : Clock::duration::zero());
        if (next) {
          first = std::move(*next);
        } else if (next.error() == platform::runtime::WaitError::Closed) {
          // What is left is found again by the next watch's catch-up.
          return;
        } else {
          // Nothing changed on disk: no generation, nothing to tell.
          BatchContext context = open_batch();
          BatchWork work;
          if (context.database) bring_index_up_to_date(*context.database, work, false);
          continue;
        }
      }
      if (first->kind == RawKind::CatchUp) {
        BatchContext context = open_batch();
        BatchWork work;
        work.catch_up = true;
        if (context.database) bring_index_up_to_date(*context.database, work, false);
        continue;
      }
      BatchContext context = open_batch();
      const auto opened = Clock::now();
      const auto last_call = opened + timing.batch_longest;
      auto quiet_until = opened + timing.batch_quiet;
      std::int64_t heard = 1;
      std::vector<RawNotification> batch;
      // Passed over by the rules the batch opened with; judged again if the
      // batch changes the rules themselves.
      std::vector<RawNotification> passed_over;
      bool rules_changed = changes_rules(*first);
      (counts(context, *first) ? batch : passed_over).push_back(std::move(*first));
      for (;;) {
        const auto until = std::min(quiet_until, last_call);
        const auto now = Clock::now();
        if (now >= until) break;
        auto next = receiver.recv_for(until - now);
        if (!next) break;
        ++heard;
        rules_changed = rules_changed || changes_rules(*next);
        // A path the ignore files leave out is passed over here, so that a
        // log written all the time keeps no batch open.
        if (!counts(context, *next)) {
          passed_over.push_back(std::move(*next));
          continue;
        }
        batch.push_back(std::move(*next));
        quiet_until = Clock::now() + timing.batch_quiet;
      }
      // Ended by the cap, not by a quiet moment: the writes go on.
      const bool capped = quiet_until > last_call && Clock::now() >= last_call;
      if (rules_changed) {
        // A checkout writes the .gitignore with the files it names: they are
        // judged by the rules it leaves, as a build would judge them.
        context.filter = ignore::WorkspaceIgnoreFilter(root_);
        for (auto& notification : passed_over) {
          if (counts(context, notification)) batch.push_back(std::move(notification));
        }
      }
      handle_batch(context, batch, capped);
      backlog_->settle(heard);
    }
  }

 private:
  BatchContext open_batch() {
    BatchContext context{std::nullopt, ignore::WorkspaceIgnoreFilter(root_), {}};
    if (services_.code_index) {
      if (auto database = services_.code_index->database_path(root_)) context.database = *database;
    }
    return context;
  }

  // Whether a notification touches an ignore file, the root's or a
  // folder's.
  bool changes_rules(const RawNotification& notification) const {
    for (const auto& path : notification.paths) {
      auto relative = workspace_relative_event_path(root_, path);
      if (relative && (*relative == ".gitignore" || relative->ends_with("/.gitignore"))) return true;
    }
    return false;
  }

  // Whether a notification has anything for the batch: a creation or a
  // change of paths that are each outside the root or left out by the
  // ignore files has not. A removal or a move always counts: the rows of a
  // path that went must go, ignored or not.
  bool counts(const BatchContext& context, const RawNotification& notification) const {
    if (notification.kind != RawKind::Create && notification.kind != RawKind::Modify) return true;
    for (const auto& path : notification.paths) {
      auto relative = workspace_relative_event_path(root_, path);
      if (!relative) continue;
      if (!context.filter.is_ignored(*relative, is_folder_now(path))) return true;
    }
    return false;
  }

  // Whether `path` is a folder now, a link to one followed. A path longer
  // than PATH_MAX is looked at from its own folder, opened one name at a
  // time from the root's.
  bool is_folder_now(const stdfs::path& path) const {
    std::error_code error;
    if (stdfs::is_directory(path, error)) return true;
    if (error.value() != ENAMETOOLONG) return false;
    platform::process::UniqueFd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return false;
    auto parent = platform::fs::open_beneath(root.get(), path.parent_path().lexically_relative(root_),
                                             O_PATH | O_DIRECTORY);
    if (!parent) return false;
    struct stat st {};
    return ::fstatat(parent->get(), path.filename().c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  // `capped`: the batch was cut off by batch_longest while changes still
  // came.
  void handle_batch(BatchContext& context, const std::vector<RawNotification>& batch, bool capped) {
    BatchWork work;
    for (const auto& notification : batch) {
      // A root moved away is still watched where it went, under paths that
      // no longer name anything: nothing after its going is the window's.
      if (notification.kind == RawKind::RootGone) {
        work.root_gone = true;
        break;
      }
      if (notification.kind == RawKind::WatchLimitReached) {
        work.watch_limit = true;
        continue;
      }
      if (notification.kind == RawKind::Overflow) {
        work.catch_up = true;
        work.refresh = true;
        continue;
      }
      if (changes_rules(notification)) work.catch_up = true;
      try {
        read_notification(context, work, notification);
      } catch (const std::exception& error) {
        log_line("workspace watcher error: " + std::string(error.what()));
      }
    }
    if (root_gone_ || work.root_gone) work.catch_up = false;
    if (context.database) bring_index_up_to_date(*context.database, work, capped);
    if (work.watch_limit) (void)window_.emit(WORKSPACE_WATCH_LIMIT_EVENT, workspace_root_gone_payload(root_));
    if (work.refresh) {
      // Whatever the lost notifications were, the window reads its tree
      // again, as after a batch too large to tell change by change.
      emit(REFRESH_ACTION, "", std::nullopt, std::nullopt);
    } else {
      announce(work.announce);
    }
    if (work.root_gone && !root_gone_) {
      root_gone_ = true;
      (void)window_.emit(WORKSPACE_ROOT_GONE_EVENT, workspace_root_gone_payload(root_));
    }
    tree::bump_workspace_tree_generation(root_);
  }

  // The batch's paths, with those carried over from before, into the index;
  // a batch cut off while a burst goes on is carried over itself. Then,
  // when the batch asked for it, what the index no longer matches on disk.
  void bring_index_up_to_date(const stdfs::path& database, BatchWork& work, bool capped) {
    const auto& timing = services_.timing;
    const auto now = Clock::now();
    const std::size_t own = work.index.size();
    std::vector<PathChange> changes = std::move(deferred_);
    deferred_.clear();
    std::set<std::string> listed;
    for (const auto& change : changes) listed.insert(change.relative);
    for (auto& change : work.index) {
      if (listed.insert(change.relative).second) changes.push_back(std::move(change));
    }
    const bool catch_up = work.catch_up || deferred_catch_up_;
    if (capped && own >= timing.defer_least_paths && (!deferred_since_ || now - *deferred_since_ < timing.defer_longest)) {
      // Counted as unreported until indexed: the folder is not caught up.
      if (!deferred_since_) {
        deferred_since_ = now;
        backlog_->add(1);
      }
      deferred_ = std::move(changes);
      deferred_catch_up_ = catch_up;
      return;
    }
    const bool was_deferred = deferred_since_.has_value();
    deferred_since_.reset();
    deferred_catch_up_ = false;
    struct Settle {
      ChangeBacklog* backlog;
      ~Settle() {
        if (backlog) backlog->settle(1);
      }
    } settle{was_deferred ? backlog_.get() : nullptr};
    for (const auto& [path, retry] : retries_) {
      if (retry.due <= now && listed.insert(path).second) changes.push_back(PathChange{path, false});
    }
    if (!changes.empty()) index_changes(database, changes);
    if (catch_up) catch_up_index(database);
  }

  // Files changed, added or gone while nobody watched (a crash during a
  // build, a pull while the program was closed, notifications the kernel
  // dropped, rules that now leave files out) brought up to date.
  void catch_up_index(const stdfs::path& database) {
    const auto& index = *services_.code_index;
    auto changes = with_desktop_block_index_lock(
        root_, [&]() { return index.changes_since_index(root_, database); });
    if (!changes) {
      log_line("index catch-up failed for " + platform::fs::path_to_text_lossy(root_) + ": " + changes.error());
      return;
    }
    if (*changes && !(*changes)->empty()) index_changes(database, **changes);
  }

  void read_notification(BatchContext& context, BatchWork& work, const RawNotification& notification) {
    if (root_gone_) return;
    if (notification.kind == RawKind::Rename && notification.paths.size() >= 2) {
      auto old_path = workspace_relative_event_path(root_, notification.paths[0]);
      auto new_path = workspace_relative_event_path(root_, notification.paths[1]);
      if (old_path && new_path && !context.filter.is_ignored(*old_path, false) &&
          !context.filter.is_ignored(*new_path, true)) {
        read_rename(context, work, *disk_relative_path(root_, notification.paths[0]),
                    *disk_relative_path(root_, notification.paths[1]));
        return;
      }
      for (const auto& path : notification.paths) read_change(context, work, path, "change");
      return;
    }
    const char* action = nullptr;
    switch (notification.kind) {
      case RawKind::Create: action = "add"; break;
      case RawKind::Remove: action = "unlink"; break;
      case RawKind::Modify:
      case RawKind::Rename: action = "change"; break;
      case RawKind::RootGone:
      case RawKind::WatchLimitReached:
      case RawKind::Other: return;
    }
    for (const auto& path : notification.paths) read_change(context, work, path, action);
  }

  static void index_path(BatchWork& work, const std::string& relative, bool removed) {
    if (work.indexed.insert(relative).second) work.index.push_back(PathChange{relative, removed});
  }

  void read_rename(BatchContext& context, BatchWork& work, const std::string& old_on_disk,
                   const std::string& new_on_disk) {
    if (!context.seen.insert("rename:" + old_on_disk + std::string(1, '\0') + new_on_disk).second) return;
    index_path(work, old_on_disk, true);
    index_path(work, new_on_disk, false);
    // Named as the tree lists them, so that the window finds its rows.
    work.announce.push_back(
        Announcement{"rename", platform::text::escape_name(new_on_disk), platform::text::escape_name(old_on_disk)});
  }

  void read_change(BatchContext& context, BatchWork& work, const stdfs::path& path, std::string action) {
    auto relative = workspace_relative_event_path(root_, path);
    if (!relative) return;
    bool is_dir = is_folder_now(path);
    const bool removal = action == "unlink";
    const std::string on_disk = *disk_relative_path(root_, path);
    if (context.filter.is_ignored(*relative, is_dir)) {
      // Ignored now, it may still have rows from before the rule: the rows
      // of a path that went are dropped all the same, unannounced.
      if (removal) index_path(work, on_disk, true);
      return;
    }
    // A folder's rights may have changed: what it gives the index, and the
    // folders named as not read, are seen from the whole folder again.
    if (is_dir && action == "change") work.catch_up = true;
    if (is_dir && action == "add") action = "addDir";
    if (is_dir && action == "unlink") action = "unlinkDir";
    if (!context.seen.insert(action + ":" + on_disk).second) return;
    index_path(work, on_disk, removal);
    work.announce.push_back(Announcement{std::move(action), platform::text::escape_name(on_disk), std::nullopt});
  }

  // The batch's paths into the code index: a checkout's thousands by
  // building the index again when that is faster, else
  // INDEX_CHANGES_PER_STEP at a time. A path whose file could not be read
  // is tried again later, with a batch or on its own, holding none back.
  void index_changes(const stdfs::path& database, const std::vector<PathChange>& changes) {
    const auto& index = *services_.code_index;
    std::span<const PathChange> all(changes);
    auto rebuilt = with_desktop_block_index_lock(
        root_, [&]() -> platform::Result<bool> { return index.rebuild_for_changes(root_, database, all); });
    if (rebuilt && *rebuilt) {
      for (const auto& change : changes) retries_.erase(change.relative);
      return;
    }
    if (!rebuilt) {
      log_line("index rebuild after disk changes failed for " + platform::fs::path_to_text_lossy(root_) + ": " +
               rebuilt.error() + " — bringing the changed paths up to date one by one");
    }
    for (std::size_t at = 0; at < all.size(); at += INDEX_CHANGES_PER_STEP) {
      const auto step = all.subspan(at, std::min(INDEX_CHANGES_PER_STEP, all.size() - at));
      auto failed = with_desktop_block_index_lock(root_, [&]() { return index.apply_changes(root_, database, step); });
      std::set<std::size_t> failed_at;
      if (!failed) {
        for (std::size_t i = 0; i < step.size(); ++i) {
          failed_at.insert(i);
          note_failure(step[i].relative, failed.error());
        }
      } else {
        for (const auto& failure : *failed) {
          failed_at.insert(failure.at);
          note_failure(step[failure.at].relative, failure.error);
        }
      }
      for (std::size_t i = 0; i < step.size(); ++i) {
        if (!failed_at.contains(i)) retries_.erase(step[i].relative);
      }
    }
  }

  // A change that failed is tried again after a pause that grows with its
  // failures, until max_index_attempts.
  void note_failure(const std::string& relative, const std::string& error) {
    const auto& timing = services_.timing;
    Retry& retry = retries_[relative];
    const unsigned failures = ++retry.failures;
    const bool giving_up = failures >= timing.max_index_attempts;
    log_line("index remint after disk change failed (attempt " + std::to_string(failures) + ") for " +
             platform::fs::path_to_text_lossy(root_) + ": " + error +
             (giving_up ? " — giving up on this change" : " — retrying"));
    if (giving_up) {
      retries_.erase(relative);
      return;
    }
    retry.due = Clock::now() + timing.retry_step * std::min(failures, timing.retry_cap_steps);
  }

  void announce(const std::vector<Announcement>& changes) {
    std::vector<const Announcement*> told;
    for (const auto& change : changes) {
      if (change.old_path) {
        services_.attribution->note_external_rename(root_, *change.old_path, change.path);
        told.push_back(&change);  // announced even when the program moved it
        continue;
      }
      if (change.action == "add" || change.action == "change" || change.action == "unlink") {
        services_.attribution->note_external_edit(root_, change.path);
      }
      if (!services_.attribution->is_host_write_echo(root_, change.path)) told.push_back(&change);
    }
    if (told.size() > MAX_BATCH_EVENTS) {
      emit(REFRESH_ACTION, "", std::nullopt, std::nullopt);
      return;
    }
    for (const auto* change : told) {
      if (change->old_path) {
        emit(change->action, change->path, *change->old_path, change->path);
      } else {
        emit(change->action, change->path, std::nullopt, std::nullopt);
      }
    }
  }

  void emit(std::string_view action, std::string_view path, std::optional<std::string_view> old_path,
            std::optional<std::string_view> new_path) {
    (void)window_.emit(DESKTOP_FS_CHANGE_EVENT,
                       platform::Json(desktop_fs_change_payload(root_, action, path, old_path, new_path)));
  }

  struct Retry {
    unsigned failures = 0;
    Clock::time_point due;
  };

  stdfs::path root_;
  app_shell::AppHandle window_;
  WatcherServices services_;
  bool root_gone_ = false;
  std::shared_ptr<ChangeBacklog> backlog_;
  // Index work carried over to a later batch: the paths of a burst the cap
  // cut off (since `deferred_since_`), and changes to try again by path.
  std::vector<PathChange> deferred_;
  bool deferred_catch_up_ = false;
  std::optional<Clock::time_point> deferred_since_;
  std::map<std::string, Retry> retries_;
};

class InotifyWatcher final : public WorkspaceWatcher {
 public:
  InotifyWatcher(stdfs::path root, std::thread drain, std::unique_ptr<InotifySource> source,
                 std::shared_ptr<ChangeBacklog> backlog)
      : root_(std::move(root)), drain_(std::move(drain)), source_(std::move(source)), backlog_(std::move(backlog)) {
    tree::note_tree_watch_started(root_, *backlog_);
  }
  ~InotifyWatcher() override {
    // Nothing more is reported once the watch stops, so no kept tree may
    // count on it from here on.
    tree::note_tree_watch_stopped(root_, *backlog_);
    source_.reset();  // closes the channel: the drain finishes what is queued
    if (drain_.joinable()) drain_.join();
  }

 private:
  stdfs::path root_;
  std::thread drain_;
  std::unique_ptr<InotifySource> source_;
  std::shared_ptr<ChangeBacklog> backlog_;
};

}  // namespace

std::optional<std::string> workspace_relative_event_path(const stdfs::path& root, const stdfs::path& path) {
  auto root_it = root.begin();
  auto path_it = path.begin();
  for (; root_it != root.end(); ++root_it) {
    if (root_it->empty()) continue;  // a trailing separator of the root
    if (path_it == path.end() || *path_it != *root_it) return std::nullopt;
    ++path_it;
  }
  std::string out;
  for (; path_it != path.end(); ++path_it) {
    const auto& part = *path_it;
    if (part.empty() || part == "." || part == ".." || part == "/") continue;
    if (!out.empty()) out += '/';
    out += platform::fs::path_to_text_lossy(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

platform::OrderedJson desktop_fs_change_payload(const stdfs::path& root, std::string_view action,
                                               std::string_view path, std::optional<std::string_view> old_path,
                                               std::optional<std::string_view> new_path) {
  auto workspace_form = [](std::string_view text) {
    std::size_t start = text.find_first_not_of('/');
    return "/" + std::string(start == std::string_view::npos ? std::string_view() : text.substr(start));
  };
  platform::OrderedJson out = platform::OrderedJson::object();
  out["rootPath"] = platform::fs::path_to_text_lossy(root);
  out["action"] = std::string(action);
  out["path"] = workspace_form(path);
  out["source"] = "desktop";
  out["oldPath"] = old_path ? platform::OrderedJson(workspace_form(*old_path)) : platform::OrderedJson(nullptr);
  out["newPath"] = new_path ? platform::OrderedJson(workspace_form(*new_path)) : platform::OrderedJson(nullptr);
  return out;
}

namespace {

// {"rootPath": root}; the payload of both events about the root as a whole.
platform::Json workspace_root_gone_payload(const stdfs::path& root) {
  return platform::Json{{"rootPath", platform::fs::path_to_text_lossy(root)}};
}

}  // namespace

bool report_if_root_gone(const app_shell::AppHandle& app, const stdfs::path& root) {
  std::error_code error;
  bool is_folder = stdfs::is_directory(root, error);
  // Only an answer that the folder is not there counts: a folder that cannot
  // be read for a moment has not gone.
  if (is_folder || (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)) {
    return false;
  }
  (void)app.emit(WORKSPACE_ROOT_GONE_EVENT, workspace_root_gone_payload(root));
  return true;
}

platform::Result<std::unique_ptr<WorkspaceWatcher>> create_workspace_watcher(const stdfs::path& root,
                                                                            app_shell::AppHandle window,
                                                                            WatcherServices services) {
  try {
    platform::runtime::Channel<RawNotification> sender;
    platform::runtime::Channel<RawNotification> receiver = sender;
    auto backlog = std::make_shared<ChangeBacklog>();
    const auto move_half_wait = services.timing.move_half_wait;
    const std::size_t read_bytes = services.read_bytes;
    auto before_each_read = services.before_each_read;
    auto drain = std::make_shared<Drain>(root, std::move(window), std::move(services), backlog);
    std::thread drain_thread([drain, receiver = std::move(receiver)]() mutable {
      try {
        drain->run(std::move(receiver));
      } catch (const std::exception& error) {
        log_line("workspace watcher error: " + std::string(error.what()));
      }
    });
    auto source = std::make_unique<InotifySource>(root, std::move(sender), backlog, move_half_wait, read_bytes,
                                                  std::move(before_each_read));
    if (auto started = source->start(); !started) {
      source.reset();
      drain_thread.join();
      return platform::fail(started.error());
    }
    return std::unique_ptr<WorkspaceWatcher>(new InotifyWatcher(root, std::move(drain_thread), std::move(source), std::move(backlog)));
  } catch (const std::exception& error) {
    return platform::fail(error.what());
  }
}

}  // namespace workspace_files::watcher
