#pragma once

// Single changes between full builds, each one transaction: bring one path up
// to date (a file, every indexable file under a folder, or the removal of what
// is gone, ignored or never indexable), or remove a path and everything below
// it. Neither writes "index_generation", so a current index stays current,
// and neither creates a missing index file: that is the full build's work.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::store {

// The key of the file that was indexed; none when a folder was walked, the
// path was removed or there was nothing to do.
platform::Result<std::optional<std::string>> index_workspace_path_inner(const std::filesystem::path& root,
                                                                        const std::filesystem::path& database,
                                                                        std::string_view path, bool skip_ignore);

// A path of a batch whose file could not be read, by its place in the batch;
// its rows were left as they were.
struct PathFailure {
  std::size_t at = 0;
  std::string error;
};

// Batches of at most this many paths are written through the connection
// queries read by.
inline constexpr std::size_t KEPT_CONNECTION_PATHS = 8;

// A batch of changed paths (plain names below the root, "/"-joined, each
// byte as the disk has it) brought up to date in one
// transaction with one ignore filter, each as index_workspace_path_inner
// brings one (root ignore files, removal of whatever is gone, ignored or not
// indexable). Each path is looked at and read from its own folder, which is
// opened one name at a time from the root's without following a link: a
// path longer than PATH_MAX is read like any other, and a path through a
// folder link, or a link itself, has no rows, as a build walks no link. A
// database failure rolls the whole batch back.
platform::Result<std::vector<PathFailure>> sync_workspace_paths(const std::filesystem::path& root,
                                                                const std::filesystem::path& database,
                                                                std::span<const std::string> paths);

// A byte of a changed file costs about this many times as much brought up
// to date in full tables as written by a build into empty ones (measured on
// a checkout of a large C tree: ~1.5 ms a file against ~0.17 ms).
inline constexpr std::uint64_t REBUILD_COST_RATIO = 8;
// Fewer paths than this are always brought up to date one by one: a save's
// or a small branch switch's.
inline constexpr std::size_t REBUILD_LEAST_PATHS = 256;

// When a batch of at least `least_paths` changed paths would write more than
// a 1/REBUILD_COST_RATIO part of the index's text, the index is built again
// in place (rebuild_workspace_index_in_place), which gives the rows the
// paths one by one would, and the answer is true; otherwise nothing is done.
// Only for a current index file; the caller holds the root's index lock.
platform::Result<bool> rebuild_if_cheaper(const std::filesystem::path& root, const std::filesystem::path& database,
                                          std::span<const std::string> paths,
                                          std::size_t least_paths = REBUILD_LEAST_PATHS);

platform::Result<void> remove_workspace_path(const std::filesystem::path& root, const std::filesystem::path& database,
                                             std::string_view path);

}  // namespace code_index::store
