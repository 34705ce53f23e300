#pragma once

// The likely-relevant shortlist of a conversation text: BM25 code hits with
// part of the places kept for files connected to the best hits through
// imports, and a short lane of style sheets near the best style hit.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/ranking/shortlist_types.hpp"
#include "platform/result.hpp"

namespace code_index::ranking {

// The path a ranked index key is shown as: its prompt form, except that a
// key whose name holds a backslash (a file named so on disk) keeps it, so the
// shown path reads back to that file rather than to "a/b".
std::string shown_path_for_key(const std::filesystem::path& root, std::string_view key);

platform::Result<ConcernShortlist> likely_relevant_from_index(const std::filesystem::path& root,
                                                              const std::filesystem::path& database,
                                                              std::string_view text, std::size_t limit);

// The given paths followed by up to 8 indexed files they import (followed
// from files with 1 to 4 imports), in prompt form.
platform::Result<std::vector<std::string>> close_inspect_imports(const std::filesystem::path& root,
                                                                 const std::filesystem::path& database,
                                                                 const std::vector<std::string>& paths);

}  // namespace code_index::ranking
