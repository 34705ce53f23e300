// The agent's snippet tools on a real library file in a temporary folder:
// stash, search and load with the texts the model and the card get, the
// LIKE wildcards taken literally, the limits, and the tip and confirmation
// records of later wakes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "house_tools/user/snippet.hpp"
#include "house_tools/user/snippet_run.hpp"
#include "snippets/snippets.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using platform::Json;

// Each test gets a fresh fixture, so it starts with its own folder and with the call counter at
// zero. The tool under test and the direct library calls open the same folder, so what one stores
// the other can read back.
class SnippetTool : public ::testing::Test {
 protected:
  // The closure holds its own copy of the path, and the library is opened when the tool calls the
  // opener, not here.
  house_tools::user::SnippetStoreOpener opener() {
    return [folder = dir_.path()] { return snippets::open_in(folder); };
  }

  // Runs one call and gives its courier and event.
  std::pair<Json, Json> run(const std::string& name, Json arguments) {
    HouseExecuteOut out;
    // Braces evaluate their items from left to right, so the increment in the first item is done
    // before the third item reads the counter: the first call is call_1 with t1. Parentheses would
    // not promise that order.
    ExpandedToolCall call{"call_" + std::to_string(++calls_), name, "t" + std::to_string(calls_), std::move(arguments)};
    house_tools::user::execute_snippet(opener(), "thread-7", call, out);
    EXPECT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.tool_events.size(), 1u);
    // EXPECT lets the function go on after a failure, so this guard keeps the indexing below off
    // an empty vector; the caller then gets two null values.
    if (out.results.empty() || out.tool_events.empty()) return {};
    return {out.results[0], out.tool_events[0]};
  }

  // Stashes as the user would, straight into the library.
  std::string user_snippet(const std::string& content, const std::string& note = "", bool agent_visible = true) {
    // A handle of its own, gone on return. The creator is "user" here, where the tool itself
    // records "agent".
    auto db = snippets::open_in(dir_.path());
    snippets::StashSnippetInput input{.content = content, .note = note, .agent_visible = agent_visible};
    auto stored = snippets::stash(*db, input, "user");
    EXPECT_TRUE(stored) << stored.error();
    return stored ? stored->id : "";
  }

  support::TempDir dir_{"vv-snippet-tool"};
  int calls_ = 0;
};

TEST_F(SnippetTool, StashThenLoadKeepsTheTrimmedTextAsTheAgents) {
  // The dotted spelling of the name is accepted here and the underscored one further down.
  auto [stashed, event] = run("user.snippets.stash", Json{{"content", "  let x = 1;\n  "}, {"note", " setup "}});
  const std::string id = stashed.value("snippetId", "");
  ASSERT_FALSE(id.empty()) << stashed.dump();
  EXPECT_EQ(stashed["content"], "Stashed snippet `" + id + "`.");
  EXPECT_EQ(stashed["snippetKind"], "stash");
  EXPECT_FALSE(stashed.contains("hitCount"));
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["label"], "Snippets");
  // The whole record is compared, so an added field, such as the snippet's text, would fail the
  // test.
  EXPECT_EQ(event["observation"], (Json{{"kind", "user.snippets.stash"}, {"snippetId", id}, {"mode", "stash"}}));

  auto db = snippets::open_in(dir_.path());
  auto stored = snippets::get(*db, id, true);
  // Two layers: the outer one says the read worked, the inner one that a snippet was found. Both
  // must hold before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->content, "let x = 1;");
  EXPECT_EQ((*stored)->creator, "agent");
  EXPECT_EQ((*stored)->conversation_id, "thread-7");
  EXPECT_EQ((*stored)->source_role, "assistant");

  // The id wins over a query.
  auto [loaded, load_event] = run("user_snippets_search", Json{{"id", " " + id + " "}, {"query", "nothing"}});
  // The id was sent with spaces around it and "nothing" is in neither the text nor the note, so
  // this hit can only come from the trimmed id.
  EXPECT_EQ(loaded["content"], "Snippet `" + id + "`\nNote: setup\nlet x = 1;");
  EXPECT_EQ(loaded["hitCount"], 1);
  EXPECT_EQ(load_event["observation"]["mode"], "id");
  EXPECT_EQ(house_tools::user::mint_snippet_tip(loaded), "✓ Loaded snippet: " + id);
  EXPECT_EQ(house_tools::user::mint_snippet_tip(stashed), "✓ Stashed snippet: " + id);
}

