#include "workspace_files/writes/locked_replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/temp_names.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/write_texts.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;
using platform::process::UniqueFd;

namespace {

platform::Result<Replaced> refuse_escape() { return platform::fail(std::string(paths::PATH_ESCAPES_TEXT)); }

// Where a write or removal of `target` lands below `jail`, as a path relative
// to it; refused when it lies outside, is the jail itself, or is deeper than
// the tree walks reach.
platform::Result<stdfs::path> place_below(const stdfs::path& jail, const stdfs::path& landing) {
  if (!jail.is_absolute()) return platform::fail(std::string(paths::PATH_ESCAPES_TEXT));
  const stdfs::path relative = landing.lexically_relative(jail);
  if (relative.empty() || *relative.begin() == "..") return platform::fail(std::string(paths::PATH_ESCAPES_TEXT));
  if (relative == ".") return platform::fail(platform::fs::os_text(EISDIR));
  // A write makes the folders on its way; deeper than the tree walks it
  // would bury the file where no listing shows it.
  const auto folders = static_cast<std::size_t>(std::distance(relative.begin(), relative.end())) - 1;
  if (folders > paths::MAX_FOLDER_DEPTH) {
    return platform::fail(paths::fill_placeholders(paths::PATH_TOO_DEEP_TEXT, {std::to_string(paths::MAX_FOLDER_DEPTH)}));
  }
  return relative;
}

// Writers of one file within this process queue here, keyed by where the
// file lands (its canonical path). An entry lives while someone holds or
// waits for it. The table is never destroyed: a write still running on a
// detached task at exit must not find it gone.
struct WriterQueues {
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

WriterQueues& writer_queues() {
  static auto* queues = new WriterQueues;
  return *queues;
}

class HeldFile {
 public:
  explicit HeldFile(std::string key) : key_(std::move(key)) {
    auto& queues = writer_queues();
    {
      std::lock_guard table(queues.mutex);
      entry_ = &queues.entries[key_];
      ++entry_->users;
    }
    entry_->mutex.lock();
  }
  ~HeldFile() {
    entry_->mutex.unlock();
    auto& queues = writer_queues();
    std::lock_guard table(queues.mutex);
    if (--entry_->users == 0) queues.entries.erase(key_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  std::string key_;
  WriterQueues::Entry* entry_ = nullptr;
};

// Other processes (a second instance of the program) writing through here
// take the same lock. It sits on the folder, not the file: the rename puts a
// new file under the name, so a lock on the old one would guard nothing,
// while the folder stays the same one and holding it leaves nothing behind in
// the workspace. The lock goes with the descriptor, so a killed writer never
// leaves it held. A file system without advisory locks keeps the lock within
// this process only, as does a folder that cannot be read. The wait is
// bounded: any program may lock a folder. The sweep of temporary files left by
// killed writes takes this lock too, so it never takes a live write's file.
platform::Result<void> lock_folder(int folder, std::string_view path, std::chrono::milliseconds lock_wait) {
  const auto give_up = std::chrono::steady_clock::now() + lock_wait;
  std::chrono::milliseconds pause{1};
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    // EBADF: the folder could only be opened as a path (it cannot be read).
    if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF) return {};
    if (error != EWOULDBLOCK) return platform::fail(platform::fs::os_text(error));
    if (std::chrono::steady_clock::now() >= give_up) {
      return platform::fail(paths::fill_placeholders(WRITE_LOCK_BUSY_TEXT, {std::string(path)}));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return {};
}

struct Current {
  bool exists = false;
  mode_t mode = 0;
  // The file, open for reading; none when it cannot be opened.
  UniqueFd fd;
  // Why it could not be opened (an errno), when it exists.
  int open_error = 0;
  // None: not read (too large to keep, or unreadable).
  std::optional<std::string> bytes;
};

platform::Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::fs::os_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// What the name holds now. Only a regular file is replaced; a link here is
// one swapped in since the place was worked out. The bytes are read when they
// can be shown as the text before, or when they must be compared.
platform::Result<Current> look_at(int folder, const std::string& name, std::string_view path,
                                  const std::optional<std::string_view>& unchanged_since) {
  Current current;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return current;
    return platform::fail(platform::fs::os_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return platform::fail(std::string(paths::PATH_ESCAPES_TEXT));
  if (S_ISDIR(st.st_mode)) return platform::fail(platform::fs::os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return platform::fail(platform::fs::not_regular_file_text(std::string(path)));
  current.exists = true;
  current.mode = st.st_mode & 07777;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  const bool compare = unchanged_since && size == unchanged_since->size();
  const int raw = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    current.open_error = errno;
    return current;
  }
  UniqueFd fd(raw);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
    current.open_error = EAGAIN;
    return current;
  }
  if (size <= MAX_READ_BYTES || compare) {
    auto bytes = read_all(fd.get());
    if (!bytes) {
      current.open_error = EIO;
      return current;
    }
    current.bytes = std::move(*bytes);
  }
  current.fd = std::move(fd);
  return current;
}

// Temporary file beside the target (in the same open folder), the old
// file's mode, fsync, rename, fsync of the folder.
platform::Result<void> replace_in(int folder, const std::string& name, std::string_view content,
                                  std::optional<mode_t> keep_mode, int source = -1) {
  // A new file gets the usual 0666 less the umask from open() itself (the
  // umask is never changed, other threads may be creating files); an
  // existing one keeps its own bits.
  const std::string temp = platform::fs::workspace_temp_name(name);
  const int raw = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           keep_mode ? 0600 : 0666);
  if (raw < 0) return platform::fail(platform::fs::os_text(errno));
  UniqueFd fd(raw);
  auto fail_and_remove = [&](int code) -> platform::Result<void> {
    fd.reset();
    ::unlinkat(folder, temp.c_str(), 0);
    return platform::fail(platform::fs::os_text(code));
  };
  if (source >= 0) {
    if (auto copied = copy_file_contents(source, fd.get()); !copied) {
      fd.reset();
      ::unlinkat(folder, temp.c_str(), 0);
      return copied;
    }
  }
  const char* data = content.data();
  std::size_t left = source >= 0 ? 0 : content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_remove(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return fail_and_remove(errno);
  if (::fsync(fd.get()) != 0) return fail_and_remove(errno);
  if (::close(fd.release()) != 0) return fail_and_remove(errno);
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail_and_remove(errno);
  ::fsync(folder);
  return {};
}

}  // namespace

platform::Result<Replaced> replace_locked(const stdfs::path& jail, const stdfs::path& target, std::string_view path,
                                          std::string_view content,
                                          const std::optional<std::string_view>& unchanged_since,
                                          std::chrono::milliseconds lock_wait, const Keeping& keeping) {
  // Where the write lands, worked out once: a final link is followed to the
  // file it names, and from here on only that canonical place is used.
  auto destination = platform::fs::canonicalize_existing_prefix(target);
  if (!destination) return platform::fail(destination.error());
  auto placed = place_below(jail, *destination);
  if (!placed) return platform::fail(placed.error());
  const stdfs::path relative = std::move(*placed);

  HeldFile held(destination->native());
  // Only a plain write makes missing folders; an edit of a file whose folder
  // has gone is refused. The jail itself may be missing too (a brain's
  // "skills" folder before its first file), so the walk's fixed part ends at
  // the folder above it.
  auto folder = platform::fs::open_folder_without_links(jail.parent_path(), jail.filename() / relative.parent_path(),
                                                        !unchanged_since);
  if (!folder) {
    if (folder.error() == platform::fs::LINK_ON_THE_WAY_TEXT) return refuse_escape();
    if (unchanged_since) {
      return platform::fail(changed_since_read_text(path));
    }
    return platform::fail(folder.error());
  }
  if (auto locked = lock_folder(folder->get(), path, lock_wait); !locked) return platform::fail(locked.error());

  const std::string name = relative.filename().native();
  auto current = look_at(folder->get(), name, path, unchanged_since);
  if (!current) return platform::fail(current.error());
  if (unchanged_since && (!current->bytes || *current->bytes != *unchanged_since)) {
    return platform::fail(changed_since_read_text(path));
  }
  if (current->exists && !current->fd) {
    return platform::fail(paths::fill_placeholders(
        UNREADABLE_LEFT_TEXT, {std::string(path), platform::fs::os_text(current->open_error)}));
  }
  Replaced out;
  out.existed = current->exists;
  const bool text = current->bytes && current->bytes->size() <= MAX_READ_BYTES &&
                    platform::text::is_valid_utf8(*current->bytes);
  if (current->exists && !text && keeping.cache_folder) {
    auto kept = keep_original(current->fd.get(), *keeping.cache_folder);
    if (!kept) {
      return platform::fail(paths::fill_placeholders(NOT_KEPT_LEFT_TEXT, {std::string(path), kept.error()}));
    }
    out.kept_before = std::move(*kept);
  }
  UniqueFd restore;
  if (keeping.restore_id) {
    if (!keeping.cache_folder) return platform::fail(std::string(KEPT_ORIGINAL_GONE_TEXT));
    auto opened = open_kept_original(*keeping.cache_folder, *keeping.restore_id);
    if (!opened) return platform::fail(opened.error());
    restore.reset(*opened);
    struct stat kept {};
    if (::fstat(restore.get(), &kept) != 0) return platform::fail(platform::fs::os_text(errno));
    out.restored_bytes = static_cast<std::uintmax_t>(kept.st_size);
  }
  const std::optional<mode_t> keep_mode = current->exists ? std::optional<mode_t>(current->mode) : std::nullopt;
  if (auto replaced = replace_in(folder->get(), name, content, keep_mode, restore ? restore.get() : -1); !replaced) {
    return platform::fail(replaced.error());
  }
  if (text) out.before_text = std::move(*current->bytes);
  return out;
}

platform::Result<void> remove_locked(const stdfs::path& jail, const stdfs::path& target, std::string_view path,
                                     std::string_view unchanged_since, std::chrono::milliseconds lock_wait) {
  // The folder is worked out as a write's is; the name itself is taken as it
  // stands, so a link put there is looked at, not followed.
  auto folder_place = platform::fs::canonicalize_existing_prefix(target.parent_path());
  if (!folder_place) return platform::fail(folder_place.error());
  const stdfs::path landing = *folder_place / target.filename();
  auto placed = place_below(jail, landing);
  if (!placed) return platform::fail(placed.error());
  const stdfs::path relative = std::move(*placed);

  HeldFile held(landing.native());
  auto folder = platform::fs::open_folder_without_links(jail.parent_path(), jail.filename() / relative.parent_path(),
                                                        false);
  if (!folder) {
    if (folder.error() == platform::fs::LINK_ON_THE_WAY_TEXT) return platform::fail(std::string(paths::PATH_ESCAPES_TEXT));
    return platform::fail(changed_since_read_text(path));
  }
  if (auto locked = lock_folder(folder->get(), path, lock_wait); !locked) return platform::fail(locked.error());
  const std::string name = relative.filename().native();
  auto current = look_at(folder->get(), name, path, unchanged_since);
  if (!current) return platform::fail(current.error());
  if (!current->bytes || *current->bytes != unchanged_since) return platform::fail(changed_since_read_text(path));
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0) return platform::fail(platform::fs::os_text(errno));
  ::fsync(folder->get());
  return {};
}

std::string changed_since_read_text(std::string_view path) {
  return paths::fill_placeholders(CHANGED_SINCE_READ_TEXT, {std::string(path)});
}

}  // namespace workspace_files::writes
