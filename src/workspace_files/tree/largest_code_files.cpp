/*
 * Ranks code files by line count and writes each as JSON; the tree walk trims its candidates with
 * the same comparison, so the final cut agrees with it.
 */
#include "workspace_files/tree/largest_code_files.hpp"

#include <algorithm>

#include "platform/text/name_escape.hpp"

namespace workspace_files::tree {

platform::OrderedJson to_json(const LargestCodeFile& file) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["path"] = platform::text::escape_name(file.path);  // shown as the tree shows names
  out["size"] = file.size;
  if (file.line_count) out["lineCount"] = *file.line_count;
  return out;
}

bool compare_largest(const LargestCodeFile& a, const LargestCodeFile& b) {
  std::uint64_t lines_a = a.line_count.value_or(0);
  std::uint64_t lines_b = b.line_count.value_or(0);
  if (lines_a != lines_b) return lines_a > lines_b;
  return a.path < b.path;
}

std::vector<LargestCodeFile> take_top_largest_code_files(std::vector<LargestCodeFile> files, std::size_t limit) {
  std::erase_if(files, [](const LargestCodeFile& file) { return file.line_count.value_or(0) == 0; });
  std::stable_sort(files.begin(), files.end(), compare_largest);
  // Taking the smaller size keeps resize from adding blank entries: 3 files with a limit of 10
  // stay 3, and a limit of 0 leaves 1 of them.
  files.resize(std::min(files.size(), std::max<std::size_t>(limit, 1)));
  return files;
}

}  // namespace workspace_files::tree
