#pragma once

// Line counts of a change, from a shortest line diff: one inserted line is
// one added line, however far it shifts the lines after it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace workspace_files::writes {

struct DiffStats {
  std::size_t added = 0;
  std::size_t removed = 0;
  friend bool operator==(const DiffStats&, const DiffStats&) = default;
};

// Both texts are split at every "\n", empty pieces kept: the empty text is
// one empty line, a final "\n" leaves an empty last line, and a "\r" stays
// part of its line. Beyond a fixed amount of work (two large, wholly
// different files) the lines between the common head and tail all count as
// changed, an upper bound rather than a stall.
DiffStats diff_stats(std::string_view before, std::string_view after);

platform::OrderedJson to_json(const DiffStats& stats);

// The whole of both texts as one diff body: "--- a" + path and "+++ b" + path,
// then every line of the aligned texts, " " kept, "-" removed, "+" added
// (removals before additions within a change), no hunk headers, no final
// line feed. Lines are split as for diff_stats. Past the same work limit the
// middle between the common head and tail shows as removed, then added.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view path);

// Only the changed lines with `context` kept lines around them, as hunks,
// each headed "@@ -old_start,old_count +new_start,new_count @@" with the
// texts' own line numbers; changes closer than twice the context share a
// hunk. A final line break ends a text's last line and starts none, so two
// texts that differ only in it show no hunk. Empty when the texts are equal.
std::string hunked_diff(std::string_view before, std::string_view after, std::size_t context = 3);

}  // namespace workspace_files::writes
