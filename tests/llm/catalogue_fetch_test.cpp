/*
 * Runs the catalogue fetch against HTTP servers on loopback and checks both the rows returned and
 * the requests received. The basic tests cover URL choice, key handling, error texts and time
 * limits. The overlay tests pass the local server's own host as the Concentrate host, so that the
 * fetch goes on to request one price list per author from the same server. Replies must be
 * registered before the fetch starts, and recorded requests are read after it returns. Waits are
 * divided by a tuning value, so that timeouts run out quickly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/loopback_http_server.hpp"
#include "llm/catalogue/catalogue_fetch.hpp"
#include "llm/catalogue/model_catalogue.hpp"

namespace llm::catalogue {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the row type's
// namespace. Failed row comparisons then print as JSON.
void PrintTo(const OpenAiCompatibleModel& row, std::ostream* out) { *out << platform::dump_compact(row.to_json()); }

namespace {

using platform::Json;
using support::FakeModelServer;

// Production waits divided by this; 60 s becomes 300 ms.
constexpr unsigned DIVISOR = 200;

// Matches the whole request target exactly, so an extra slash or different percent-encoding is no
// match. The path is moved into the closure, which outlives this call.
FakeModelServer::Matcher target(std::string path) {
  return [path = std::move(path)](const FakeModelServer::Request& request) { return request.raw.target == path; };
}

// The default host uses the reserved `.invalid` name, which no local server has, so the author
// overlay stays off unless a test passes a host.
CatalogueTuning quick(std::string concentrate_host = "concentrate.invalid") {
  return CatalogueTuning{DIVISOR, std::move(concentrate_host)};
}

// Keeps the row order, so comparing the result also checks sorting.
std::vector<std::string> ids(const std::vector<OpenAiCompatibleModel>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.value);
  return out;
}

TEST(CatalogueIntegration, ModelsUrlHeadersAndRows) {
  FakeModelServer server;
  server.on(target("/api/models"),
            FakeModelServer::Reply::whole(200, R"({"data":[{"id":"b/m","context_length":"8192",
              "pricing":{"prompt":"0.000001","completion":"0.000002"}},{"id":"a/m","display_name":"A"}]})"));
  const std::string base = server.base_url();

  // An explicit models URL is used as given, less its trailing slashes,
  // whatever the chat endpoint says.
  auto rows = list_openai_compatible_models("https://elsewhere.invalid/v1", "  sk-test  ",
                                            "  " + base + "/api/models//  ", quick());
  ASSERT_TRUE(rows) << rows.error();
  // The server lists `b/m` first; the rows come back sorted by id.
  ASSERT_EQ(ids(*rows), (std::vector<std::string>{"a/m", "b/m"}));
  EXPECT_EQ((*rows)[0].label, "A");
  // The context length was sent as the string "8192" and arrives as a number.
  EXPECT_EQ((*rows)[1].context_length, 8192);
  EXPECT_EQ((*rows)[1].prices, (TokenPrices{0.000001, 0.000002}));

  // A lone "/" counts as no models URL; a blank key sends no Authorization.
  rows = list_openai_compatible_models(base + "/api/chat/completions/", "   ", "/", quick());
  ASSERT_TRUE(rows) << rows.error();

  // Both calls block until done, so index 0 is the keyed request and index 1 the one with a blank
  // key.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.raw.method, "GET");
    EXPECT_EQ(request.raw.target, "/api/models");
    EXPECT_EQ(request.header("Accept"), "application/json");
  }
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
}

TEST(CatalogueIntegration, NoModelsUrlMeansNoRequest) {
  FakeModelServer server;
  auto rows = list_openai_compatible_models("  ", "sk", " // ", quick());
  // Having no usable URL is a success with no rows, not an error.
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(server.requests().empty());
}

// Each reply must turn into one exact error text. A refusal shows the provider's own message where
// the JSON has one and the status line otherwise, while a success status without JSON, including
// an empty 204, gets the catalogue text.
TEST(CatalogueIntegration, RefusedAndUnreadableReplies) {
  struct Case {
    FakeModelServer::Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {FakeModelServer::Reply::whole(401, R"({"error":{"message":"  bad key  "}})"), "bad key"},
      {FakeModelServer::Reply::whole(403, R"({"error":"no access"})"), "no access"},
      // The provider's message is shown, so a key it echoes is masked.
      {FakeModelServer::Reply::whole(401, R"({"error":{"message":"key sk-catalogue-key is wrong"}})"),
       "key [redacted] is wrong"},
      {FakeModelServer::Reply::whole(502, "<html>upstream down</html>", "text/html"),
       "Provider rejected the connection test (502 Bad Gateway)."},
      {FakeModelServer::Reply::whole(204, ""), "Provider returned a non-JSON model catalog."},
      {FakeModelServer::Reply::whole(200, "<html>login</html>", "text/html"),
       "Provider returned a non-JSON model catalog."},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps replies and requests from carrying over to the next.
    FakeModelServer server;
    server.push(c.reply);
    auto rows = list_openai_compatible_models(server.endpoint(), "sk-catalogue-key", "", quick());
    ASSERT_FALSE(rows) << c.error;
    EXPECT_EQ(rows.error(), c.error);
  }
}

TEST(CatalogueIntegration, BodyStalledAfterTheHeadIsNoBody) {
  FakeModelServer server;
  FakeModelServer::Reply stalled;
  // The body stops inside an unfinished JSON array and the connection stays open, so only the
  // client's own time limit can end the read.
  stalled.then_bytes(R"({"data":[)").then_hang();
  server.push(stalled);
  const auto started = std::chrono::steady_clock::now();
  auto rows = list_openai_compatible_models(server.endpoint(), "", "", quick());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "Provider returned a non-JSON model catalog.");
  // Far above the shortened wait, where 60 s / 200 is 300 ms, yet low enough to fail if the
  // divisor were not applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Error texts name the production limit, not the shortened wait: 60 s is reported after about 300
// ms, and 20 s after about 100 ms.
TEST(CatalogueIntegration, NoHeadWithinTheStartLimitOfTheChatEndpoint) {
  support::LoopbackHttpServer silent([](const support::RecordedRequest&, support::ResponseWriter& writer) {
    writer.hang();
  });
  // The limit follows the chat endpoint: loopback waits 60 s, a remote one 20 s.
  auto rows = list_openai_compatible_models(silent.url("/v1"), "", "", quick());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "OpenAI-compatible endpoint did not respond within 60s.");
  // The request itself goes to loopback here, but the remote chat endpoint still selects the 20 s
  // limit.
  rows = list_openai_compatible_models("https://remote.invalid/v1", "", silent.url("/v1/models"), quick());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "OpenAI-compatible endpoint did not respond within 20s.");
}

TEST(CatalogueIntegration, TransportFailureAndPlainHttpKey) {
  std::string closed_url;
  {
    // The server lives only in this block. Once it is gone, nothing listens on the copied address
    // and the connection fails.
    FakeModelServer gone;
    closed_url = gone.endpoint();
  }
  auto rows = list_openai_compatible_models(closed_url, "", "", quick());
  ASSERT_FALSE(rows);
  // Only the prefix is compared, which leaves the transport's own wording free to vary.
  EXPECT_TRUE(rows.error().starts_with("virelo.provider_connect:")) << rows.error();

  // The key would travel in the clear to a host that is not this machine.
  rows = list_openai_compatible_models("http://models.example.invalid/v1", "sk-secret", "", quick());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), PLAIN_HTTP_KEY_ERROR);
}

// Calls the fetch directly, below the URL handling of the listing function, to show that the key
// check also applies at this level.
TEST(CatalogueIntegration, NoFetchSendsTheKeyWhereTheLoopbackTestRefusesIt) {
  FakeModelServer server;
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, R"({"data":[{"id":"m"}]})"));
  // Cuts the scheme off: the 3 skips `://`, leaving host and port.
  const std::string host = server.base_url().substr(server.base_url().find("://") + 3);
  // libcurl would deliver this one to the server here, user part and all.
  const FetchLimits limits = fetch_limits(std::chrono::seconds(60), DIVISOR);
  const auto refused = fetch_catalogue_json("http://user@" + host + "/v1/models", "sk-secret", limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, PLAIN_HTTP_KEY_ERROR);
  // The error alone would not prove that the key stayed here; the empty request log does.
  EXPECT_TRUE(server.requests().empty());

  // Same server and key without the user part: the fetch goes through, so the refusal above came
  // from the form of the URL.
  const auto fetched = fetch_catalogue_json(server.base_url() + "/v1/models", "sk-secret", limits);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
}

// Supplies a server whose host the tests pass as the Concentrate host, which switches the author
// overlay on.
class ConcentrateOverlayIntegration : public ::testing::Test {
 protected:
  std::string host() const {
    const std::string base = server.base_url();
    return base.substr(base.find("://") + 3);
  }
  std::vector<std::string> author_targets() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      if (request.raw.target.find("/authors/") != std::string::npos) out.push_back(request.raw.target);
    }
    // Author lists are fetched in parallel and arrive in any order, so they are sorted before
    // comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
  FakeModelServer server;
};

// Each model row exercises one matching rule. An entry is matched by slug first and then by alias,
// where the first entry listing the alias wins: `alpha/aliased` gets 0.5 and 0.7, not 9 and 9.
TEST_F(ConcentrateOverlayIntegration, FillsPricesContextAndNamesFromAuthorLists) {
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, R"({"data":[
      {"id":"beta/one","owned_by":"beta"},
      {"id":"alpha/slugged","owned_by":" alpha ","context_length":1000},
      {"id":"alpha/aliased","owned_by":"alpha"},
      {"id":"alpha/unknown","owned_by":"alpha"},
      {"id":"Beta/One","owned_by":"beta"}]})"));
  // A 404 whose body is JSON still counts.
  server.on(target("/v1/models/authors/alpha"), FakeModelServer::Reply::whole(404, R"({"data":[
      {"slug":"alpha/slugged","name":" Slugged ","context_window":64000,
       "pricing":{"tokens":{"input":{"price":{"USD":1},"units":1000000},"output":{"price":{"USD":2},"units":1000000}}}},
      {"slug":"other","aliases":["alpha/slugged","alpha/aliased"],"name":"First alias",
       "providers":[{"context_window":8000},{"context_window":32000}],
       "pricing":{"prompt":"0.5","completion":"0.7"}},
      {"slug":"third","aliases":["alpha/aliased"],"name":"Second alias","pricing":{"prompt":9,"completion":9}}]})"));
  // This list is a bare array, while alpha's is wrapped in `data`; both shapes have to be read.
  server.on(target("/v1/models/authors/beta"),
            FakeModelServer::Reply::whole(200, R"([{"slug":"beta/one","name":"  ","pricing":{"prompt":1,"completion":2}}])"));

  auto rows = list_openai_compatible_models("", "sk", server.endpoint() + "/models/", quick(host()));
  ASSERT_TRUE(rows) << rows.error();
  // Four rows belong to two distinct authors after trimming, as " alpha " equals "alpha", so each
  // author is asked once.
  EXPECT_EQ(author_targets(), (std::vector<std::string>{"/v1/models/authors/alpha", "/v1/models/authors/beta"}));
  // Covers the catalogue request and the author requests alike: the key goes with all of them.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer sk");

  // USD 1 per 1000000 units gives 0.000001 per token. Where the catalogue has no context length,
  // the largest provider window is taken, 32000 over 8000. Uppercase sorts before lowercase, so
  // "Beta/One" leads.
  const std::vector<OpenAiCompatibleModel> expected = {
      // Letter case matters: no entry for "Beta/One".
      {"Beta/One", "Beta/One", std::nullopt, std::nullopt},
      {"alpha/aliased", "First alias", 32000, TokenPrices{0.5, 0.7}},
      // The slug wins over the alias; the catalogue's context length stays.
      {"alpha/slugged", "Slugged", 1000, TokenPrices{0.000001, 0.000002}},
      {"alpha/unknown", "alpha/unknown", std::nullopt, std::nullopt},
      // A blank name keeps the label.
      {"beta/one", "beta/one", std::nullopt, TokenPrices{1, 2}},
  };
  EXPECT_EQ(*rows, expected);
}

TEST_F(ConcentrateOverlayIntegration, AuthorIdTravelsAsOnePercentEncodedPathSegment) {
  struct Case {
    std::string author;
    std::string target;
  };
  // Slashes, `?`, `#`, spaces, line breaks and non-ASCII bytes are escaped byte by byte, while
  // letters, digits and `.`, `~`, `_`, `-` stay as they are. Only a segment made up entirely of
  // one or two dots has its dots escaped.
  const std::vector<Case> cases = {
      {"../a b/\xC3\xBC?x=1#frag", "/v1/models/authors/..%2Fa%20b%2F%C3%BC%3Fx%3D1%23frag"},
      // A bare dot segment would otherwise climb out of "/authors/".
      {"..", "/v1/models/authors/%2E%2E"},
      {".", "/v1/models/authors/%2E"},
      {"x.ai~_-9", "/v1/models/authors/x.ai~_-9"},
      {"a\r\nX-Injected: 1", "/v1/models/authors/a%0D%0AX-Injected%3A%201"},
  };
  Json data = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string model = "m/" + std::to_string(i);
    // One model per author: its price can only appear if that author's exact encoded target was
    // requested.
    data.push_back({{"id", model}, {"owned_by", cases[i].author}});
    server.on(target(cases[i].target), FakeModelServer::Reply::whole(200, Json::array({
        {{"slug", model}, {"pricing", {{"prompt", 1}, {"completion", 2}}}}}).dump()));
  }
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, Json{{"data", data}}.dump()));

  auto rows = list_openai_compatible_models(server.endpoint(), "", "", quick(host()));
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.target);
  // Sorted to match `author_targets`, which loses the order of the cases.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(author_targets(), expected);
  ASSERT_EQ(rows->size(), cases.size());
  for (const auto& row : *rows) EXPECT_EQ(row.prices, (TokenPrices{1, 2})) << row.value;
}

TEST_F(ConcentrateOverlayIntegration, AnAuthorListPastTheSizeLimitIsDroppedLikeAFailedOne) {
  // Each list is valid JSON padded with blanks to its exact size.
  const auto priced_list = [](const std::string& model, std::size_t size) {
    std::string body = Json::array({{{"slug", model}, {"pricing", {{"prompt", 1}, {"completion", 2}}}}}).dump();
    // Blanks after the JSON keep it valid, so a dropped list cannot be blamed on parsing. The size
    // must be at least the JSON's own length, or this would cut it.
    body.resize(size, ' ');
    return body;
  };
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, R"({"data":[
      {"id":"at/m","owned_by":"at"},{"id":"over/m","owned_by":"over"},{"id":"streamed/m","owned_by":"streamed"}]})"));
  // Exactly at the limit is still accepted; the next list is one byte longer and is dropped.
  server.on(target("/v1/models/authors/at"),
            FakeModelServer::Reply::whole(200, priced_list("at/m", CONCENTRATE_AUTHOR_BODY_LIMIT)));
  server.on(target("/v1/models/authors/over"),
            FakeModelServer::Reply::whole(200, priced_list("over/m", CONCENTRATE_AUTHOR_BODY_LIMIT + 1)));
  // Without a Content-Length the limit is found only while reading.
  const std::string streamed = priced_list("streamed/m", CONCENTRATE_AUTHOR_BODY_LIMIT + 1);
  // The first chunk already holds the whole JSON entry and the rest is blanks. The row still gets
  // no price, so a list that is too long is discarded rather than used in part.
  server.on(target("/v1/models/authors/streamed"),
            FakeModelServer::Reply::chunks({streamed.substr(0, 1000), streamed.substr(1000)}));

  // Two mebibytes take a while on a loaded machine: the waits stay near their
  // production length so only the size decides.
  auto rows = list_openai_compatible_models(server.endpoint(), "", "", CatalogueTuning{4, host()});
  ASSERT_TRUE(rows) << rows.error();
  // Dropping a list costs only that author's prices; the rows themselves and the overall success
  // remain.
  const std::vector<OpenAiCompatibleModel> expected = {
      {"at/m", "at/m", std::nullopt, TokenPrices{1, 2}},
      {"over/m", "over/m", std::nullopt, std::nullopt},
      {"streamed/m", "streamed/m", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*rows, expected);
}

// One priced row in the catalogue turns the overlay off for all rows, even for `a/two`, which has
// no price and whose author could have been asked.
TEST_F(ConcentrateOverlayIntegration, APricedRowMeansNoAuthorRequests) {
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, R"({"data":[
      {"id":"a/one","owned_by":"a","pricing":{"prompt":1,"completion":1}},{"id":"a/two","owned_by":"a"}]})"));
  auto rows = list_openai_compatible_models(server.endpoint(), "", "", quick(host()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_TRUE(author_targets().empty());
}

// Three ways for an author list to fail: it stalls after its first byte, it is not JSON despite
// status 200, or its connection is reset. None may turn the listing into an error or remove a row.
TEST_F(ConcentrateOverlayIntegration, FailedOrStalledAuthorsLeaveTheRows) {
  server.on(target("/v1/models"), FakeModelServer::Reply::whole(200, R"({"data":[
      {"id":"a/one","owned_by":"a"},{"id":"b/one","owned_by":"b"},{"id":"c/one","owned_by":"c"}]})"));
  FakeModelServer::Reply stalled;
  stalled.then_bytes("[").then_hang();
  server.on(target("/v1/models/authors/a"), stalled);
  server.on(target("/v1/models/authors/b"), FakeModelServer::Reply::whole(200, "not json"));
  FakeModelServer::Reply cut;
  cut.then_reset();
  server.on(target("/v1/models/authors/c"), cut);

  const auto started = std::chrono::steady_clock::now();
  auto rows = list_openai_compatible_models(server.endpoint(), "", "", quick(host()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"a/one", "b/one", "c/one"}));
  for (const auto& row : *rows) EXPECT_EQ(row.prices, std::nullopt);
  // The stalled list has to be given up after its shortened wait and must not hold up the result.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // One request per author: a failed list is not fetched again.
  EXPECT_EQ(author_targets().size(), 3u);
}

// A gateway with `authors` authors of one model each, whose author lists
// answer slowly enough for parallel requests to overlap; it notes the most
// author requests it ever had open at once.
class ConcentrateManyAuthorsIntegration : public ::testing::Test {
 protected:
  // Pads to three digits, 7 giving `a007`, so that text order equals numeric order. `i` must stay
  // below 1000, because the unsigned subtraction would wrap for longer numbers.
  static std::string author(std::size_t i) {
    std::string number = std::to_string(i);
    return "a" + std::string(3 - number.size(), '0') + number;
  }

  // Must run before `list()`, which uses the server created here.
  void serve(std::size_t authors) {
    Json data = Json::array();
    for (std::size_t i = 0; i < authors; ++i) data.push_back({{"id", author(i) + "/m"}, {"owned_by", author(i)}});
    // Filled before the server starts, because the handler reads it while answering.
    catalogue_ = Json{{"data", data}}.dump();
    server_.emplace([this](const support::RecordedRequest& request, support::ResponseWriter& writer) {
      const std::string prefix = "/v1/models/authors/";
      if (!request.target.starts_with(prefix)) {
        writer.respond(200, catalogue_);
        return;
      }
      const int open = ++open_;
      // Raises the maximum without a lock. With 5 open and 3 stored, the exchange writes 5; if
      // another thread stored 6 in between, the failed exchange reloads `most` as 6 and the loop
      // ends.
      for (int most = most_open_.load(); open > most && !most_open_.compare_exchange_weak(most, open);) {
      }
      // Each author request stays counted as open during this pause, which gives parallel ones
      // time to overlap.
      writer.pause(std::chrono::milliseconds(30));
      // Closed before the reply goes out: the client may send its next
      // request the moment it has the reply.
      --open_;
      // Rebuilds the model id from the target: `a007` becomes `a007/m`. This works because these
      // author names need no percent-encoding.
      const std::string slug = request.target.substr(prefix.size()) + "/m";
      writer.respond(200, Json::array({{{"slug", slug}, {"pricing", {{"prompt", 1}, {"completion", 2}}}}}).dump());
    });
  }

  platform::Result<std::vector<OpenAiCompatibleModel>> list() {
    const std::string base = server_->url("");
    return list_openai_compatible_models(server_->url("/v1"), "", "", quick(base.substr(base.find("://") + 3)));
  }

  std::vector<std::string> author_targets() const {
    std::vector<std::string> out;
    for (const auto& request : server_->requests()) {
      if (request.target.find("/authors/") != std::string::npos) out.push_back(request.target);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string catalogue_;
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  // Declared last so that it is destroyed first, while the string and counters used by its handler
  // still exist. Optional because it is created only in `serve()`.
  std::optional<support::LoopbackHttpServer> server_;
};

TEST_F(ConcentrateManyAuthorsIntegration, NoMoreThanTheParallelLimitAtOnce) {
  serve(40);
  auto rows = list();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(author_targets().size(), 40u);
  // The upper bound is the rule under test; the lower bound of 2 on the next line rules out
  // passing by fetching one at a time.
  EXPECT_LE(most_open_.load(), static_cast<int>(CONCENTRATE_PARALLEL_AUTHOR_FETCHES));
  EXPECT_GE(most_open_.load(), 2) << "the lists should still be fetched side by side";
  for (const auto& row : *rows) EXPECT_EQ(row.prices, (TokenPrices{1, 2})) << row.value;
}

TEST_F(ConcentrateManyAuthorsIntegration, AuthorsPastTheLimitAreNotAskedAndKeepNoPrices) {
  // Six authors past the limit, so both sides of the cut are checked.
  const std::size_t authors = CONCENTRATE_MAX_AUTHORS + 6;
  serve(authors);
  auto rows = list();
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> asked;
  // The authors asked are the first ones in sorted order, which the zero padding makes the lowest
  // numbers.
  for (std::size_t i = 0; i < CONCENTRATE_MAX_AUTHORS; ++i) asked.push_back("/v1/models/authors/" + author(i));
  EXPECT_EQ(author_targets(), asked);
  ASSERT_EQ(rows->size(), authors);
  // Rows are sorted by id, so row `i` belongs to author `i`. Those past the limit keep their row
  // and only lack prices.
  for (std::size_t i = 0; i < authors; ++i) {
    const auto expected = i < CONCENTRATE_MAX_AUTHORS ? std::optional(TokenPrices{1, 2}) : std::nullopt;
    EXPECT_EQ((*rows)[i].prices, expected) << (*rows)[i].value;
  }
}

}  // namespace
}  // namespace llm::catalogue
