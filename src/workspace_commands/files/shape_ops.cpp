/*
 * Creates, deletes and moves file system entries, and measures how deep a folder tree goes. A move
 * first tries the rename it is given and turns to copying only when that fails with something
 * other than EEXIST. The copy helpers treat an existing file, link or folder at the destination as
 * an error, and the source is removed last. No state is kept between calls, so the order of steps
 * within each function is what protects the data.
 */
#include "workspace_commands/files/shape_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "workspace_commands/files/file_texts.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/chars.hpp"

namespace workspace_commands::files {

namespace stdfs = std::filesystem;

namespace {

std::string special_file_text(const stdfs::path& path) {
  return workspace_files::paths::fill_placeholders(SPECIAL_FILE_TEXT,
                                                   {platform::text::quote_prefix(platform::fs::path_to_text_lossy(path))});
}

// Every type but these three counts as special, so an entry whose type is unknown is refused too
// rather than copied by guesswork.
bool is_special(stdfs::file_type type) {
  return type != stdfs::file_type::regular && type != stdfs::file_type::directory &&
         type != stdfs::file_type::symlink;
}

// The first pipe, socket or device in the tree, which a copy cannot carry.
platform::Result<void> refuse_special_entries(const stdfs::path& folder) {
  std::error_code error;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::none, error);
  if (error) return platform::fail(error.message());
  for (const stdfs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return platform::fail(error.message());
    const auto status = it->symlink_status(error);
    if (error) return platform::fail(error.message());
    if (is_special(status.type())) return platform::fail(special_file_text(it->path()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without running
  // its own check. Only this test tells a broken walk from a finished one.
  if (error) return platform::fail(error.message());
  return {};
}

// A regular file's bytes and mode to a target that must not exist yet.
platform::Result<void> copy_file_exclusive(const stdfs::path& source, const stdfs::path& target) {
  // Never waits on a pipe swapped in since the caller's look; only a regular
  // file is copied.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return platform::fail(platform::fs::os_text(errno));
  // The type is taken from the open descriptor, not the path, so it describes the very file that
  // will be read even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    // close may overwrite errno, so the value is saved before it.
    int code = errno;
    ::close(in);
    return platform::fail(platform::fs::os_text(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(in);
    return platform::fail(special_file_text(source));
  }
  // O_NONBLOCK was only needed for the open; the reads below expect ordinary blocking behaviour.
  if (const int flags = ::fcntl(in, F_GETFL); flags >= 0) ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
  // O_EXCL makes the existence check and the creation one step, and it also refuses a link at the
  // target, even a dangling one.
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return platform::fail(platform::fs::os_text(code));
  }
  char buffer[1 << 16];
  int failure = 0;
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the next
    // pass starts at offset 40000 and asks for the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      done += w;
    }
    // The break in the write loop leaves only that loop; this one ends the reading as well.
    if (failure != 0) break;
  }
  // The mode given to open is cut by the umask: 0666 under umask 022 creates 0644. Setting it
  // again on the descriptor restores the source's full permission bits.
  if (failure == 0 && ::fchmod(out, info.st_mode & 07777) != 0) failure = errno;
  // A move removes the source after this function succeeds, so the data is flushed to the device
  // before success is reported.
  if (failure == 0 && ::fsync(out) != 0) failure = errno;
  ::close(in);
  // Some write errors surface only at close, so its result counts, but it must not hide an earlier
  // failure. The unlink below removes only a file this call created, since O_EXCL succeeded to get
  // here.
  if (::close(out) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(target.c_str());
    return platform::fail(platform::fs::os_text(failure));
  }
  return {};
}

// Copies the link's stored text as it is, so a relative link is not rewritten for its new place.
// Creating the link fails if the target name is taken.
platform::Result<void> copy_symlink_exclusive(const stdfs::path& source, const stdfs::path& target) {
  std::error_code error;
  const auto destination = stdfs::read_symlink(source, error);
  if (error) return platform::fail(error.message());
  stdfs::create_symlink(destination, target, error);
  if (error) return platform::fail(error.message());
  return {};
}

}  // namespace

int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  // RENAME_NOREPLACE has the kernel check and rename in one step; a separate look beforehand would
  // leave a gap in which another process could create the target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Missing parents are created too, and a folder that already exists counts as success.
platform::Result<void> create_workspace_folder(const stdfs::path& target) {
  std::error_code error;
  stdfs::create_directories(target, error);
  if (error) return platform::fail(error.message());
  if (!stdfs::is_directory(target, error)) return platform::fail(platform::fs::os_text(EEXIST));
  return {};
}

// For root /w and file /w/a/b/c.txt, three names give a deepest folder of 2. For folder /w/a/b
// with below = 1, two names give 3.
platform::Result<void> refuse_too_deep(const stdfs::path& root, const stdfs::path& target, bool folder,
                                       std::size_t below) {
  const stdfs::path relative = target.lexically_normal().lexically_relative(root.lexically_normal());
  // A target outside the root has no depth under it, so this check passes it; keeping paths inside
  // the root is not done here.
  if (relative.empty() || *relative.begin() == "..") return {};
  std::size_t names = 0;
  for (const auto& part : relative) {
    if (!part.empty() && part != ".") ++names;
  }
  // The root itself has no names, and returning here also keeps names - 1 from wrapping around
  // below zero.
  if (names == 0) return {};
  // A file sits in the folders above it; a folder adds itself and its tree.
  const std::size_t deepest = folder ? names + below : names - 1;
  if (deepest <= workspace_files::paths::MAX_FOLDER_DEPTH) return {};
  return platform::fail(workspace_files::paths::fill_placeholders(
      workspace_files::paths::PATH_TOO_DEEP_TEXT, {std::to_string(workspace_files::paths::MAX_FOLDER_DEPTH)}));
}

std::size_t folder_levels_below(const stdfs::path& folder, std::size_t limit) {
  std::error_code error;
  std::size_t deepest = 0;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::none, error);
  for (const stdfs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    // is_directory follows links, so a link to a folder would pass it; the second test leaves such
    // links out of the count.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    // depth() is 0 for the folder's direct children, so a subfolder found there is level 1.
    const auto levels = static_cast<std::size_t>(it.depth()) + 1;
    deepest = std::max(deepest, levels);
    // One level past the limit answers the question; going on would hold a
    // descriptor per level of a tree of any depth.
    if (deepest > limit) return deepest;
  }
  return deepest;
}

