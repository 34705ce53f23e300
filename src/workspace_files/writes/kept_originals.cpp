/*
 * Keeps a copy of a file on disk under a fresh id, opens it again by that id, and compares two
 * open files byte for byte. keep_original checks the free room, lets copy_file_contents fill a
 * hidden temporary file, and renames it to its id only once the data is flushed.
 * copy_file_contents tries to share blocks first, then copies one data run after another through
 * copy_range. Data is read and written at explicit offsets, so the descriptors' own positions
 * don't matter.
 */
#include "workspace_files/writes/kept_originals.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/process/fd.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;
using platform::process::UniqueFd;

namespace {

constexpr std::string_view ID_PREFIX = "kept-";
constexpr std::size_t PIECE = 1 << 20;

constexpr std::string_view NO_ROOM_TEXT = "there is not enough room left in {} to keep a copy of {} bytes";

platform::Result<void> fail_os(int code) { return platform::fail(platform::fs::os_text(code)); }

// One run of data, [from, to), copied in the kernel where it can be and
// through a buffer otherwise.
platform::Result<void> copy_range(int source, int target, off_t from, off_t to, std::vector<char>& buffer) {
  // Both offsets start equal and advance together, so a switch to the buffer midway carries on
  // exactly where the kernel copy stopped.
  off_t in = from;
  off_t out = from;
  bool kernel = true;
  while (in < to) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(to - in, static_cast<off_t>(PIECE)));
    if (kernel) {
      const ssize_t n = ::copy_file_range(source, &in, target, &out, want, 0);
      if (n > 0) continue;
      // The source ended before `to`, as when it shrinks during the copy; this counts as success.
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These codes mean the kernel can't copy between this pair of files, so the buffer takes
      // over for the rest of the run. Others, such as ENOSPC, are real failures.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_os(errno);
      kernel = false;
    }
    buffer.resize(PIECE);
    const ssize_t n = ::pread(source, buffer.data(), want, in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) return {};
    const char* data = buffer.data();
    std::size_t left = static_cast<std::size_t>(n);
    // pwrite may take fewer bytes than asked, so the remainder is written again from where it
    // stopped.
    while (left > 0) {
      const ssize_t w = ::pwrite(target, data, left, out);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail_os(errno);
      }
      data += w;
      left -= static_cast<std::size_t>(w);
      out += w;
    }
    in += n;
  }
  return {};
}

platform::Result<std::uintmax_t> room_left(const stdfs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return platform::fail(platform::fs::os_text(errno));
  // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize.
  return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace

platform::Result<void> copy_file_contents(int source, int target) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return fail_os(errno);
  // A successful clone brings over the whole contents and size at once; any failure falls through
  // to the copy by runs.
  if (::ioctl(target, FICLONE, source) == 0) return {};
  std::vector<char> buffer;
  const off_t size = st.st_size;
  off_t at = 0;
  // With data at 0-1 MiB and 8-9 MiB of a 10 MiB file, two runs are copied, then ENXIO ends the
  // loop at 9 MiB. Skipped ranges are never written, so `target` must start empty.
  while (at < size) {
    const off_t data = ::lseek(source, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      // No hole lookup here: the whole file is data.
      VV_TRY(copy_range(source, target, at, size, buffer));
      break;
    }
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    VV_TRY(copy_range(source, target, data, hole, buffer));
    at = hole;
  }
  // Gives the copy its trailing hole, which no write reached, and cuts off anything copied past
  // the size taken at the start.
  if (::ftruncate(target, size) != 0) return fail_os(errno);
  return {};
}

