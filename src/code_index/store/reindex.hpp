#pragma once

// Single changes between full builds, each one transaction: bring one path up
// to date (a file, every indexable file under a folder, or the removal of what
// is gone, ignored or never indexable), or remove a path and everything below
// it. Neither writes "index_generation", so a current index stays current,
// and neither creates a missing index file: that is the full build's work.

#include <filesystem>
#include <optional>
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

platform::Result<void> remove_workspace_path(const std::filesystem::path& root, const std::filesystem::path& database,
                                             std::string_view path);

}  // namespace code_index::store