platform::Result<void> delete_workspace_entry(const stdfs::path& target) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link to a folder goes to the plain remove below
  // and the folder it names keeps its contents.
  const auto status = stdfs::symlink_status(target, error);
  if (error || !stdfs::exists(status)) return platform::fail(platform::fs::os_text(ENOENT));
  if (status.type() == stdfs::file_type::directory) {
    stdfs::remove_all(target, error);
  } else {
    stdfs::remove(target, error);
  }
  if (error) return platform::fail(error.message());
  return {};
}

namespace {

// Recurses into real folders only; links are recreated rather than entered, so a link cycle cannot
// make it loop.
platform::Result<void> copy_dir_recursive(const stdfs::path& source, const stdfs::path& target) {
  std::error_code error;
  stdfs::create_directories(target, error);
  if (error) return platform::fail(error.message());
  stdfs::directory_iterator it(source, error);
  if (error) return platform::fail(error.message());
  for (const stdfs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return platform::fail(error.message());
    const auto status = it->symlink_status(error);
    if (error) return platform::fail(error.message());
    const stdfs::path destination = target / it->path().filename();
    platform::Result<void> copied;
    switch (status.type()) {
      case stdfs::file_type::regular:
        copied = copy_file_exclusive(it->path(), destination);
        break;
      case stdfs::file_type::directory:
        // mkdir fails on an existing name, whereas the create_directories at the top of the
        // recursive call would quietly accept a folder already there.
        if (::mkdir(destination.c_str(), 0777) != 0) return platform::fail(platform::fs::os_text(errno));
        copied = copy_dir_recursive(it->path(), destination);
        break;
      case stdfs::file_type::symlink:
        copied = copy_symlink_exclusive(it->path(), destination);
        break;
      default:
        return platform::fail(special_file_text(it->path()));
    }
    if (!copied) return copied;
  }
  if (error) return platform::fail(error.message());
  return {};
}

}  // namespace

platform::Result<void> move_workspace_entry(const stdfs::path& source, std::string_view source_form,
                                            const stdfs::path& target, std::string_view target_form,
                                            const RenameNoReplace& rename) {
  std::error_code error;
  const auto source_status = stdfs::symlink_status(source, error);
  if (error || !stdfs::exists(source_status)) {
    return platform::fail(std::string(SOURCE_NOT_FOUND_TEXT) + platform::text::quote_prefix(source_form));
  }
  const std::string exists_text =
      workspace_files::paths::fill_placeholders(TARGET_EXISTS_TEXT, {platform::text::quote_prefix(target_form)});
  // Anything at the target, a dangling link included, stays untouched.
  if (stdfs::exists(stdfs::symlink_status(target, error)) || stdfs::is_symlink(stdfs::symlink_status(target, error))) {
    return platform::fail(exists_text);
  }
  // A rename cannot create missing parents, so they are made first.
  if (target.has_parent_path()) {
    stdfs::create_directories(target.parent_path(), error);
    if (error) return platform::fail(error.message());
  }

  // The earlier look at the target gives a quick answer, but the rename decides: if the target
  // appeared since, EEXIST yields the same text. Any other error leads to the copy.
  const int rename_error = rename(source, target);
  if (rename_error == 0) return {};
  if (rename_error == EEXIST) return platform::fail(exists_text);

  switch (source_status.type()) {
    case stdfs::file_type::directory: {
      // The whole tree is checked before the target folder is made, so a socket deep inside
      // refuses the move with nothing copied.
      if (auto special = refuse_special_entries(source); !special) return special;
      if (::mkdir(target.c_str(), 0777) != 0) {
        return platform::fail(errno == EEXIST ? exists_text : platform::fs::os_text(errno));
      }
      if (auto copied = copy_dir_recursive(source, target); !copied) return copied;
      stdfs::remove_all(source, error);
      if (error) return platform::fail(error.message());
      return {};
    }
    case stdfs::file_type::regular:
    case stdfs::file_type::symlink: {
      auto copied = source_status.type() == stdfs::file_type::symlink ? copy_symlink_exclusive(source, target)
                                                                      : copy_file_exclusive(source, target);
      if (!copied) {
        // Both reasons are reported, the rename's and the copy's, since either may be the one the
        // user can act on.
        return platform::fail(workspace_files::paths::fill_placeholders(
            MOVE_FAILED_TEXT, {platform::fs::os_text(rename_error), copied.error()}));
      }
      stdfs::remove(source, error);
      if (error) return platform::fail(error.message());
      return {};
    }
    default:
      return platform::fail(special_file_text(source));
  }
}

}  // namespace workspace_commands::files
