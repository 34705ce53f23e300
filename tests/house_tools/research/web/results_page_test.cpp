// The results-page client: what a results page turns into (the result
// blocks, the redirect-link unwrap, sponsored and own-host results, the
// limits), the text cleaner, the form body, and the searches against a
// results page served from 127.0.0.1 (the request it sends, a failing status,
// a redirect loop, a body that stalls, a challenge page, an oversized page,
// a batch with a failing lookup, a stop).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "house_tools/research/web/results_page.hpp"
#include "llm/service_endpoints.hpp"
#include "support/loopback_http_server.hpp"

namespace house_tools::research::web {
namespace {

using namespace std::chrono_literals;

// Href and title go into the markup unescaped, so a case can pass entities, tags or a broken
// escape exactly as a page would carry them. The default classes mark an organic result; other
// classes turn the same block into a sponsored one.
std::string result_block(std::string_view href, std::string_view title, std::string_view extra = "",
                         std::string_view classes = "result results_links web-result") {
  return "<div class=\"" + std::string(classes) + "\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"" +
         std::string(href) + "\">" + std::string(title) + "</a></h2>" + std::string(extra) + "</div>\n";
}

// The target has to come in percent-encoded. Its value ends at the escaped ampersand before rut,
// and the unwrap must cut there.
std::string redirect(std::string_view encoded_target) {
  return "//duckduckgo.com/l/?uddg=" + std::string(encoded_target) + "&amp;rut=abc";
}

TEST(ResultsPageParse, OneFullResult) {
  // The link in the form has the title class but stands before the first result block, so it must
  // not become a hit. Inside the block there are two snippets, and the first one wins.
  const std::string page =
      "<html><body><form><a class=\"result__a\" href=\"https://before.example/\">Not a result</a></form>" +
      result_block(redirect("https%3A%2F%2Fdocs.example.org%2Fa%20b%3Fx%3D1"), "<b>Docs</b> &amp; guides",
                   "<a class=\"result__url\" href=\"x\"> docs.example.org/a </a>"
                   "<a class=\"result__snippet\" href=\"x\">The <b>first</b> snippet</a>"
                   "<a class=\"result__snippet\" href=\"x\">second snippet</a>"
                   "<span>&nbsp;&nbsp; 2024-05-01</span>") +
      "</body></html>";
  const auto hits = parse_duckduckgo_html_results(page, 6);
  ASSERT_EQ(hits.size(), 1u);
  // The target's %20 and %3F come back as a space and a question mark, the title loses its bold
  // tags and has its entity decoded, and the date is found in a bare span behind two non-breaking
  // spaces.
  EXPECT_EQ(hits[0], (DuckDuckGoHit{"Docs & guides", "https://docs.example.org/a b?x=1", "The first snippet",
                                    "docs.example.org/a", "2024-05-01"}));
}

TEST(ResultsPageParse, WhichBlocksGiveWhichAddresses) {
  struct Case {
    std::string name;
    std::string page;
    std::vector<std::string> urls;
  };
  // Two traces through the decoder: 100%25%zz% turns %25 into a percent sign and leaves %zz and
  // the last percent alone, giving 100%%zz%; a+b%4 becomes a b%4, as one digit is no full escape.
  // The own-service case also drops the other.example link, since the service's address inside its
  // query string is enough for a skip. A skipped block does not end the parse: the block after it
  // is still read.
  const std::vector<Case> cases = {
      {"a sponsored block is skipped even with a title link",
       result_block("https://ad.example/", "Ad", "", "result result--ad web-result") +
           result_block("https://organic.example/", "Organic"),
       {"https://organic.example/"}},
      {"a protocol-relative link without a redirect gains https:",
       result_block("  //plain.example/path  ", "Plain"),
       {"https://plain.example/path"}},
      {"'+' in the target is a space, a cut escape stays as written",
       result_block(redirect("https%3A%2F%2Fq.example%2F%3Fq%3Da+b%4"), "Cut"),
       {"https://q.example/?q=a b%4"}},
      {"a lone percent and a bad escape stay",
       result_block(redirect("https%3A%2F%2Fp.example%2F100%25%zz%"), "Pct"),
       {"https://p.example/100%%zz%"}},
      {"an empty redirect target skips the block",
       result_block("//duckduckgo.com/l/?uddg=&amp;rut=1", "Empty") + result_block("https://next.example/", "Next"),
       {"https://next.example/"}},
      {"a link as written keeps its &amp; and its letter case",
       result_block("https://Case.Example/A?x=1&amp;y=2", "Case"),
       {"https://Case.Example/A?x=1&amp;y=2"}},
      {"links back to the service are skipped, whatever their case",
       result_block("https://DuckDuckGo.com/about", "Own") + result_block("https://html.duckduckgo.com/x", "Own") +
           result_block("https://lite.duckduckgo.com/lite", "Own") +
           result_block("https://other.example/?u=https://duckduckgo.com", "Mentions") +
           result_block("https://kept.example/", "Kept"),
       {"https://kept.example/"}},
      {"a block whose title cleans to nothing is skipped",
       result_block("https://blank.example/", " <b> </b> ") + result_block("https://titled.example/", "T"),
       {"https://titled.example/"}},
      {"a block without a title link is skipped",
       "<div class=\"web-result\"><a class=\"result__url\">x</a></div>" + result_block("https://b.example/", "B"),
       {"https://b.example/"}},
      {"two identical results stay two",
       result_block("https://same.example/", "Same") + result_block("https://same.example/", "Same"),
       {"https://same.example/", "https://same.example/"}},
      {"a page without result blocks has no hits", "<html><body><p>Please verify you are human</p></body></html>", {}},
  };
  // No page in the table holds more than six blocks, so the limit of 6 cuts nothing and a missing
  // address means a skipped block.
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    for (const auto& hit : parse_duckduckgo_html_results(c.page, 6)) urls.push_back(hit.url);
    EXPECT_EQ(urls, c.urls) << c.name;
  }
}

// Thirty blocks exceed the upper bound: asking for 0 gives 1 hit, 3 gives 3 and 100 gives 25. The
// split into blocks does not take this limit and returns all 30.
TEST(ResultsPageParse, TheResultLimitIsClampedTo1Through25) {
  std::string page;
  for (int i = 0; i < 30; ++i) page += result_block("https://r" + std::to_string(i) + ".example/", "R");
  EXPECT_EQ(parse_duckduckgo_html_results(page, 0).size(), 1u);
  EXPECT_EQ(parse_duckduckgo_html_results(page, 3).size(), 3u);
  EXPECT_EQ(parse_duckduckgo_html_results(page, 100).size(), 25u);
  EXPECT_EQ(web_result_blocks(page).size(), 30u);
  EXPECT_TRUE(web_result_blocks("<p>no blocks</p>").empty());
}

// The match limit holds per start position, and a hostile block offers one
// at every tag: the caps on blocks read and on their length keep such a
// page to milliseconds (uncapped, this page took over ten seconds).
TEST(ResultsPageParse, AHostilePageIsReadInBoundedTime) {
  // The filler repeats an unfinished link tag of 15 characters, which makes about 34,000 places
  // where a match could start. With no closing link tag on the page no title can be completed, so
  // the answer is no hits and the time taken is what counts.
  std::string page = "<div class=\"web-result\"><a class=\"result__a\" href=\"x\">";
  while (page.size() < 500 * 1024) page += "<a result__a x ";
  page += "></div>";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(parse_duckduckgo_html_results(page, 25).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // The padding alone fills the block's allowance, so the link starts past the part that is read.
  // The block is then treated like one without a title link.
  std::string late_link = "<div class=\"web-result\">" + std::string(MAX_BLOCK_BYTES, ' ') +
                          "<a class=\"result__a\" href=\"https://late.example/\">Late</a></div>";
  EXPECT_TRUE(parse_duckduckgo_html_results(late_link, 6).empty());

  std::string many_ads;
  // Sponsored blocks give no hits but still use up the examination cap. Exactly that many come
  // first, so the organic block behind them is not reached, although none of the 6 allowed results
  // has been used.
  for (std::size_t i = 0; i < MAX_BLOCKS_EXAMINED; ++i) {
    many_ads += result_block("https://ad.example/", "Ad", "", "result result--ad web-result");
  }
  EXPECT_TRUE(parse_duckduckgo_html_results(many_ads + result_block("https://after.example/", "After"), 6).empty());
}

TEST(ResultsPageParse, BlocksStartAtEachOpeningTag) {
  // Text before the first block is dropped, and a block runs to the next block's opening tag or
  // the end of the page, not to its own closing tag: the second one here has none. The marker is
  // matched in either letter case, and in an id as well as in a class.
  const std::string page = "head<DIV class=\"x WEB-RESULT\">one</div><div id=\"web-result\">two";
  const auto blocks = web_result_blocks(page);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "<DIV class=\"x WEB-RESULT\">one</div>");
  EXPECT_EQ(blocks[1], "<div id=\"web-result\">two");
}

TEST(ResultsPageCleanText, Table) {
  // Order matters. Tags go first, so an escaped bold tag survives as text; the ampersand entity is
  // decoded before the others, so a doubly escaped less-than sign ends as the sign itself, while a
  // doubly escaped ampersand loses one layer. Numeric references stay as written when they are
  // malformed, use a capital X, name a surrogate or exceed 0x10FFFF. White space, non-breaking and
  // wide spaces included, shrinks to one space between words and is trimmed at the ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>Fish &amp; chips&#x21;</p>", "Fish & chips!"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"&amp;#65;", "A"},
      {"&lt;b&gt;kept&lt;/b&gt;", "<b>kept</b>"},
      {"&quot;q&quot; &#39;s&#39; &apos;t&apos;", "\"q\" 's' 't'"},
      {"&#X41;", "&#X41;"},
      {"&#6a;", "&#6a;"},
      {"&#x110000;", "&#x110000;"},
      {"&#xD800;", "&#xD800;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&hellip;", "&hellip;"},
      {"&#233;t&#xE9;", "\u00e9t\u00e9"},
      {"  <b> </b>\t\n ", ""},
      {"a\u00a0\u2003 b\n\nc", "a b c"},
      {"<a\nhref=\"x\">multi\nline</a>", "multi line"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_text(in), out) << in;
  // An expected value written as a plain literal would stop at the NUL and mean an empty string;
  // the explicit length makes it one NUL byte.
  EXPECT_EQ(clean_text("&#0;"), std::string(1, '\0'));
}

// A space becomes a plus, so a real plus has to go out as %2B or it would be read back as a space.
// The tilde is escaped while asterisk, hyphen, dot and underscore pass, and text beyond ASCII is
// escaped per UTF-8 byte.
TEST(ResultsPageForm, Encoding) {
  EXPECT_EQ(form_urlencode("rust async"), "rust+async");
  EXPECT_EQ(form_urlencode("a*b-c.d_e~f"), "a*b-c.d_e%7Ef");
  EXPECT_EQ(form_urlencode("c++ & q=1/2"), "c%2B%2B+%26+q%3D1%2F2");
  EXPECT_EQ(form_urlencode("\u00e9"), "%C3%A9");
}

// A results page on 127.0.0.1 whose behaviour each test picks by the query.
class ResultsPageServer : public ::testing::Test {
 protected:
  // The server member is already constructed when this body runs, so its address can replace the
  // search base. The old endpoints are copied first for the destructor to put back.
  ResultsPageServer() {
    saved_ = llm::current_endpoints();
    llm::Endpoints endpoints = saved_;
    endpoints.search_page_base = server_.url("");
    llm::set_endpoints(endpoints);
  }
  // A destructor's body runs before the members are destroyed, so the endpoints stop pointing at
  // the server while it still exists.
  ~ResultsPageServer() override { llm::set_endpoints(saved_); }

