#pragma once

// A file's token rows (its distinct tokens in byte order, each with its
// count in the file) kept as one value in one row per file. A row per token
// cost the build an insert per token a second time beside the copy in token
// order, and the index file the space of both; the rows in file order are
// only ever read a whole file at a time (to find what a write changed), so
// one value serves them as well.
//
// Each token is written as the length it shares with the token before it,
// the length of the rest, the rest's bytes, and its count, the numbers as
// varints: tokens in byte order share long beginnings.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace code_index::concern {

struct FileTokenRow {
  std::string token;
  std::int64_t tf = 0;
};

// `tokens` in byte order, `tf` beside them.
std::string encode_file_tokens(std::span<const std::string_view> tokens, std::span<const std::int64_t> tf);
std::string encode_file_tokens(std::span<const std::string> tokens, std::span<const std::int64_t> tf);

// Fails on a value that was not written by encode_file_tokens.
platform::Result<std::vector<FileTokenRow>> decode_file_tokens(std::span<const std::uint8_t> bytes);

}  // namespace code_index::concern