platform::Result<KeptOriginal> keep_original(int source, const stdfs::path& cache_folder) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return platform::fail(platform::fs::os_text(errno));
  const stdfs::path folder = cache_folder / KEPT_ORIGINALS_FOLDER;
  std::error_code made;
  stdfs::create_directories(folder, made);
  if (made) return platform::fail(made.message());
  ::chmod(folder.c_str(), 0700);

  // What the copy will take: the file's allocated blocks (a sparse file's
  // holes take none), unless the copy shares them.
  const auto needed = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  auto room = room_left(folder);
  if (!room) return platform::fail(room.error());
  auto no_room = [&]() {
    return platform::fail(paths::fill_placeholders(NO_ROOM_TEXT, {folder.string(), std::to_string(st.st_size)}));
  };
  // Checked before cloning is tried, so even a copy that would share its blocks needs this room: 8
  // allocated blocks ask for 4096 + 67108864 = 67112960 bytes.
  if (*room < needed + KEPT_ORIGINAL_RESERVE_BYTES) return no_room();

  KeptOriginal kept;
  kept.id = std::string(ID_PREFIX) + platform::ids::new_uuid_v4();
  kept.size = static_cast<std::uintmax_t>(st.st_size);
  // The leading dot keeps an unfinished copy from passing is_kept_original_id.
  const stdfs::path temp = folder / ("." + kept.id + ".tmp");
  const stdfs::path final_path = folder / kept.id;
  const int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return platform::fail(platform::fs::os_text(errno));
  UniqueFd target(raw);
  auto give_up = [&](std::string why) -> platform::Result<KeptOriginal> {
    target.reset();
    ::unlink(temp.c_str());
    return platform::fail(std::move(why));
  };
  if (auto copied = copy_file_contents(source, target.get()); !copied) {
    // Only the error text comes back from the copy, so a full disk or quota is recognised by
    // comparing texts. Other writers can use up the room after the check above.
    if (copied.error() == platform::fs::os_text(ENOSPC) || copied.error() == platform::fs::os_text(EDQUOT)) {
      return give_up(no_room().error());
    }
    return give_up(copied.error());
  }
  // The flush must come before the rename, so that the final name never stands for data not yet
  // written out.
  if (::fsync(target.get()) != 0) return give_up(platform::fs::os_text(errno));
  // release() gives up ownership first, so give_up can't close the descriptor a second time.
  if (::close(target.release()) != 0) return give_up(platform::fs::os_text(errno));
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return give_up(platform::fs::os_text(errno));
  return kept;
}

bool is_kept_original_id(std::string_view id) {
  if (!id.starts_with(ID_PREFIX)) return false;
  const std::string_view rest = id.substr(ID_PREFIX.size());
  if (rest.size() != 36) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Only lowercase hex digits and dashes pass, so an accepted id holds no slash or dot that
    // could lead out of the folder.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The caller owns the returned descriptor and must close it. Every failure to open, not just a
// missing file, gives the same text.
platform::Result<int> open_kept_original(const stdfs::path& cache_folder, std::string_view id) {
  if (!is_kept_original_id(id)) return platform::fail(std::string(KEPT_ORIGINAL_GONE_TEXT));
  const stdfs::path file = cache_folder / KEPT_ORIGINALS_FOLDER / std::string(id);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return platform::fail(std::string(KEPT_ORIGINAL_GONE_TEXT));
  return fd;
}

// False also covers a failed fstat or read, so it doesn't prove that the contents differ. Two
// empty files are equal.
bool same_bytes(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> left(PIECE);
  std::vector<char> right(PIECE);
  off_t at = 0;
  while (at < sa.st_size) {
    const ssize_t n = ::pread(a, left.data(), PIECE, at);
    if (n <= 0) return false;
    std::size_t got = 0;
    // `b` may return less than `a` did: after 400000 of 1048576 bytes, the next read asks for
    // 648576 at `at` + 400000, so memcmp sees only filled bytes.
    while (got < static_cast<std::size_t>(n)) {
      const ssize_t m = ::pread(b, right.data() + got, static_cast<std::size_t>(n) - got, at + static_cast<off_t>(got));
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) return false;
    at += n;
  }
  return true;
}

}  // namespace workspace_files::writes