  // Targets are tested before the body because a followed redirect arrives without the form, with
  // only its path to tell the case. A query that holds none of the words below gets the two-result
  // page.
  void serve(const support::RecordedRequest& request, support::ResponseWriter& out) {
    const std::string& body = request.body;
    if (request.target.starts_with("/loop")) {
      // Each hop names a new target (/loop1, /loop2 and so on), so the client cannot end the chain
      // by spotting a repeated address; it has to count.
      out.respond(302, "", {{"Location", "/loop" + std::to_string(++hops_)}});
    } else if (request.target.starts_with("/landing")) {
      out.respond(200, result_block("https://landed.example/", "Landed"), {{"Content-Type", "text/html"}});
    } else if (body.find("busy") != std::string::npos) {
      out.respond(503, "<html>try later</html>");
    } else if (body.find("loop") != std::string::npos) {
      out.respond(302, "", {{"Location", "/loop0"}});
    } else if (body.find("moved") != std::string::npos) {
      out.respond(303, "", {{"Location", "/landing"}});
    } else if (body.find("slow") != std::string::npos) {
      out.start_chunked(200, {{"Content-Type", "text/html"}});
      // A complete result is out before the pause, which lets a test show that a body cut short is
      // a failure and not a short list of hits.
      out.write(result_block("https://slow.example/", "Slow"));
      out.pause(3s);
      out.finish();
    } else if (body.find("challenge") != std::string::npos) {
      out.respond(200, "<html><body><form id=\"challenge-form\">Are you a robot?</form></body></html>");
    } else if (body.find("huge") != std::string::npos) {
      out.start_chunked(200, {{"Content-Type", "text/html"}});
      const std::string piece(64 * 1024, 'x');
      // The comparison includes equality, so the total passes the cap even when the cap is a
      // multiple of the piece size. Chunked sending announces no length, so the client has to
      // count what it receives.
      for (std::size_t sent = 0; sent <= RESULTS_PAGE_BODY_CAP && out.ok(); sent += piece.size()) out.write(piece);
      out.finish();
    } else if (body.find("hang") != std::string::npos) {
      out.hang();
    } else {
      out.respond(200, result_block("https://one.example/", "One") + result_block("https://two.example/", "Two"),
                  {{"Content-Type", "text/html; charset=utf-8"}});
    }
  }