TEST_F(SnippetTool, FailuresAreCouriersWithTheirTexts) {
  // A real but hidden snippet: by id it must give the same text as one that does not exist, so the
  // agent cannot tell the two apart.
  const std::string hidden = user_snippet("private", "", false);
  struct Case {
    std::string name;
    Json arguments;
    std::string error;
  };
  // The number 42 is refused, not turned into text, and 100001 characters is one past the limit.
  const std::vector<Case> cases = {
      {"user_snippets_stash", Json{{"content", " \n\t"}}, "user_snippets_stash requires content."},
      {"user_snippets_stash", Json{{"content", 42}}, "user_snippets_stash requires content."},
      {"user_snippets_stash", Json{{"content", std::string(100001, 'a')}},
       "snippet content exceeds 100000 characters"},
      {"user_snippets_search", Json{{"id", "missing"}}, "Snippet not found: missing"},
      {"user_snippets_search", Json{{"id", hidden}}, "Snippet not found: " + hidden},
  };
  for (const auto& c : cases) {
    auto [courier, event] = run(c.name, c.arguments);
    // The dump is cut to 80 bytes so that the oversized content does not flood a failure message.
    EXPECT_EQ(courier.value("error", ""), c.error) << c.arguments.dump().substr(0, 80);
    EXPECT_EQ(event["status"], "error");
    EXPECT_EQ(event["label"], "Snippet failed");
  }
  auto db = snippets::open_in(dir_.path());
  // Passing false brings in hidden snippets too: the one hit is the private snippet stashed at the
  // start.
  auto all = snippets::search(*db, "", 50, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u) << "a refused stash stores nothing";
}

// The wildcards of LIKE and its escape character are plain characters in a
// query; the query is bound, never spliced into the statement.
TEST_F(SnippetTool, SearchTakesWildcardsAndQuotesLiterally) {
  // The first six form pairs in which the second is a decoy. Taken as a pattern, "100%" would also
  // match "100 percent done", and "snake_case" would match "snakeXcase"; a swallowed backslash
  // would let "\temp" match "C:tempfile".
  user_snippet("100% done");
  user_snippet("100 percent done");
  user_snippet("snake_case name");
  user_snippet("snakeXcase name");
  user_snippet("C:\\temp\\file");
  user_snippet("C:tempfile");
  user_snippet("it's \"quoted\"", "note with o'brien");
  struct Case {
    std::string query;
    std::size_t hits;
  };
  // A lone "%" as a wildcard would hit all seven. "o'brien" stands only in a note, so notes are
  // searched as well, and "DONE" finds both "done" texts, so letter case is ignored.
  const std::vector<Case> cases = {
      {"100%", 1}, {"%", 1}, {"_", 1}, {"snake_case", 1}, {"\\", 1}, {"\\temp", 1}, {"o'brien", 1},
      {"\"quoted\"", 1}, {"'; DROP TABLE snippets; --", 0}, {"DONE", 2},
  };
  for (const auto& c : cases) {
    auto [courier, event] = run("user_snippets_search", Json{{"query", c.query}});
    EXPECT_EQ(courier.value("hitCount", -1), static_cast<std::int64_t>(c.hits)) << c.query;
    EXPECT_EQ(event["observation"]["hitCount"], c.hits) << c.query;
  }
  auto [everything, event] = run("user_snippets_search", Json::object());
  EXPECT_EQ(everything["hitCount"], 7) << "the table is still there and an empty query finds all";
}

