/*
 * Counts tokens in an open-addressed hash table whose slots point into one packed text, then
 * merges several such tables into sorted rows. Counting runs from count_file into add, which grows
 * the table, finds the slot and either raises its count or asks the shared budget for room.
 * write_sums comes after all counting has ended, since it holds pointers and views into the parts
 * until the last row is bound.
 */
#include "code_index/concern/df_counts.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>
#include <functional>
#include <limits>
#include <optional>

#include "code_index/concern/tables.hpp"

namespace code_index::concern {

namespace {

constexpr std::size_t DF_ROWS_PER_INSERT = 64;

// The texts are never destroyed, as the statements that hold them may
// outlive exit.
const char* multi_row_df_insert(std::size_t rows) {
  static const auto* const SQL = new std::vector<std::string>(
      multi_row_insert_texts("INSERT INTO workspace_token_df (token, df) VALUES ", "(?, ?)", DF_ROWS_PER_INSERT));
  return (*SQL)[rows].c_str();
}

platform::Result<void> insert_df_rows(platform::sqlite::StatementCache& db,
                                      const std::vector<std::pair<std::string_view, std::int64_t>>& rows) {
  if (rows.empty()) return {};
  auto statement = db.get(multi_row_df_insert(rows.size()));
  if (!statement) return platform::fail(statement.error().message);
  int parameter = 0;
  for (const auto& [token, df] : rows) {
    // Bound again before each run, and the texts outlive it: no copy.
    if (auto bound = (*statement)->bind_text_unowned(++parameter, token); !bound) {
      return platform::fail(bound.error().message);
    }
    if (auto bound = (*statement)->bind(++parameter, df); !bound) return platform::fail(bound.error().message);
  }
  return platform::sqlite::to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

// Cut to 32 bits to fit a slot; tokens whose hashes collide are told apart by their text in probe.
std::uint32_t hash_of(std::string_view token) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(token));
}

}  // namespace

void DfCounts::count_file(const NewFileRows& rows, DfBudget& budget) {
  if (dropped_) return;
  // A refusal met by another part reaches this one here, even if its own tokens are all known and
  // would never ask the budget.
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

// Linear probing, which needs a non-empty table with a free slot or the loop would not end. With
// 1024 slots, a hash of 1030 starts at 1030 & 1023 = 6 and walks on, wrapping at the end.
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
  // Grown before the probe, as growing moves the slots that the reference below points into. An
  // empty table grows at once (4 > 0); with 768 of 1024 slots used the next add does it, even for
  // a known token (3076 > 3072).
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint32_t hash = hash_of(token);
  Slot& slot = slots_[probe(token, hash)];
  if (slot.count != 0) {
    ++slot.count;
    return;
  }
  // Offsets are 32 bits wide, so the packed text may not outgrow them. A token that another part
  // holds too is charged again, as each part stores its own copy.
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
  // The tokens are distinct and their hashes kept, so moving them needs no text comparison and
  // leaves text_ as it is.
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

// Each round takes the least token at any head and advances every part that has it. With a: 2, c:
// 1 in one part and a: 3 in another, the rows are a: 5, then c: 1.
platform::Result<void> DfCounts::write_sums(const std::vector<DfCounts>& parts, platform::sqlite::StatementCache& db) {
  std::vector<std::vector<const Slot*>> ordered;
  std::vector<std::size_t> next;
  for (const DfCounts& part : parts) {
    if (!part.complete()) return platform::fail("the document frequencies were not all counted");
    ordered.push_back(part.in_order());
    next.push_back(0);
  }
  std::vector<std::pair<std::string_view, std::int64_t>> pending;
  pending.reserve(DF_ROWS_PER_INSERT);
  for (;;) {
    // The least token at the head of any part, and its sum over all.
    std::optional<std::string_view> least;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (next[p] == ordered[p].size()) continue;
      const std::string_view head = parts[p].text_of(*ordered[p][next[p]]);
      if (!least || head < *least) least = head;
    }
    if (!least) return insert_df_rows(db, pending);
    std::int64_t sum = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (next[p] == ordered[p].size()) continue;
      const Slot& head = *ordered[p][next[p]];
      if (parts[p].text_of(head) != *least) continue;
      sum += head.count;
      ++next[p];
    }
    pending.emplace_back(*least, sum);
    if (pending.size() == DF_ROWS_PER_INSERT) {
      VV_TRY(insert_df_rows(db, pending));
      pending.clear();
    }
  }
}

}  // namespace code_index::concern
