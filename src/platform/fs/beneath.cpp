#include "platform/fs/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/fs.hpp"

namespace platform::fs {

namespace {

// O_PATH: passing through a folder needs only search permission on it, as a
// path-based open does; the folder finally reached is opened for reading.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step down from `folder` to its entry `name`. ELOOP (a link, with
// O_NOFOLLOW) and ENOTDIR (a file, or a link on kernels that say so) both
// mean the checked path no longer holds a folder here.
Result<process::UniqueFd> step_into(int folder, const std::string& name, bool create_missing) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(folder, name.c_str(), FOLDER_FLAGS);
    if (fd >= 0) return process::UniqueFd(fd);
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) return fail(std::string(LINK_ON_THE_WAY_TEXT));
    if (error != ENOENT || !create_missing) return fail(os_text(error));
    // Another writer may make the same folder at the same moment.
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_text(errno));
  }
  return fail(os_text(ENOENT));
}

Result<process::UniqueFd> walk(process::UniqueFd folder, const std::filesystem::path& names, bool create_missing) {
  for (const auto& part : names) {
    const std::string name = part.native();
    if (name.empty() || name == "/" || name == ".") continue;
    if (name == "..") return fail(std::string(LINK_ON_THE_WAY_TEXT));
    auto next = step_into(folder.get(), name, create_missing);
    if (!next) return next;
    folder = std::move(*next);
  }
  return folder;
}

// ELOOP is a link met with links refused, EXDEV a step out of the folder
// (only a link can lead there, names are checked first), ENOTDIR a file
// where the looked-at path had a folder.
Result<process::UniqueFd> refuse_or_fail(int error) {
  if (error == ELOOP || error == EXDEV || error == ENOTDIR) return fail(std::string(LINK_ON_THE_WAY_TEXT));
  return fail(os_text(error));
}

// Kernels before openat2 (and sandboxes that hide it) say ENOSYS once; the
// walk serves from then on.
std::atomic<bool> kernel_lacks_openat2{false};

// The kernel's resolver; none when it lacks openat2.
std::optional<Result<process::UniqueFd>> open_with_kernel(int folder, const std::string& relative, int flags) {
  if (kernel_lacks_openat2.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return Result<process::UniqueFd>(process::UniqueFd(static_cast<int>(fd)));
    if (errno == EINTR) continue;
    if (errno == ENOSYS) {
      kernel_lacks_openat2 = true;
      return std::nullopt;
    }
    // The kernel resolves at most PATH_MAX bytes in one call; a longer path
    // inside the depth limit is walked one name at a time.
    if (errno == ENAMETOOLONG) return std::nullopt;
    return refuse_or_fail(errno);
  }
}

// One O_NOFOLLOW step per folder name, then the last name with `flags`.
Result<process::UniqueFd> open_by_walk(int folder, const std::vector<std::string>& names, int flags) {
  process::UniqueFd current;
  int at = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int fd = ::openat(at, names[i].c_str(), FOLDER_FLAGS);
    if (fd < 0) return refuse_or_fail(errno);
    current = process::UniqueFd(fd);
    at = current.get();
  }
  const int fd = ::openat(at, names.back().c_str(), flags);
  if (fd < 0) return refuse_or_fail(errno);
  return process::UniqueFd(fd);
}

// What sits at `relative`, looked at through a path descriptor, which opens
// nothing: a device is never opened just to learn that it is one.
Result<void> check_regular(int folder, const std::filesystem::path& relative, const std::filesystem::path& shown,
                           BeneathResolver resolver) {
  auto looked = open_beneath(folder, relative, O_PATH | O_NOFOLLOW, resolver);
  if (!looked) return fail(looked.error());
  struct stat st {};
  if (::fstat(looked->get(), &st) != 0) return fail(os_text(errno));
  if (S_ISLNK(st.st_mode)) return fail(std::string(LINK_ON_THE_WAY_TEXT));
  if (S_ISDIR(st.st_mode)) return fail(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(shown));
  return {};
}