  // Declared before the server, so it exists before the handler that counts in it and outlives
  // that handler. It is atomic because the handler runs while the test's own thread waits in the
  // search.
  std::atomic<int> hops_{0};
  support::LoopbackHttpServer server_{
      [this](const support::RecordedRequest& request, support::ResponseWriter& out) { serve(request, out); }};
  llm::Endpoints saved_;
};

TEST_F(ResultsPageServer, ASearchPostsTheFormAndReadsThePage) {
  // The query is cleaned like page text before it is sent: tags and extra spaces go and the entity
  // becomes a bare ampersand, which the form then carries as %26. The served page has two results;
  // the limit of 1 keeps the first.
  auto bag = search_duckduckgo_html("  <b>rust</b>  async&amp;io ", 1, std::nullopt);
  ASSERT_TRUE(bag) << bag.error();
  EXPECT_EQ(bag->query, "rust async&io");
  EXPECT_EQ(bag->engine, "duckduckgo_html");
  ASSERT_EQ(bag->results.size(), 1u);
  EXPECT_EQ(bag->results[0].url, "https://one.example/");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/html/");
  EXPECT_EQ(requests[0].body, "q=rust+async%26io");
  EXPECT_EQ(requests[0].headers.find("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].headers.find("Accept"), "text/html");
  EXPECT_EQ(requests[0].headers.find("Referer"), server_.url("/"));
  EXPECT_EQ(requests[0].headers.find("User-Agent"), SEARCH_USER_AGENT);
}

TEST_F(ResultsPageServer, FailuresGiveTheirTexts) {
  // This has to be the first search of the test, as the next line expects the server's request log
  // to be empty.
  EXPECT_EQ(search_duckduckgo_html(" <p> </p> ").error(), EMPTY_QUERY_TEXT);
  EXPECT_TRUE(server_.requests().empty()) << "nothing is sent for an empty query";

  EXPECT_EQ(search_duckduckgo_html("busy").error(), "DuckDuckGo HTML search failed (503 Service Unavailable).");

  const auto looped = search_duckduckgo_html("loop");
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().starts_with(REQUEST_FAILED_PREFIX)) << looped.error();
  // The first answer leads to /loop0 and each of /loop0 to /loop4 adds one hop, which makes five
  // redirects followed. The fifth hop's answer, pointing to /loop5, is the sixth.
  EXPECT_EQ(hops_.load(), 5) << "five redirects are followed, the sixth is refused";

  // The prefix tells how far the exchange got. Here the header and one result arrive and the 500
  // ms run out inside the 3 s pause, so the body failed; the hanging server below sends no header,
  // so the request failed.
  const auto slow = search_duckduckgo_html("slow", std::nullopt, 500);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with(BODY_FAILED_PREFIX)) << slow.error();

  const auto hung = search_duckduckgo_html("hang", std::nullopt, 300);
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().starts_with(REQUEST_FAILED_PREFIX)) << hung.error();

