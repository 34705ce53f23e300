#pragma once

// The files a research hunt may choose from. The folder tree of the
// workspace map names folders and their file counts only, and a hunt told
// to read exact paths and not guess them needs the names themselves: so it
// is also shown the files of the chat's folders as the map prints its rows
// ("/src/app.ts (Lines: 12)"), within a byte budget. When they do not all
// fit, the paths that name the question's words come first, then the
// shallower ones, and a last row says how many were left out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workspace_files/paths/chat_binding.hpp"

namespace house_tools::research {

inline constexpr std::size_t HUNT_FILE_ROWS_BUDGET_BYTES = 24 * 1024;

struct FileRow {
  // As the agent's tools take it: "/src/app.ts" in the main folder, the
  // absolute path in an attached one.
  std::string path;
  std::optional<std::uint64_t> line_count;
  // A code file whose lines are not counted yet: they are read from here
  // when the row is shown, so a large folder's rows that do not fit the
  // budget are never read.
  std::optional<std::filesystem::path> count_from;
};

// The files of the chat's folders, or none. Blocking: it may walk them.
using FileRowsLister = std::function<std::vector<FileRow>(const workspace_files::paths::ChatBinding&)>;

// The code index's own walk of the folders (the one the workspace map keeps
// between mints), without what the AI file policy or a dot name hides.
std::vector<FileRow> code_index_file_rows(const workspace_files::paths::ChatBinding& binding);

// "━━━ FILES (N) ━━━", the rows that fit `budget` in path order, a row
// "(K more files not listed)" when some did not, and "━━━ END FILES ━━━";
// empty without rows. `terms` are lowered search words (search_terms).
std::string file_rows_section(std::vector<FileRow> rows, const std::vector<std::string>& terms, std::size_t budget);

}  // namespace house_tools::research