// One openat2 beneath `folder` with the links inside it followed (never a
// magic one of /proc); -1 with errno set when it refuses or fails.
int open_following_inside(int folder, const std::filesystem::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// open_file_inside in a few calls: the kernel follows the links inside the
// root as resolve_inside does, and refuses every step out of it, even one a
// rename makes while it resolves. None when it does not open a regular file
// by this road (a link out, an absolute link even to a place inside, a file
// not named below the root as given, any failure): the whole road then
// decides, so that its answers and texts stay what they were.
std::optional<OpenedFile> open_inside_by_kernel(const std::filesystem::path& root,
                                                const std::filesystem::path& file) {
  if (kernel_lacks_openat2.load(std::memory_order_relaxed) || !root.is_absolute()) return std::nullopt;
  const std::filesystem::path relative = file.is_absolute() ? file.lexically_relative(root) : file;
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  bool names_a_file = false;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") names_a_file = true;
  }
  if (!names_a_file) return std::nullopt;
  const int opened_root = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened_root < 0) return std::nullopt;
  const process::UniqueFd folder(opened_root);
  // First a look through a path descriptor, which opens nothing: a device is
  // never opened just to learn that it is one.
  const int looked_fd = open_following_inside(folder.get(), relative, O_PATH);
  if (looked_fd < 0) {
    if (errno == ENOSYS) kernel_lacks_openat2 = true;
    return std::nullopt;
  }
  const process::UniqueFd looked(looked_fd);
  struct stat st {};
  if (::fstat(looked.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Something else may be renamed in under the name after that look; the
  // open does not wait for a writer, and the same look at what was opened
  // catches it.
  const int fd = open_following_inside(folder.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  process::UniqueFd file_fd(fd);
  if (::fstat(file_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int status = ::fcntl(file_fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(file_fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return OpenedFile{std::move(file_fd), static_cast<std::uint64_t>(st.st_size), modified_ns_of(st)};
}

}  // namespace

Result<process::UniqueFd> open_beneath(int folder, const std::filesystem::path& relative, int flags,
                                       BeneathResolver resolver) {
  if (relative.is_absolute()) return fail(std::string(OUTSIDE_ROOT_TEXT));
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return fail(std::string(OUTSIDE_ROOT_TEXT));
    names.push_back(name);
  }
  if (names.empty()) return fail(os_text(ENOENT));
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (resolver == BeneathResolver::best) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : "/") + name;
    if (auto opened = open_with_kernel(folder, joined, flags)) return std::move(*opened);
  }
  return open_by_walk(folder, names, flags);
}

Result<OpenedFile> open_file_inside(const std::filesystem::path& root, const std::filesystem::path& file,
                                    BeneathResolver resolver) {
  if (resolver == BeneathResolver::best) {
    if (auto opened = open_inside_by_kernel(root, file)) return std::move(*opened);
  }
  const auto real_root = VV_TRY(canonicalize_existing_prefix(root));
  const auto real = VV_TRY(resolve_inside(real_root, file));
  const std::filesystem::path relative = real.lexically_relative(real_root);
  if (relative.empty() || relative == ".") return fail(os_text(EISDIR));
  auto folder = VV_TRY(open_folder_without_links(real_root, {}, false));
  return open_file_beneath(folder.get(), relative, file, resolver);
}

Result<OpenedFile> open_file_beneath(int folder, const std::filesystem::path& relative,
                                     const std::filesystem::path& file, BeneathResolver resolver) {
  VV_TRY(check_regular(folder, relative, file, resolver));
  // Something else may be renamed in under the name after that look; the
  // open does not wait for a writer, and the same look at what was opened
  // catches it.
  auto fd = VV_TRY(open_beneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, resolver));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(file));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), modified_ns_of(st)};
}

bool is_escape_refusal(std::string_view error) { return error == OUTSIDE_ROOT_TEXT || error == LINK_ON_THE_WAY_TEXT; }

Result<std::string> read_to_end(int fd, std::uint64_t size_hint) {
  std::string out;
  if (size_hint > 0) {
    // Straight into the text up to the size expected, so a large file is
    // copied once rather than through the buffer below as well.
    std::size_t filled = 0;
    int error = 0;
    bool ended = false;
    out.resize_and_overwrite(static_cast<std::size_t>(size_hint), [&](char* data, std::size_t size) {
      while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        filled += static_cast<std::size_t>(n);
      }
      return filled;
    });
    if (error != 0) return fail(os_text(error));
    if (ended) return out;
  }
  // Past the size expected (a file that grew meanwhile), or without one.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_file_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto opened = VV_TRY(open_file_inside(root, file));
  return read_to_end(opened.fd.get(), opened.size);
}

Result<process::UniqueFd> open_folder_without_links(const std::filesystem::path& top,
                                                    const std::filesystem::path& below, bool create_missing) {
  if (!top.is_absolute() || below.is_absolute()) return fail(std::string(LINK_ON_THE_WAY_TEXT));
  const int root = ::open("/", FOLDER_FLAGS);
  if (root < 0) return fail(os_text(errno));
  auto opened_top = walk(process::UniqueFd(root), top.relative_path(), false);
  if (!opened_top) return opened_top;
  auto reached = walk(std::move(*opened_top), below, create_missing);
  if (!reached) return reached;
  // "." is the folder itself, never a link. A folder that may be written but
  // not read (mode 0300) keeps the path descriptor, which serves the *at
  // calls but not flock or fsync.
  const int readable = ::openat(reached->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) return process::UniqueFd(readable);
  if (errno == EACCES) return reached;
  return fail(os_text(errno));
}

namespace {

// Empties the open folder `folder` (a descriptor this takes over), each
// folder below opened with O_NOFOLLOW: a link is unlinked as itself.
Result<void> empty_folder(process::UniqueFd folder) {
  DIR* listing = ::fdopendir(folder.get());
  if (listing == nullptr) return fail(os_text(errno));
  const int fd = folder.release();
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return fail(os_text(errno));
  for (const auto& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) return fail(os_text(errno));
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return fail(errno == ELOOP || errno == ENOTDIR ? std::string(LINK_ON_THE_WAY_TEXT) : os_text(errno));
    VV_TRY(empty_folder(process::UniqueFd(child)));
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_text(errno));
  }
  return {};
}

}  // namespace

Result<void> remove_beneath(const std::filesystem::path& top, const std::filesystem::path& below,
                            const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return fail(std::string(OUTSIDE_ROOT_TEXT));
  }
  auto parent = VV_TRY(open_folder_without_links(top, below, false));
  struct stat entry {};
  if (::fstatat(parent.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_text(errno));
  if (!S_ISDIR(entry.st_mode)) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return fail(os_text(errno));
    return {};
  }
  const int folder = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return fail(errno == ELOOP || errno == ENOTDIR ? std::string(LINK_ON_THE_WAY_TEXT) : os_text(errno));
  VV_TRY(empty_folder(process::UniqueFd(folder)));
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(os_text(errno));
  return {};
}

}  // namespace platform::fs
