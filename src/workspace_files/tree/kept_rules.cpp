/*
 * Holds compiled ignore rules in one locked list: find drops idle entries and hands out a shared
 * match, keep replaces or evicts, and both give up quietly when the lock is not had.
 */
#include "workspace_files/tree/kept_rules.hpp"

#include <algorithm>

namespace workspace_files::tree {

std::optional<RulesDownTo> KeptRules::find(const std::string& key, const std::vector<ListingStamp::Mark>& marks) {
  auto kept = kept_.lock();
  if (!kept) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(**kept, [&](const Kept& entry) { return now - entry.used > KEPT_FOR; });
  auto found = std::find_if((*kept)->begin(), (*kept)->end(), [&](const Kept& entry) { return entry.key == key; });
  if (found == (*kept)->end() || found->marks != marks) return std::nullopt;
  found->used = now;
  // A null pointer here is still an answer, that a folder on the way is ignored; nullopt means
  // nothing usable is kept.
  return found->rules;
}

void KeptRules::keep(std::string key, std::vector<ListingStamp::Mark> marks, std::timespec read_at,
                     RulesDownTo rules) {
  // With the three-second margin, one rule file changed two seconds before read_at keeps the whole
  // set out.
  if (!marks_settled(marks, read_at)) return;
  auto kept = kept_.lock();
  if (!kept) return;
  std::erase_if(**kept, [&](const Kept& entry) { return entry.key == key; });
  if ((*kept)->size() >= RULES_KEPT) {
    (*kept)->erase(std::min_element((*kept)->begin(), (*kept)->end(),
                                    [](const Kept& a, const Kept& b) { return a.used < b.used; }));
  }
  (*kept)->push_back(Kept{std::move(key), std::move(marks), std::move(rules), std::chrono::steady_clock::now()});
}

KeptRules& kept_rules() {
  // Never destroyed: a page on the blocking pool may still run at exit.
  static auto* const KEPT = new KeptRules();
  return *KEPT;
}

}  // namespace workspace_files::tree
