#pragma once

// The index row of a file the agent reads, found under the many spellings a
// model uses for one path (relative, workspace-rooted, absolute, with
// backslashes). Lookups never fail: a damaged or outdated index reads as "no
// row" and the caller decides what that means.

#include <filesystem>
#include <optional>
#include <string_view>

#include "code_index/store/records.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::inspect {

using store::MiseRow;

// Read-write, created with its missing folders; the busy time-out applies.
platform::Result<platform::sqlite::Connection> open_blocks_db(const std::filesystem::path& index_file);

// The shortest stored path that equals "/"+path or ends with "/"+path. The
// path is matched literally and case-sensitively: "%" and "_" in it are
// escaped for LIKE, and every candidate is checked exactly afterwards, since
// LIKE folds ASCII case. In this header for its test of that matching.
std::optional<MiseRow> get_file_mise_by_suffix(platform::sqlite::Connection& connection, std::string_view path);

// Exact first, then by suffix, then the second path joined to the root.
std::optional<MiseRow> lookup_file_mise(platform::sqlite::Connection& connection, const std::filesystem::path& root,
                                        std::string_view first, std::string_view second);

// Package-manager lockfiles behind a "/" (case-sensitive).
bool is_generated_artifact_path(std::string_view path);

}  // namespace code_index::inspect