TEST_F(SnippetTool, SearchTextsLimitsAndTips) {
  // The 800th character is the first "é", which takes two bytes. A cut at 800 bytes would leave
  // half of it.
  user_snippet(std::string(799, 'x') + "éé tail", "  ");
  user_snippet("alpha one", "first note");

  auto [one, one_event] = run("user_snippets_search", Json{{"query", "alpha"}});
  // The marker is four bytes long, so the id starts four past it and runs for 36 characters.
  const std::string id = one["content"].get<std::string>().substr(one["content"].get<std::string>().find("## `") + 4, 36);
  // The heading keeps the plural even for one hit; only the tip below uses the singular.
  EXPECT_EQ(one["content"], "Snippet search: \"alpha\" — 1 snippets\n\n## `" + id + "`\nNote: first note\nalpha one");
  EXPECT_EQ(house_tools::user::mint_snippet_tip(one), "✓ Searched snippets: \"alpha\" — 1 snippet");

  // A long hit is cut at 800 characters, without a mark; a blank note has no line.
  auto [long_hit, long_event] = run("user_snippets_search", Json{{"query", "xé"}});
  const std::string text = long_hit["content"];
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), std::string(799, 'x') + "é");
  EXPECT_EQ(text.find("Note:"), std::string::npos);

  auto [none, none_event] = run("user_snippets_search", Json{{"query", "zebra"}});
  EXPECT_EQ(none["content"], "No snippets matched \"zebra\".");
  EXPECT_EQ(none["hitCount"], 0);
  EXPECT_EQ(none_event["status"], "done");
  EXPECT_EQ(house_tools::user::mint_snippet_tip(none), "✓ Searched snippets: \"zebra\" — 0 snippets");

  // An empty query: every snippet, newest first, no query on the courier and no tip.
  auto [all, all_event] = run("user_snippets_search", Json{{"query", "  "}});
  // A search from the end that may only match at position 0 is a test for the prefix. The ids
  // after it are not known here.
  EXPECT_EQ(all["content"].get<std::string>().rfind("Snippet search: \"\" — 2 snippets\n\n## `", 0), 0u);
  EXPECT_FALSE(all.contains("query"));
  EXPECT_EQ(house_tools::user::mint_snippet_tip(all), std::nullopt);

  // 55 is more than the highest limit, so 50 hits below come from the cap and not from a lack of
  // snippets.
  for (int i = 0; i < 55; ++i) user_snippet("bulk " + std::to_string(i));
  struct Limit {
    Json limit;
    std::int64_t hits;
  };
  // Numbers are brought into 1 to 50, fractions are cut off (2.5 gives 2) and the text "5" counts
  // as a number. Unreadable or absent limits give 20.
  const std::vector<Limit> limits = {{0, 1}, {-4, 1}, {51, 50}, {"5", 5}, {2.5, 2}, {"many", 20}, {Json(), 20}};
  for (const auto& l : limits) {
    Json arguments{{"query", "bulk"}};
    // A null case stands for leaving the key out, not for sending null.
    if (!l.limit.is_null()) arguments["limit"] = l.limit;
    EXPECT_EQ(run("user_snippets_search", arguments).first["hitCount"], l.hits) << l.limit.dump();
  }
}

TEST(SnippetReceipts, TipAndConfirmationOfLongAndFailedCalls) {
  const std::string query(100, 'q');
  Json courier{{"snippetKind", "search"}, {"query", query}, {"hitCount", 3}};
  // 89 letters and the ellipsis make 90 characters.
  EXPECT_EQ(house_tools::user::mint_snippet_tip(courier), "✓ Searched snippets: \"" + std::string(89, 'q') + "…\" — 3 snippets");
  auto fired = house_tools::user::mint_snippet_confirmation_fire(courier, " housetools.user.search_snippets ");
  // The confirmation keeps all 100 letters that the tip cut, and the padded older-style name
  // becomes the tool's current one.
  EXPECT_EQ(fired, (house_tools::receipts::ToolFireReceipt{"user_snippets_search", R"({"query":")" + query + "\"}", false}));
  // With an empty name, the stash kind on the courier decides which tool is named, and a failed
  // stash confirms with no arguments.
  auto failed = house_tools::user::mint_snippet_confirmation_fire(Json{{"snippetKind", "stash"}, {"error", "x"}}, "");
  EXPECT_EQ(failed, (house_tools::receipts::ToolFireReceipt{"user_snippets_stash", "{}", false}));
}

}  // namespace
