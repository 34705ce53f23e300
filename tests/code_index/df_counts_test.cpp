#include "code_index/concern/df_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "code_index/concern/tables.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace {

// Each thread of a build counts the files it prepared; the parts are summed
// as they are written. Tokens in one part, in several, and enough of them to
// make a part's table grow, must all come out once, summed, in key order.
TEST(DfCountsIntegration, PartsAreSummedIntoOneRowPerTokenInKeyOrder) {
  using code_index::concern::DfCounts;
  using code_index::concern::NewFileRows;
  const auto file = [](std::vector<std::string> tokens) {
    NewFileRows rows;
    rows.tokens = std::move(tokens);
    return rows;
  };
  code_index::concern::DfBudget budget;
  std::vector<DfCounts> parts(3);
  parts[0].count_file(file({"alpha", "beta"}), budget);
  parts[0].count_file(file({"beta", "gamma"}), budget);
  parts[1].count_file(file({"alpha", "delta"}), budget);
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("name" + std::to_string(i));
  parts[1].count_file(file(many), budget);
  parts[1].count_file(file({"alpha"}), budget);
  EXPECT_FALSE(budget.spent());
  EXPECT_EQ(parts[0].count_of("beta"), 2);
  EXPECT_EQ(parts[1].count_of("alpha"), 2);
  EXPECT_EQ(parts[1].count_of("name1999"), 1);
  EXPECT_EQ(parts[2].count_of("alpha"), 0);

  auto connection = std::move(*platform::sqlite::Connection::open_in_memory());
  ASSERT_TRUE(code_index::concern::ensure_concern_tables(connection));
  {
    platform::sqlite::StatementCache db(connection);
    ASSERT_TRUE(DfCounts::write_sums(parts, db));
  }
  std::vector<std::pair<std::string, std::int64_t>> rows;
  auto statement = std::move(*connection.prepare("SELECT token, df FROM workspace_token_df ORDER BY rowid"));
  ASSERT_TRUE(statement.for_each_row([&](const platform::sqlite::Statement& row) {
    rows.emplace_back(*row.column_text(0), *row.column_int64(1));
  }));
  ASSERT_EQ(rows.size(), 2004u);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::int64_t>{"alpha", 3}));
  EXPECT_EQ(rows[1], (std::pair<std::string, std::int64_t>{"beta", 2}));
  EXPECT_EQ(rows[2], (std::pair<std::string, std::int64_t>{"delta", 1}));
  EXPECT_EQ(rows[3], (std::pair<std::string, std::int64_t>{"gamma", 1}));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_TRUE(std::all_of(rows.begin() + 4, rows.end(), [](const auto& row) { return row.second == 1; }));
}

// Past the budget, every part drops its counts, the one that met it and the
// others at their next file, and the parts are not to be used.
TEST(DfCounts, PartsDropTheirCountsOnceTheBudgetIsSpent) {
  using code_index::concern::DfCounts;
  code_index::concern::NewFileRows rows;
  rows.tokens = {"alpha", "beta"};
  code_index::concern::DfBudget budget(3);
  DfCounts first;
  DfCounts second;
  first.count_file(rows, budget);  // two of three
  first.count_file(rows, budget);  // tokens it holds cost nothing
  EXPECT_TRUE(first.complete());
  EXPECT_FALSE(budget.spent());
  second.count_file(rows, budget);  // the third, then one too many
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(second.complete());
  EXPECT_EQ(second.count_of("alpha"), 0);
  first.count_file(rows, budget);
  EXPECT_FALSE(first.complete());
  EXPECT_EQ(first.count_of("alpha"), 0);
}

}  // namespace