  const auto huge = search_duckduckgo_html("huge");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().starts_with(BODY_FAILED_PREFIX)) << huge.error();
}

TEST_F(ResultsPageServer, LinksToTheMovedResultsPageAreTheServiceToo) {
  const std::string own = server_.url("/x");
  // Appending a 9 to the base gives an address that starts with the same characters but has
  // another port, for example 4321 and 43219. A plain prefix check would drop it as the service's
  // own link.
  const std::string longer_port = server_.url("") + "9/y";
  std::vector<std::string> urls;
  for (const auto& hit : parse_duckduckgo_html_results(result_block(own, "Own") + result_block(longer_port, "Other"), 6)) {
    urls.push_back(hit.url);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{longer_port}));
}

// A challenge page comes with status 200 and no result blocks, so the caller sees a success with
// an empty list, not an error.
TEST_F(ResultsPageServer, AChallengePageIsABagWithoutHits) {
  auto bag = search_duckduckgo_html("challenge");
  ASSERT_TRUE(bag) << bag.error();
  EXPECT_TRUE(bag->results.empty());
}

TEST_F(ResultsPageServer, ARedirectIsFollowedWithoutReplayingTheForm) {
  auto bag = search_duckduckgo_html("moved");
  ASSERT_TRUE(bag) << bag.error();
  ASSERT_EQ(bag->results.size(), 1u);
  EXPECT_EQ(bag->results[0].url, "https://landed.example/");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The 303 turns the POST into a GET, and the query must not travel along to the new address.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_TRUE(requests[1].body.empty());
}

