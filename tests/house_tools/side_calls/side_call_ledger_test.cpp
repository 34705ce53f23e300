/*
 * Checks how the token usage of side calls is written to JSON, read back and added up. A ledger
 * keeps a list of traces next to one running usage; record adds to both, and absorb merges another
 * ledger into them.
 */
#include "house_tools/side_calls/side_call_ledger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace house_tools::side_calls {
namespace {

constexpr std::uint32_t LEDGER_U32_MAX = std::numeric_limits<std::uint32_t>::max();

TEST(SideCallLedger, UsageValueRoundTripsAndWritesNonFiniteCostAsNull) {
  const LlmUsage usage{.prompt_tokens = 7, .completion_tokens = 5, .total_tokens = 12, .cached_tokens = 2,
                       .cost = 0.25};
  EXPECT_EQ(LlmUsage::from_provider(Json{{"usage", llm_usage_value(usage)}}), usage);
  // JSON has no NaN or infinity, so such a cost is written as null while the counts stay numbers.
  for (double cost : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(platform::dump_compact(llm_usage_value(LlmUsage{.cost = cost})),
              R"({"cached_tokens":0,"completion_tokens":0,"cost":null,"prompt_tokens":0,"total_tokens":0})");
  }
}

TEST(SideCallLedger, SumsSaturateInsteadOfWrapping) {
  LlmUsage total{.prompt_tokens = LEDGER_U32_MAX - 1, .completion_tokens = 1, .total_tokens = LEDGER_U32_MAX, .cached_tokens = 0,
                 .cost = 1.5};
  // Each count saturates by itself: max - 1 plus 5 stops at max, while 1 + 2 is still 3. The costs
  // are exact in binary, so 1.75 can be compared with equality.
  add_usage(total, LlmUsage{.prompt_tokens = 5, .completion_tokens = 2, .total_tokens = 1, .cached_tokens = 4,
                            .cost = 0.25});
  EXPECT_EQ(total, (LlmUsage{.prompt_tokens = LEDGER_U32_MAX, .completion_tokens = 3, .total_tokens = LEDGER_U32_MAX,
                             .cached_tokens = 4, .cost = 1.75}));

  SideCallLedger ledger;
  ledger.record(Json{{"n", 1}}, LlmUsage{.prompt_tokens = LEDGER_U32_MAX});
  SideCallLedger other;
  other.record(Json{{"n", 2}}, LlmUsage{.prompt_tokens = 9, .cost = 0.5});
  other.record(Json{{"n", 3}}, LlmUsage{});
  ledger.absorb(other);
  // Absorbed traces go after the ledger's own and keep their order.
  EXPECT_EQ(ledger.traces, (std::vector<Json>{Json{{"n", 1}}, Json{{"n", 2}}, Json{{"n", 3}}}));
  EXPECT_EQ(ledger.usage.prompt_tokens, LEDGER_U32_MAX);
  EXPECT_EQ(ledger.usage.cost, 0.5);
}

}  // namespace
}  // namespace house_tools::side_calls
