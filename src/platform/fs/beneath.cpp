#include "platform/fs/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace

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

}  // namespace platform::fs
