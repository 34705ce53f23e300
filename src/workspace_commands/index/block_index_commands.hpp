#pragma once

// The front end's block index commands: build the calling window's code index
// with its progress, load one file's stored record, and the
// two block look-ups, which always answer an empty list because the index
// keeps no per-block rows.

#include <chrono>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "code_index/store/build.hpp"
#include "platform/result.hpp"

namespace workspace_commands::index {

inline constexpr std::string_view INDEX_PROGRESS_EVENT =
    "virelo://workspace-index-progress";

// The build reports after every file, but the windows hear its first and last
// report and otherwise at most one in this long: a page that redrew for each
// of 100,000 files held the window for seconds.
inline constexpr std::chrono::milliseconds INDEX_PROGRESS_SPACING{100};

// The build's reporter: a (current, total) it passes on becomes one progress
// event to every window, with the folder built ("root"). A failed emission is
// dropped and the build goes on.
// In this header for its benchmark.
code_index::store::BuildProgress
index_progress_reporter(app_shell::AppHandle app, std::string root);

platform::Result<void>
register_block_index_commands(app_shell::CommandTable &table);

} // namespace workspace_commands::index
