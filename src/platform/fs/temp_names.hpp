#pragma once

// The temporary files of the workspace write: ".<name>.vv-<uuid>.tmp" beside
// the file being replaced. A write killed part-way (kill -9, a crash, power
// loss) leaves its temporary file behind; the one naming rule here both makes
// the names and recognises them, so a sweep never takes anything else.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::fs {

// How long a temporary file must have sat unchanged before a sweep takes it
// from a folder whose write lock it cannot take: a live write renames its
// file away within moments.
inline constexpr std::chrono::seconds STALE_WORKSPACE_TEMP_AGE{120};

// A fresh temporary name for replacing the file named `file_name`.
std::string workspace_temp_name(std::string_view file_name);

// Whether `name` is exactly such a name: ".", a non-empty file name, ".vv-",
// a lowercase version-4 UUID, ".tmp".
// In this header for its table of cases.
bool is_workspace_temp_name(std::string_view name);

// Removes, below `root`, the regular files whose names are workspace
// temporary names: every one in a folder whose advisory write lock (the one
// workspace writes hold while their temporary file exists) the sweep can
// take, however new, and elsewhere those last modified at least `min_age`
// ago.
// Symbolic links are never followed or removed, folders never removed, and
// ".git" and "node_modules" are not entered. Returns how many were removed;
// what cannot be read or removed is passed over.
std::size_t sweep_stale_workspace_temp_files(const std::filesystem::path& root,
                                             std::chrono::seconds min_age = STALE_WORKSPACE_TEMP_AGE);

}  // namespace platform::fs
