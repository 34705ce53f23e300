#pragma once

// The largest code files of a workspace as the file tree collects them. Which
// paths count as code files is the code index's knowledge; it answers through
// LargestCodeFileRules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace workspace_files::tree {

struct LargestCodeFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> line_count;
};

// "path", "size", then "lineCount" unless it is absent.
platform::OrderedJson to_json(const LargestCodeFile& file);

// Line count descending (absent counts as 0), then path ascending byte by byte.
bool compare_largest(const LargestCodeFile& a, const LargestCodeFile& b);

// The entries with a line count above 0, in compare_largest order, cut to
// `limit` (0 counts as 1).
std::vector<LargestCodeFile> take_top_largest_code_files(std::vector<LargestCodeFile> files, std::size_t limit);

// The code index's test of which workspace paths ("/src/main.rs") may be
// listed among the largest code files.
class LargestCodeFileRules {
 public:
  virtual ~LargestCodeFileRules() = default;
  virtual bool is_largest_code_file_path(std::string_view workspace_path) const = 0;
};

}  // namespace workspace_files::tree