TEST_F(ResultsPageServer, ABatchAnswersInQueryOrderOrWithTheFirstFailureInQueryOrder) {
  // The blank query is dropped before searching, so four entries give three bags. The repeated one
  // is kept and gets a bag of its own, so positions in the answer match the non-blank queries.
  auto bags = search_duckduckgo_html_batch({"kettle", " ", "kettle", "<i>tea</i>"});
  ASSERT_TRUE(bags) << bags.error();
  ASSERT_EQ(bags->size(), 3u);
  EXPECT_EQ((*bags)[0].query, "kettle");
  EXPECT_EQ((*bags)[1].query, "kettle");
  EXPECT_EQ((*bags)[2].query, "tea");

  // The slow lookup fails later in time but comes first in query order.
  const auto failed = search_duckduckgo_html_batch({"fine", "slow", "busy"}, std::nullopt, 700);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(BODY_FAILED_PREFIX)) << failed.error();

  // Both entries clean to nothing, which is an error and not an empty list of bags.
  EXPECT_EQ(search_duckduckgo_html_batch({"", " <b></b> "}).error(), EMPTY_BATCH_TEXT);
}

TEST_F(ResultsPageServer, AStopEndsTheBatchAsCancelled) {
  platform::runtime::CancellationToken stop;
  // Declared after the token, so the thread is joined before the token it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // One query hangs and no time limit is passed, so the stop after 200 ms is what should end the
  // call. The other query's result is not handed back: the whole batch is an error.
  const auto bags = search_duckduckgo_html_batch({"hang", "fine"}, std::nullopt, std::nullopt, &stop);
  ASSERT_FALSE(bags);
  EXPECT_EQ(bags.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace house_tools::research::web
