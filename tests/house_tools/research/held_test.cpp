#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "house_tools/research/held_research.hpp"

namespace {

using house_tools::research::flush_pending_research;
using house_tools::research::HostResearchEntry;
using house_tools::research::research_owned_queries;
using Entries = std::vector<HostResearchEntry>;
using Texts = std::vector<std::string>;

TEST(HeldResearch, FlushSeatsTrimmedEntriesOnceAndEmptiesPending) {
  struct Case {
    const char* what;
    Entries seated;
    Entries pending;
    Entries seated_after;
  };
  const std::vector<Case> cases = {
      {"nothing pending", {{{"q"}, " kept as is "}}, {}, {{{"q"}, " kept as is "}}},
      {"same queries, text differs in blanks", {},
       {{{"q1", "q2"}, "  answer "}, {{"q1", "q2"}, "answer\n"}},
       {{{"q1", "q2"}, "answer"}}},
      {"queries in another order seat again", {{{"a", "b"}, "t"}}, {{{"b", "a"}, "t"}},
       {{{"a", "b"}, "t"}, {{"b", "a"}, "t"}}},
      {"queries compared untrimmed", {{{"a"}, "t"}}, {{{" a"}, "t"}}, {{{"a"}, "t"}, {{" a"}, "t"}}},
      {"blank text dropped", {}, {{{"q"}, "  \n"}}, {}},
      {"no queries repeats no queries only", {{{}, "t"}}, {{{}, " t "}, {{"q"}, "t"}}, {{{}, "t"}, {{"q"}, "t"}}},
  };
  for (const Case& c : cases) {
    Entries seated = c.seated;
    Entries pending = c.pending;
    flush_pending_research(seated, pending);
    EXPECT_EQ(seated, c.seated_after) << c.what;
    EXPECT_TRUE(pending.empty()) << c.what;
  }
}

TEST(HeldResearch, OwnedQueriesInOrderOfFirstAppearance) {
  const Entries seated = {
      {{" a ", "b", "  "}, "t1"},
      {{"a", "c"}, "t2"},
      {{"z"}, "   "},  // blank text owns nothing
      {{}, "t3"},
      {{}, "t4"},
  };
  EXPECT_EQ(research_owned_queries(seated), (Texts{"a", "b", "c", ""}));
  EXPECT_TRUE(research_owned_queries({}).empty());
}

}  // namespace
