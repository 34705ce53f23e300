// Web research without the browser: the lookups a call asks, the domain
// filters, the choice of pages, the two brief layouts, the summary's request
// and reply against the fake model, and the calls that end before any
// search.

#include <gtest/gtest.h>

#include <chrono>

#include "house_tools/research/web/summary.hpp"
#include "house_tools/research/web/web_research.hpp"
#include "llm/service_endpoints.hpp"
#include "house_tools/research/research_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"

namespace house_tools::research::web {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;

// Titles are derived from the address, so a hit can be told apart by its url alone; the remaining
// fields stay empty.
DuckDuckGoBag bag(std::string query, std::vector<std::string> urls) {
  DuckDuckGoBag out;
  out.query = std::move(query);
  for (auto& url : urls) out.results.push_back(DuckDuckGoHit{"T " + url, url, "", "", ""});
  return out;
}

// A failed page keeps the text it was given. That lets the tests below prove that the text of a
// page that is not ok stays out of the brief and of the summary request.
browser::DeepenPageResult page(std::string url, std::string title, std::string text, bool ok = true) {
  browser::DeepenPageResult p;
  p.url = std::move(url);
  p.title = std::move(title);
  p.text = std::move(text);
  p.ok = ok;
  if (!ok) p.error = "boom";
  return p;
}

TEST(WebResearchLookups, ReadFromTheArguments) {
  struct Case {
    Json arguments;
    std::vector<std::string> queries;
  };
  // The single query comes first, then the list. Entries are trimmed, blanks and non-strings are
  // skipped, and a repeat in another letter case is dropped in favour of the first spelling. The
  // cap of four counts what is kept: a, A, b, c, d, e still reaches d, because A takes no place. A
  // bare string in place of the list is ignored, not taken as one lookup.
  const std::vector<Case> cases = {
      {{{"query", "  Alpha beta "}, {"queries", {"alpha BETA", "gamma"}}}, {"Alpha beta", "gamma"}},
      {{{"queries", {"a", "b", "c", "d", "e"}}}, {"a", "b", "c", "d"}},
      {{{"queries", {"a", "A", "b", "c", "d", "e"}}}, {"a", "b", "c", "d"}},
      {{{"queries", "one string"}}, {}},
      {{{"queries", Json::array({1, " ", "x"})}}, {"x"}},
      {{{"query", 5}, {"queries", {"y"}}}, {"y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_queries(c.arguments), c.queries) << c.arguments.dump();
}

TEST(WebResearchDomains, AllowedAndExcluded) {
  struct Case {
    std::string url;
    std::vector<std::string> allowed;
    std::vector<std::string> excluded;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a", {"example.com"}, {}, true},
      {"https://docs.example.com/a", {"example.com"}, {}, true},
      {"https://www.www.example.com/a", {"www.example.com"}, {}, true},
      {"https://badexample.com/", {"example.com"}, {}, false},
      {"https://example.com.evil.test/", {"example.com"}, {}, false},
      {"https://docs.example.com/", {"example.com"}, {"docs.example.com"}, false},
      {"https://api.example.com/", {"example.com"}, {"docs.example.com"}, true},
      {"https://example.com/", {"www."}, {}, false},
      {"https://example.com/", {}, {"  "}, true},
      {"https://example.com:8443/", {"example.com"}, {}, false},
      {"https://example.com/", {".example.com"}, {}, false},
      {"Example.COM/path", {"example.com"}, {}, true},
      {"https://user@example.com/", {"example.com"}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain_allowed(c.url, c.allowed, c.excluded), c.kept) << c.url;
  }
  DuckDuckGoBag filtered = filter_bag(bag("q", {"https://a.test/", "https://b.test/"}), {"b.test"}, {});
  ASSERT_EQ(filtered.results.size(), 1u);
  EXPECT_EQ(filtered.results[0].url, "https://b.test/");
}

TEST(WebResearchChoice, RankByRankAcrossLookups) {
  // The lookup is put in front of the address, so the expected lists also show which lookup an
  // address is credited to.
  const auto urls = [](const std::vector<DuckDuckGoBag>& bags) {
    std::vector<std::string> out;
    for (const DeepenHit& hit : top_deepen_hits(bags)) out.push_back(hit.query + ":" + hit.url);
    return out;
  };
  // All first ranks are taken before any second rank, up to four pages in total; here two lookups
  // with six hits each get two pages each.
  EXPECT_EQ(urls({bag("a", {"a1", "a2", "a3", "a4", "a5", "a6"}), bag("b", {"b1", "b2", "b3", "b4", "b5", "b6"})}),
            (std::vector<std::string>{"a:a1", "b:b1", "a:a2", "b:b2"}));
  // Both lookups lead with x. The first one is credited with it and the repeat takes no place, so
  // the choice goes on through a2 and b2 to a3 and still reaches four.
  EXPECT_EQ(urls({bag("a", {"x", "a2", "a3"}), bag("b", {"x", "b2"})}),
            (std::vector<std::string>{"a:x", "a:a2", "b:b2", "a:a3"}));
  EXPECT_EQ(urls({bag("a", {"a1", " ", "a3"})}), (std::vector<std::string>{"a:a1", "a:a3"}));
  EXPECT_EQ(urls({bag("a", {"a1"}), bag("b", {"b1"}), bag("c", {"c1"}), bag("d", {"d1"})}),
            (std::vector<std::string>{"a:a1", "b:b1", "c:c1", "d:d1"}));
  EXPECT_TRUE(urls({bag("a", {})}).empty());
}

TEST(WebResearchBrief, FromTheSummary) {
  struct Case {
    std::string name;
    std::vector<std::string> lookups;
    std::string brief;
    std::vector<SummarySource> sources;
    std::string text;
  };
  std::vector<SummarySource> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({"S" + std::to_string(i), "https://s" + std::to_string(i) + ".test"});
  // The blank source goes in second place. Were it to use up a number or one of the eight places,
  // S7 and not S8 would stand at number 8 in the check below.
  twelve.insert(twelve.begin() + 1, SummarySource{"Blank", "  "});
  // The heading depends on the number of lookups: none gives public web, one gives its text
  // unchanged, more give a count. Whether a source is already cited is decided by its address,
  // ignoring letter case, and those left are numbered from 1 again. A source with a blank title is
  // shown under its trimmed address.
  const std::vector<Case> cases = {
      {"nothing at all", {}, "", {}, "# Web Research: public web\n\nNo brief returned."},
      {"one lookup keeps its spaces, a blank brief", {" q "}, " \n ", {}, "# Web Research:  q \n\nNo brief returned."},
      {"cited sources are not listed again",
       {"a", "b"},
       "See HTTPS://Cited.test/x.",
       {{"Cited", "https://cited.test/x"}, {"  ", " https://new.test "}, {"Title in brief", "https://other.test"}},
       "# Web Research: 2 lookups\n\nSee HTTPS://Cited.test/x.\n\n## Sources\n1. [https://new.test](https://new.test)\n"
       "2. [Title in brief](https://other.test)"},
      {"every source cited ends with the brief", {"a"}, "https://a.test", {{"A", "https://a.test"}},
       "# Web Research: a\n\nhttps://a.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_brief(c.lookups, c.brief, c.sources), c.text) << c.name;

  const std::string listed = format_brief({"q"}, "B", twelve);
  EXPECT_NE(listed.find("8. [S8](https://s8.test)"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("9. "), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Blank"), std::string::npos) << listed;
}

TEST(WebResearchBrief, TheFallback) {
  const std::vector<DuckDuckGoBag> bags = {
      DuckDuckGoBag{"q1", "duckduckgo_html", {{"T1", "https://1.test", "snip  ", "", ""}, {"", "https://2.test", " ", "", ""}}},
      DuckDuckGoBag{"q2", "duckduckgo_html", {}}};
  // One page is ok but blank and the other failed, so neither counts as page text and the search
  // results are listed instead. An empty title falls back to the address, a blank snippet gets no
  // line, and a lookup without results keeps its heading.
  EXPECT_EQ(format_deepened_brief({"q1", "q2"}, {page("https://p.test", "P", "  ", true), page("https://f.test", "", "", false)},
                                  bags),
            "# Web Research: 2 lookups\n\nNo page text returned from browser deepen.\n\n## SERP: q1\n"
            "- [T1](https://1.test)\n  snip  \n- [https://2.test](https://2.test)\n\n## SERP: q2");
  // One readable page is enough to leave the search results out. The failed page before it takes
  // no number, so the second page is headed 1, and the trailing line breaks of its text are cut.
  EXPECT_EQ(format_deepened_brief({"q1"}, {page("https://f.test", "F", "x", false), page("https://p.test", "", "Body\n\n")},
                                  bags),
            "# Web Research: q1\n\n## 1. https://p.test\nURL: https://p.test\n\nBody");
  EXPECT_EQ(format_deepened_brief({}, {}, {}), "# Web Research: public web\n\nNo page text returned from browser deepen.");
}

TEST(WebResearchSummary, TheUserMessage) {
  // The failed page is still reported, with its error and a one-based index, but its text is sent
  // as null even though the page holds some. A page without a query gets null there too.
  const std::string message = summary_user_message(
      {}, {DuckDuckGoBag{"q", "duckduckgo_html", {}}}, {page("https://f.test", "F", "hidden", false)});
  EXPECT_EQ(message,
            "Lookups:\n\nOpened page text (JSON):\n{\n  \"pages\": [\n    {\n      \"error\": \"boom\",\n"
            "      \"index\": 1,\n      \"ok\": false,\n      \"query\": null,\n      \"text\": null,\n"
            "      \"title\": \"F\",\n      \"url\": \"https://f.test\"\n    }\n  ]\n}\n\n"
            "Original SERP cards (JSON, fallback only):\n{\n  \"lookups\": [\n    {\n      \"query\": \"q\",\n"
            "      \"results\": []\n    }\n  ]\n}");
  // Lookups are numbered from 1; without pages the key stays, with an empty array, so the message
  // keeps its shape.
  EXPECT_NE(summary_user_message({"a", "b"}, {}, {}).find("Lookups:\n1. a\n2. b\n\n"), std::string::npos);
  EXPECT_NE(summary_user_message({}, {}, {}).find("{\n  \"pages\": []\n}"), std::string::npos);
}

class WebSummaryCall : public ::testing::Test {
 protected:
  // The endpoints are changed for the whole process and put back by the destructor. The short
  // retry pause keeps the test that runs through its retries quick.
  WebSummaryCall() {
    saved_ = llm::current_endpoints();
    llm::set_endpoints(support::model_server_endpoints(server));
    settings.model = "test/model";
    settings.endpoint = server.endpoint();
    settings.tuning.retry_pause = 20ms;
    tools.mint_trace = &fixture::test_trace;
  }
  ~WebSummaryCall() override { llm::set_endpoints(saved_); }

  // The bag list is empty and the one page is readable, so the tests differ only in settings,
  // token and the server's reply. The ledger belongs to the fixture and adds up over several calls
  // in one test.
  platform::Result<std::string> ask(const platform::runtime::CancellationToken& cancel = {}) {
    return summarize({"q"}, {}, {page("https://p.test", "P", "text")}, tools, settings, cancel, ledger);
  }

  FakeModelServer server;
  ResearchLlm settings;
  ResearchTools tools;
  side_calls::SideCallLedger ledger;
  llm::Endpoints saved_;
};

TEST_F(WebSummaryCall, AnAnswerIsLaidOutAndTraced) {
  // The reply is tied to a request that forces the summary tool, so a call made without forcing it
  // would not get this answer. The extra field x in the source must not disturb the reading or
  // show in the brief.
  server.on(FakeModelServer::forced_tool(std::string(SUMMARY_SCHEMA_NAME)),
            FakeModelServer::Reply::whole(
                200, fixture::forced_reply(SUMMARY_SCHEMA_NAME,
                                           {{"brief", "Use tokio."}, {"sources", {{{"title", "Tokio"}, {"url", "https://tokio.rs"}, {"x", 1}}}}})
                         .dump()));
  auto brief = ask();
  ASSERT_TRUE(brief) << brief.error();
  EXPECT_EQ(*brief, "# Web Research: q\n\nUse tokio.\n\n## Sources\n1. [Tokio](https://tokio.rs)");
  ASSERT_EQ(ledger.traces.size(), 1u);
  EXPECT_EQ(ledger.traces[0]["sideCallTitle"], "WEB RESEARCH SUMMARY");
  EXPECT_EQ(ledger.usage.total_tokens, 15u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "web_research_summary");
  // The schema sent must be the very one the program exposes, so a change to it needs no second
  // copy here.
  EXPECT_EQ(body["tools"][0]["function"]["parameters"], summary_schema());
  EXPECT_EQ(body["messages"][0]["content"], summary_system_prompt());
}

TEST_F(WebSummaryCall, NoModelOrAStopEndsWithoutABrief) {
  // A model name of only spaces counts as none, and the call ends before it sends or records
  // anything.
  settings.model = "  ";
  EXPECT_EQ(ask().error(), "no model");
  EXPECT_TRUE(ledger.traces.empty());
  EXPECT_TRUE(server.requests().empty());

  settings.model = "test/model";
  platform::runtime::CancellationToken stopped;
  stopped.cancel();
  EXPECT_EQ(ask(stopped).error(), "stopped");
  // Unlike the missing model, a stop does leave a trace. The count of 1 also confirms that the
  // first call added none.
  ASSERT_EQ(ledger.traces.size(), 1u);
  EXPECT_EQ(ledger.traces[0]["error"], "stopped");
}

TEST_F(WebSummaryCall, AnUnreadableReplyFails) {
  server.on(FakeModelServer::any(), fixture::prose_reply());
  EXPECT_FALSE(ask());
  // A prose answer in place of the forced tool call is tried again: three requests in all, and
  // then the call fails.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(WebResearchCall, EndsBeforeAnySearch) {
  ResearchTools tools;
  ResearchLlm settings;
  platform::runtime::CancellationToken turn;
  std::vector<std::string> registered;
  // Records which calls get as far as registering for a stop. The returned handle is a dummy that
  // is merely not null.
  const ToolCancelRegistrar registrar = [&](std::string_view, std::string_view call_id,
                                            platform::runtime::CancellationToken) -> std::shared_ptr<void> {
    registered.emplace_back(call_id);
    return std::make_shared<int>(0);
  };
  dispatch::HouseExecuteOut out;
  // A bare string yields no lookups, so the call fails before it registers. The result then
  // carries an empty queries array and no query key at all.
  execute_research_web(tools, settings, turn,
                       wire::ExpandedToolCall{.id = "w1", .name = "research_web", .transport_tool_call_id = "t",
                                              .arguments = {{"queries", "one string"}}},
                       out, registrar);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], "research.web requires queries.");
  EXPECT_EQ(out.results[0]["queries"], Json::array());
  EXPECT_EQ(out.results[0]["wireKind"], "research");
  EXPECT_FALSE(out.results[0].contains("query"));
  EXPECT_EQ(out.tool_events[0]["label"], "Web Search failed");
  EXPECT_TRUE(registered.empty());

  // Cancelled only now, since the first call had to fail for its missing queries and not for a
  // stop.
  turn.cancel();
  dispatch::HouseExecuteOut stopped;
  execute_research_web(tools, settings, turn,
                       wire::ExpandedToolCall{.id = "w2", .name = "research_web", .transport_tool_call_id = "t",
                                              .arguments = {{"queries", {"q"}}}},
                       stopped, registrar);
  ASSERT_EQ(stopped.results.size(), 1u);
  EXPECT_EQ(stopped.results[0]["error"], "Stopped by user.");
  EXPECT_EQ(stopped.results[0]["stopped"], true);
  EXPECT_EQ(stopped.tool_events[0]["status"], "stopped");
  EXPECT_EQ(stopped.results[0]["query"], "q");
  EXPECT_EQ(stopped.tool_events[0]["label"], "Web Search stopped");
  // The stopped call did register, unlike the first: its lookups were valid, and registration
  // comes before the stop ends it.
  EXPECT_EQ(registered, (std::vector<std::string>{"w2"}));
}

}  // namespace
}  // namespace house_tools::research::web
