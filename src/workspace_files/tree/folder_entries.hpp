#pragma once

// One folder's entries as the tree shows them, read relative to the open
// folder: the whole walk and the one-folder listing read folders the same way.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace workspace_files::tree {

// A folder, or a regular file with its stat (`info` is filled for files only).
struct FolderEntry {
  const char* name;
  bool is_dir;
  const struct stat& info;
};

// A folder or a regular file as the listing names it; `info` is set only
// where the listing had to stat the entry to learn its kind.
struct FolderName {
  const char* name;
  bool is_dir;
  const struct stat* info;
};

// Lists the open folder `dir_fd` (taken over, closed at the end) and calls
// `take` with the folder's descriptor for each folder and regular file.
// "." and "..", links, sockets, pipes and devices are skipped, and so is an
// entry gone since the listing (a build output being cleaned, an editor's
// swap file): the tree is a snapshot, not a lock on the folder. An error from
// `take` ends the listing with it.
platform::Result<void> for_each_folder_entry(
    int dir_fd, const std::function<platform::Result<void>(int dir_fd, const FolderEntry& entry)>& take);

// The same listing by name and kind alone: the listing's own type says
// which entries are folders and files, so nothing is stat'ed (except on file
// systems that leave the type out), and a caller that shows a few of many
// files stats only those.
platform::Result<void> for_each_folder_name(
    int dir_fd, const std::function<platform::Result<void>(int dir_fd, const FolderName& entry)>& take);

// Stats a file the listing named: false when it is gone or is no longer a
// regular file (the folder changed since it was read).
platform::Result<bool> stat_listed_file(int dir_fd, const char* name, struct stat& info);

// Why the open folder `fd` cannot be searched (listed, maybe, but none of
// its entries looked at: mode 644 after a "chmod -R"); none when it can.
std::optional<std::string> unsearchable_reason(int fd);

// Why the folder `name` of the open folder `dir_fd` cannot be read (opened
// and searched), as the walks would find it; none when it can, or is no
// longer a folder there (the next listing tells).
std::optional<std::string> folder_unreadable_reason(int dir_fd, const char* name);

// A file's modification time in milliseconds; none before 1970.
std::optional<std::uint64_t> mtime_ms(const struct stat& info);

}  // namespace workspace_files::tree
