#pragma once

// The full build: walk the workspace (ignore rules applied folder by folder),
// index every file in one transaction, prune the rows of files that are gone
// and mark the index finished for this root ("index_generation"). A failed
// build rolls back and leaves the previous index as it was, and a first
// build that fails leaves no file. A build grows the index only into the
// disk's free space above INDEX_FREE_SPACE_RESERVE.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/concern/token_postings.hpp"
#include "code_index/store/index_file.hpp"
#include "platform/result.hpp"
#include "workspace_files/tree/folder_walk.hpp"

namespace code_index::store {

// The free space a build leaves on the index's disk for everything else (the
// chats' history above all); a build that would need it stops instead.
inline constexpr std::uintmax_t INDEX_FREE_SPACE_RESERVE = std::uintmax_t{64} << 20;
// Put before the engine's own text when a build stopped for want of space.
inline constexpr std::string_view INDEX_DISK_FULL_TEXT =
    "The code index was not built: not enough free disk space is left for it";

// Appends the indexable files below `start` (absolute paths of regular files,
// no lockfiles, no binary extensions, no symbolic links, nothing ignored,
// nothing in a folder deeper than `workspace_files::paths::MAX_FOLDER_DEPTH`
// below the root) and sorts the whole list component by component. An entry
// that vanishes while the walk runs is passed over, and so is a folder below
// `start` that cannot be read, which is added to `not_read` when given;
// `start` itself that cannot be listed fails the walk.
// The paths are kept as their text: a path object holds a copy of each of
// its parts beside it, several times the text for a folder of many files.
platform::Result<void> collect_indexable_files(const std::filesystem::path& root, const std::filesystem::path& start,
                                               std::vector<std::string>& files,
                                               std::vector<workspace_files::tree::FolderNotRead>* not_read = nullptr);

// The meta key under which a full build keeps the folders it could not read,
// so a window opening on a current index can still say which and why.
inline constexpr std::string_view FOLDERS_NOT_READ_KEY = "folders_not_read";
// How many of them are kept by name; the count is kept in full.
inline constexpr std::size_t FOLDERS_NOT_READ_KEPT = 20;

struct FoldersNotRead {
  std::vector<workspace_files::tree::FolderNotRead> shown;  // the first FOLDERS_NOT_READ_KEPT
  std::size_t total = 0;
};

// The folders the last full build of the index at `database` could not read;
// none for a missing file or one built before they were kept.
platform::Result<FoldersNotRead> folders_not_read(const std::filesystem::path& database);

// Called with (files done, total): once with 0 before the first file, then
// after every file.
using BuildProgress = std::function<void(std::size_t current, std::size_t total)>;

// The build body, without the lock and without the removal of an old file.
// In this header for the tests of what a build writes, which need no lock.
// `posting_bytes` bounds the token rows a build into empty tables gathers in
// token order (concern::TokenPostingRuns).
platform::Result<void> run_full_build(const std::filesystem::path& root, const std::filesystem::path& database,
                                      const BuildProgress& progress = {},
                                      std::size_t posting_bytes = concern::TokenPostingRuns::BYTES);

// The same build into an index file that queries read meanwhile: in one
// transaction every row is removed and every file written again as into a
// new file (files prepared on helper threads, token rows in token order),
// so that readers go on with the index as it was until it commits, and see
// it whole after. Many times faster than bringing thousands of changed files
// up to date one by one in full tables. The caller holds the root's index
// lock; the file is there and of the current shape.
platform::Result<void> rebuild_workspace_index_in_place(const std::filesystem::path& root,
                                                        const std::filesystem::path& database);

// Marks, for as long as it lives, that rebuild_workspace_index_in_place
// runs for `root` (by the root's index lock key): a read that would refresh
// a stale row need not wait for that build, which takes the file in as it
// is. Public for the test of such a read.
class IndexRebuildMark {
 public:
  explicit IndexRebuildMark(const std::filesystem::path& root);
  ~IndexRebuildMark();
  IndexRebuildMark(const IndexRebuildMark&) = delete;
  IndexRebuildMark& operator=(const IndexRebuildMark&) = delete;

 private:
  std::string key_;
};
bool index_rebuild_running(const std::filesystem::path& root);

// The index command's build: under the root's index lock, an incompatible
// file is removed first, then the build runs in place.
platform::Result<void> build_workspace_index(const std::filesystem::path& root, const std::filesystem::path& database,
                                             const BuildProgress& progress = {});

// Nothing to do when the file is current, asked without the lock, so that a
// query is not held up by a writer; otherwise the cache files are removed
// and the index is built from nothing. That build takes the root's index
// lock (and asks again under it), so it never races a watcher re-index or
// the index command.
platform::Result<void> ensure_workspace_index_ready(const std::filesystem::path& root,
                                                    const std::filesystem::path& database,
                                                    const BuildProgress& progress = {});

// A path below the root ("/"-joined, each byte as the disk has it) whose
// rows the disk no longer matches: a file whose size or time differ from
// its row's, one without rows, or (`gone`) the rows of a file no walk of
// the folder finds now (removed, ignored, unreadable, behind a link).
struct IndexDifference {
  std::string relative;
  bool gone = false;
};

// What the folder's index no longer matches on disk, from a walk that
// reads no file: what a crash in a build, or changes made while nobody
// watched, left behind. The folders the walk could not read are kept as a
// build keeps them. None when there is no index of the current shape (a
// build is due). The caller holds the root's index lock.
platform::Result<std::optional<std::vector<IndexDifference>>> index_differences_from_disk(
    const std::filesystem::path& root, const std::filesystem::path& database);

// How many source files the index holds; 0 for a file that is not there.
platform::Result<std::size_t> indexed_file_count(const std::filesystem::path& database);

}  // namespace code_index::store
