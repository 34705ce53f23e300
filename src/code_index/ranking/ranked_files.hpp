#pragma once

// Plain BM25 rankings of a workspace for a query text, and the step every
// ranking ends with: files the text names that exist on disk go first (and
// are indexed on the spot). Only an excerpt of a long text is ranked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/ranking/shortlist_types.hpp"
#include "platform/result.hpp"

namespace code_index::ranking {

inline constexpr std::size_t EXCERPT_LIMIT = 1500;
inline constexpr std::size_t EXCERPT_HALF = 750;

// The text itself up to 1500 bytes; otherwise its first and last 750 bytes
// joined by "\n", each cut inward to a character boundary.
std::string triage_excerpt(std::string_view text);

platform::Result<ConcernShortlist> ranked_files_from_index(const std::filesystem::path& root,
                                                           const std::filesystem::path& database,
                                                           std::string_view text, std::size_t limit);

struct QueryMatchFile {
  std::optional<std::uint64_t> line_count;
  std::string path;
  double score = 0;
};

struct QueryFilesResult {
  std::vector<QueryMatchFile> matches;
  std::uint64_t unit_count = 0;
  std::uint64_t searched_file_count = 0;
  std::uint64_t periphery_count = 0;
};

platform::Result<QueryFilesResult> query_files_from_concern_index(const std::filesystem::path& root,
                                                                  const std::filesystem::path& database,
                                                                  std::string_view text, std::size_t limit);

// Puts files the excerpt names (a hint, or a hint plus one of md, mdx, txt,
// ts, tsx, js, jsx, json, rs, py when it has no dot) in front of `core` with
// the pinned score. A hint with ".." is never joined to the root, and a file
// whose real location is outside the workspace is not listed.
void prepend_disk_named_files(const std::filesystem::path& root, const std::filesystem::path& database,
                              std::string_view excerpt, ConcernShortlist& shortlist);

}  // namespace code_index::ranking
