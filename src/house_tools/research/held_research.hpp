#pragma once

// Research held on a turn: pending entries wait until a flush seats them,
// dropping blank and repeated ones; the seated entries' queries are what the
// turn's research already answers.

#include <string>
#include <vector>

namespace house_tools::research {

struct HostResearchEntry {
  std::vector<std::string> queries;
  std::string text;

  bool operator==(const HostResearchEntry&) const = default;
};

// Empties `pending`: each entry with non-blank text that repeats no seated
// entry (same queries byte for byte and in order, same trimmed text) is
// seated with its text trimmed.
void flush_pending_research(std::vector<HostResearchEntry>& seated, std::vector<HostResearchEntry>& pending);

// The seated entries' queries, trimmed, blank and repeated ones dropped, in
// order of first appearance; one empty text stands for the entries without
// queries. Entries with blank text count for nothing.
std::vector<std::string> research_owned_queries(const std::vector<HostResearchEntry>& seated);

}  // namespace house_tools::research
