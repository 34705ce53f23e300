#include "platform/fs/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <random>
#include <system_error>

#include "platform/fs/beneath.hpp"
#include "platform/text/chars.hpp"

namespace platform::fs {
namespace {

// Keeps "." + name + ".tmp-" + 16 hex digits below the usual 255-byte limit.
constexpr std::size_t TEMP_NAME_KEEP_BYTES = 200;
constexpr std::size_t TEMP_SUFFIX_DIGITS = 16;
constexpr int TEMP_NAME_ATTEMPTS = 100;
// A write whose temporary file another program removed before the rename
// (a sweep that took a stalled writer's file for one left behind) is made
// again, this many times in all.
constexpr int WRITE_ATTEMPTS = 3;
constexpr int MOVE_ASIDE_ATTEMPTS = 1000;

constexpr std::string_view TEMP_SUFFIX_DIGIT_SET = "0123456789abcdef";

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char HEX[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string out(TEMP_SUFFIX_DIGITS, '0');
  for (char& c : out) {
    c = HEX[value & 0xf];
    value >>= 4;
  }
  return out;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_text(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; the rename stands anyway.
  if (rc != 0 && error != EINVAL) return fail(os_text(error));
  return {};
}

// Every temporary file of `target` is named this followed by the suffix.
std::string temp_name_stem(const std::filesystem::path& target) {
  return "." + target.filename().native().substr(0, TEMP_NAME_KEEP_BYTES) + ".tmp-";
}

bool is_temp_name_of(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + TEMP_SUFFIX_DIGITS || !name.starts_with(stem)) return false;
  return name.substr(stem.size()).find_first_not_of(TEMP_SUFFIX_DIGIT_SET) == std::string_view::npos;
}

// Takes the lock of a temporary file: false only when someone else holds it.
// A file system without such locks leaves the file to be judged by its age.
bool lock_temp_file(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

// The temporary file, removed again unless it was renamed into place. From
// the moment it exists until then its writer holds its lock, through a
// descriptor of its own that outlives the written one: however long the
// writer is stopped (a debugger, Ctrl+Z, a laptop's sleep), a sweep sees a
// live writer's file, and the kernel lets the lock go when the writer dies,
// kill -9 included.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  Result<void> create(const std::filesystem::path& target, mode_t mode) {
    const std::string stem = temp_name_stem(target);
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
      auto candidate = folder_of(target) / (stem + random_suffix());
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ < 0) {
        if (errno != EEXIST) return fail(os_text(errno));
        continue;
      }
      if (!lock_temp_file(fd_)) {
        // A sweep has the new file in hand (a clock set far forward made it
        // look old) and removes it: another name.
        ::close(fd_);
        fd_ = -1;
        continue;
      }
      lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      path_ = std::move(candidate);
      return {};
    }
    return fail(os_text(EEXIST));
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_text(errno));
    return {};
  }

  // Whether someone removed the file from under its name.
  bool was_removed() const {
    struct stat st {};
    if (lock_fd_ >= 0) return ::fstat(lock_fd_, &st) == 0 && st.st_nlink == 0;
    return ::lstat(path_.c_str(), &st) != 0 && errno == ENOENT;
  }

  void release() {
    path_.clear();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

 private:
  int fd_ = -1;
  int lock_fd_ = -1;
  std::filesystem::path path_;
};

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return buffer;
}

// rename() that never replaces an existing file. False when `to` exists.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL) return fail(os_text(errno));
  // The file system has no no-replace rename; a racing creator could still
  // lose its file here, which is the best such a file system allows.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_text(errno));
  return true;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               WriteOptions options) {
  if (path.empty()) return fail(std::string(EMPTY_PATH_TEXT));
  for (int attempt = 1;; ++attempt) {
    TempFile temp;
    VV_TRY(temp.create(path, options.mode_0600 ? 0600 : 0666));
    VV_TRY(write_all(temp.fd(), bytes));
    if (::fsync(temp.fd()) != 0) return fail(os_text(errno));
    VV_TRY(temp.close());
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
      const int error = errno;
      if (error == ENOENT && temp.was_removed() && attempt < WRITE_ATTEMPTS) continue;
      return fail(os_text(error));
    }
    temp.release();
    return sync_folder(folder_of(path));
  }
}

std::string not_regular_file_text(const std::filesystem::path& path) {
  return "Not a regular file: " + text::quote_prefix(path_to_text_lossy(path)) + ".";
}

bool is_special_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Looked at before the open: opening some devices already does something.
  if (is_special_file(path)) return fail(not_regular_file_text(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_text(error));
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(not_regular_file_text(path));
  }
  // Reads of a regular file never wait anyway; the flag only had to keep the
  // open from waiting, so it goes again for plain blocking reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto out = read_to_end(fd, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  ::close(fd);
  return out;
}

Result<std::size_t> remove_stale_temp_files(const std::filesystem::path& path, std::chrono::seconds min_age) {
  if (path.empty()) return fail(std::string(EMPTY_PATH_TEXT));
  const std::string stem = temp_name_stem(path);
  DIR* folder = ::opendir(folder_of(path).c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return std::size_t{0};
    return fail(os_text(errno));
  }
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::size_t removed = 0;
  int first_error = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (!is_temp_name_of(name, stem)) continue;
    // Looked at and removed through the open folder, so a folder swapped in
    // under the same path meanwhile is not the one cleaned.
    struct stat st{};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (now.tv_sec - st.st_mtim.tv_sec < min_age.count()) continue;
    // Age alone does not tell a killed writer's file from a stalled one's:
    // the file goes only while its lock can be had, so not while its writer
    // lives. One that cannot be opened to look is left as it is.
    const int fd = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened{};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    if (same && lock_temp_file(fd)) {
      if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) {
        ++removed;
      } else if (errno != ENOENT && first_error == 0) {
        first_error = errno;
      }
    }
    ::close(fd);
  }
  ::closedir(folder);
  if (first_error != 0) return fail(os_text(first_error));
  return removed;
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  if (path.empty()) return fail(std::string(EMPTY_PATH_TEXT));
  const std::string base = path.filename().native() + ".corrupt-" + utc_stamp();
  for (int attempt = 0; attempt < MOVE_ASIDE_ATTEMPTS; ++attempt) {
    auto target = path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    auto moved = rename_no_replace(path, target);
    if (!moved) return fail(moved.error());
    if (*moved) return target;
  }
  return fail(os_text(EEXIST));
}

std::string os_text(int error) { return std::system_category().message(error); }

}  // namespace platform::fs
