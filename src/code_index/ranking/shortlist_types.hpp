#pragma once

#include <cstdint>
#include <vector>

#include "code_index/concern/bm25.hpp"
#include "platform/json.hpp"

namespace code_index::ranking {

using concern::LikelyRelevantFile;

// A ranking's answer: code files best first, at most 5 style sheets, and a
// periphery count that is always 0 (import-connected files join `core`).
struct ConcernShortlist {
  std::vector<LikelyRelevantFile> core;
  std::vector<LikelyRelevantFile> styles;
  std::uint64_t periphery_count = 0;
  // "core", "styles", "peripheryCount".
  platform::OrderedJson serialize() const;
};

inline constexpr std::size_t DEFAULT_LIMIT = 15;
inline constexpr std::size_t LIMIT_CEILING = 40;

// 0 reads as 15; capped at 40.
inline std::size_t effective_limit(std::size_t limit) {
  if (limit == 0) limit = DEFAULT_LIMIT;
  return limit > LIMIT_CEILING ? LIMIT_CEILING : limit;
}

}  // namespace code_index::ranking
