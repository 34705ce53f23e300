/*
 * Moves waiting research entries into the seated list without blanks or repeats, and lists the
 * queries that the seated entries answer.
 */
#include "house_tools/research/held_research.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/text/trim.hpp"

namespace house_tools::research {

using platform::text::trim;

void flush_pending_research(std::vector<HostResearchEntry>& seated, std::vector<HostResearchEntry>& pending) {
  if (pending.empty()) return;
  std::vector<HostResearchEntry> taken = std::move(pending);
  pending.clear();
  for (HostResearchEntry& entry : taken) {
    const std::string_view text = trim(entry.text);
    if (text.empty()) continue;
    // seated grows inside this loop, so of two equal entries in one pending batch only the first
    // is kept.
    const bool repeat = std::any_of(seated.begin(), seated.end(), [&](const HostResearchEntry& held) {
      return held.queries == entry.queries && trim(held.text) == text;
    });
    if (repeat) continue;
    // text is a view into entry.text, so only the queries may be moved out of the entry; the text
    // is copied.
    seated.push_back(HostResearchEntry{std::move(entry.queries), std::string(text)});
  }
}

std::vector<std::string> research_owned_queries(const std::vector<HostResearchEntry>& seated) {
  std::vector<std::string> owned;
  const auto add = [&owned](std::string_view query) {
    if (std::find(owned.begin(), owned.end(), query) == owned.end()) owned.emplace_back(query);
  };
  for (const HostResearchEntry& entry : seated) {
    if (platform::text::is_blank(entry.text)) continue;
    if (entry.queries.empty()) {
      add("");
      continue;
    }
    // The queries "a", " a " and a blank one give just "a"; an entry with only blank queries adds
    // nothing.
    for (const std::string& query : entry.queries) {
      const std::string_view trimmed = trim(query);
      if (!trimmed.empty()) add(trimmed);
    }
  }
  return owned;
}

}  // namespace house_tools::research
