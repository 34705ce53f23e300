#include "code_index/concern/df_counts.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "code_index/concern/tables.hpp"

namespace code_index::concern {

namespace {

constexpr const char* INSERT_DF_SQL = "INSERT INTO workspace_token_df (token, df) VALUES (?1, ?2)";

std::uint32_t hash_of(std::string_view token) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(token));
}

}  // namespace

void DfCounts::count_file(const NewFileRows& rows, DfBudget& budget) {
  if (dropped_) return;
  if (budget.spent()) {
    drop();
    return;
  }
  for (const std::string& token : rows.tokens) {
    add(token, budget);
    if (dropped_) return;
  }
}

void DfCounts::drop() {
  dropped_ = true;
  std::vector<Slot>().swap(slots_);
  std::string().swap(text_);
  used_ = 0;
}

std::size_t DfCounts::probe(std::string_view token, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.count == 0 || (slot.hash == hash && text_of(slot) == token)) return at;
  }
}

std::int64_t DfCounts::count_of(std::string_view token) const {
  if (slots_.empty()) return 0;
  return slots_[probe(token, hash_of(token))].count;
}

void DfCounts::add(std::string_view token, DfBudget& budget) {
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint32_t hash = hash_of(token);
  Slot& slot = slots_[probe(token, hash)];
  if (slot.count != 0) {
    ++slot.count;
    return;
  }
  if (token.size() > std::numeric_limits<std::uint32_t>::max() - text_.size() || !budget.take_one()) {
    drop();
    return;
  }
  slot = Slot{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(token.size()), 1};
  text_.append(token);
  ++used_;
}

void DfCounts::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.count == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].count != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::vector<const DfCounts::Slot*> DfCounts::in_order() const {
  std::vector<const Slot*> ordered;
  ordered.reserve(used_);
  for (const Slot& slot : slots_) {
    if (slot.count != 0) ordered.push_back(&slot);
  }
  std::sort(ordered.begin(), ordered.end(), [&](const Slot* a, const Slot* b) { return text_of(*a) < text_of(*b); });
  return ordered;
}

platform::Result<void> DfCounts::write_sums(const std::vector<DfCounts>& parts, platform::sqlite::StatementCache& db) {
  std::vector<std::vector<const Slot*>> ordered;
  std::vector<std::size_t> next;
  for (const DfCounts& part : parts) {
    if (!part.complete()) return platform::fail("the document frequencies were not all counted");
    ordered.push_back(part.in_order());
    next.push_back(0);
  }
  auto statement = db.get(INSERT_DF_SQL);
  if (!statement) return platform::fail(statement.error().message);
  for (;;) {
    // The least token at the head of any part, and its sum over all.
    std::optional<std::string_view> least;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (next[p] == ordered[p].size()) continue;
      const std::string_view head = parts[p].text_of(*ordered[p][next[p]]);
      if (!least || head < *least) least = head;
    }
    if (!least) return {};
    std::int64_t sum = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (next[p] == ordered[p].size()) continue;
      const Slot& head = *ordered[p][next[p]];
      if (parts[p].text_of(head) != *least) continue;
      sum += head.count;
      ++next[p];
    }
    if (auto bound = (*statement)->bind_all(*least, sum); !bound) return platform::fail(bound.error().message);
    if (auto ran = (*statement)->for_each_row([](const platform::sqlite::Statement&) {}); !ran) {
      return platform::fail(ran.error().message);
    }
  }
}

}  // namespace code_index::concern
