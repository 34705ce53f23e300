#pragma once

// The biggest code files of a workspace by line count, read from the index,
// leaving out hidden paths, test fixtures and hashed build assets. The path
// test is also what the file tree and the workspace map count as code files.

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "workspace_files/tree/largest_code_files.hpp"

namespace code_index::ranking {

using workspace_files::tree::LargestCodeFile;

bool is_largest_code_file_path(std::string_view path);

// A limit of 0 counts as 1. No index file or no table: an empty list.
platform::Result<std::vector<LargestCodeFile>> largest_code_files_from_index(const std::filesystem::path& root,
                                                                            const std::filesystem::path& database,
                                                                            std::size_t limit);

// The rule as the file tree asks for it.
class CodeFileRules final : public workspace_files::tree::LargestCodeFileRules {
 public:
  bool is_largest_code_file_path(std::string_view workspace_path) const override;
};

}  // namespace code_index::ranking
