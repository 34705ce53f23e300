/*
 * Drives the HTTP client, through both send and the callback-based send_streaming, against a
 * loopback server whose replies each test scripts in a lambda. A test builds a request, sends it,
 * then checks the outcome and, where it matters, what the server recorded. Broken transfers are
 * told apart by ErrorKind, while an error status or a stop asked for by a callback counts as
 * success. Timing tests bound the elapsed time from below by the limit that should fire and from
 * above by that limit plus SLACK. The fixture redirects the home variables for the whole suite and
 * restores them afterwards.
 */
#include "platform/http/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::LoopbackHttpServer;
using support::RecordedRequest;
using support::ResponseWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Short enough to keep the suite quick, long enough that scheduling noise on
// a loaded machine does not trip it.
constexpr auto LIMIT = 200ms;
// How late past its limit a wait may end and still count as prompt.
constexpr auto SLACK = 800ms;

// Truncates to whole milliseconds, so a wait of 199.9 ms reads as 199 and fails a lower bound of
// 200.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Sets nothing but the URL, so method, headers, limits and redirect handling keep the defaults of
// http::Request until a test changes them.
http::Request get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

struct Streamed {
  // Stays empty when the head callback never ran, which separates a failure before the head from
  // one after it.
  std::optional<int> head_status;
  std::vector<std::string> chunks;
  // Runs parallel to chunks: entry i is the time at which chunk i was delivered.
  std::vector<Clock::time_point> arrivals;
  http::Outcome<http::StreamEnd> end;
};

// Collects what the callbacks saw as well as the final outcome, so a test can check the data that
// was delivered before a transfer failed. Both callbacks return true, so the transfer is never
// stopped from this side.
Streamed stream(const http::Request& request, const platform::runtime::CancellationToken* cancel = nullptr,
                const http::WaitLimit& wait_limit = {}) {
  Streamed result;
  result.end = http::send_streaming(
      request,
      [&](int status, const http::Headers&) {
        result.head_status = status;
        return true;
      },
      [&](std::string_view chunk) {
        // Copies the bytes into an owned string, because a string_view does not keep them alive
        // after the callback returns.
        result.chunks.emplace_back(chunk);
        result.arrivals.push_back(Clock::now());
        return true;
      },
      cancel, wait_limit);
  return result;
}

// No test here reads a user's files, but libcurl and anything it loads must
// never see the real home either.
class HttpIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    home_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("vv-http-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*home_);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      // Copies the old value before setenv can invalidate the pointer from getenv. A variable that
      // was not set is kept as nullopt, so that teardown can unset it instead of leaving it empty.
      saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name))
                                                  : std::nullopt);
      ::setenv(name, home_->c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    // The variables are restored before the directory is deleted, so none of them names a path
    // that is already gone.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    saved_.clear();
    std::filesystem::remove_all(*home_);
    delete home_;
  }

 private:
  static inline std::filesystem::path* home_ = nullptr;
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- requests and whole responses -----------------------------------------

TEST_F(HttpIntegration, SendsMethodHeadersAndBodyAndReadsTheWholeResponse) {
  struct Case {
    std::string method;
    std::string body;
  };
  for (const Case& c : {Case{"GET", ""}, Case{"POST", "{\"stream\":true}"},
                        Case{"PUT", "replace me"}, Case{"DELETE", ""}}) {
    SCOPED_TRACE(c.method);
    LoopbackHttpServer server([](const RecordedRequest& request, ResponseWriter& writer) {
      // Echoes method and body so the client side can prove that both arrived. The header names
      // are written in one letter case and looked up in another below, which requires find to
      // ignore case.
      writer.respond(200, request.method + " " + request.body,
                     {{"X-Echo-Method", request.method}, {"content-type", "text/plain"}});
    });
    http::Request request;
    request.method = c.method;
    request.url = server.url("/v1/chat?x=1");
    // The empty value is a case of its own: libcurl takes a header line with nothing after the
    // colon as a request to drop that header, so the client has to pass it in another form.
    request.headers = {{"X-First", "1"}, {"Authorization", "Bearer k"}, {"X-Empty", ""}};
    request.body = c.body;

    auto response = http::send(request);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.method + " " + c.body);
    EXPECT_EQ(response->headers.find("x-echo-method"), c.method);
    EXPECT_EQ(response->headers.find("Content-Type"), "text/plain");
    EXPECT_FALSE(response->headers.find("X-Missing"));

    const auto seen = server.requests();
    // An assertion rather than an expectation, because the lines below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, "/v1/chat?x=1");
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_EQ(seen[0].headers.find("authorization"), "Bearer k");
    EXPECT_EQ(seen[0].headers.find("X-Empty"), "");
    // libcurl's own additions would mislabel a JSON body or stall an upload.
    EXPECT_FALSE(seen[0].headers.find("Content-Type"));
    EXPECT_FALSE(seen[0].headers.find("Expect"));
    std::vector<std::string> own;
    // Keeps just the headers set above, since libcurl adds others such as Host, and then checks
    // that they went out in the order given.
    for (const auto& field : seen[0].headers) {
      if (field.name.starts_with("X-") || field.name == "Authorization") own.push_back(field.name);
    }
    EXPECT_THAT(own, ElementsAre("X-First", "Authorization", "X-Empty"));
  }
}

// A 500 is a completed exchange, so send reports success and leaves the status to the caller; an
// error outcome is kept for transfers that broke.
TEST_F(HttpIntegration, ErrorStatusIsAResponseWithItsBody) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(500, "{\"error\":\"boom\"}");
  });
  http::Request request = get(server.url("/fail"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";

  auto response = http::send(request);

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "{\"error\":\"boom\"}");
  // A Content-Type given by the caller must reach the server unchanged, the counterpart of the
  // check above that none is added when the caller gives none.
  EXPECT_EQ(server.requests().at(0).headers.find("Content-Type"), "application/json");
}

TEST_F(HttpIntegration, RedirectsAreFollowedOnlyWhenAskedAndNeverForPost) {
  struct Case {
    std::string method;
    bool follow;
    int status;
    std::size_t requests;
  };
  // A 307 asks the client to repeat the same method and body elsewhere. A followed GET therefore
  // makes two requests and ends with 200, while a POST makes one and returns the 307 even with
  // follow set, so its body is not sent on to the second target.
  for (const Case& c : {Case{"GET", false, 307, 1}, Case{"GET", true, 200, 2},
                        Case{"POST", false, 307, 1}, Case{"POST", true, 307, 1}}) {
    SCOPED_TRACE(c.method + (c.follow ? " follow" : " stay"));
    LoopbackHttpServer server([](const RecordedRequest& request, ResponseWriter& writer) {
      if (request.target == "/moved") {
        writer.respond(307, "see elsewhere", {{"Location", "/target"}});
      } else {
        writer.respond(200, "arrived");
      }
    });
    http::Request request = get(server.url("/moved"));
    request.method = c.method;
    request.follow_redirects = c.follow;
    if (c.method == "POST") request.body = "secret";

    auto response = http::send(request);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.status == 200 ? "arrived" : "see elsewhere");
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST_F(HttpIntegration, RequestThatWouldInjectHeaderLinesIsRefusedUnsent) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, "");
  });
  struct Case {
    std::string label;
    http::Request request;
  };
  // Each case starts from a valid GET and changes one field, so a refusal can come from that field
  // alone.
  const auto with = [&](auto change) {
    http::Request request = get(server.url("/"));
    change(request);
    return request;
  };
  const std::vector<Case> cases = {
      {"value with CR LF",
       with([](auto& r) { r.headers = {{"Authorization", "Bearer k\r\nX-Evil: 1"}}; })},
      {"value with LF", with([](auto& r) { r.headers = {{"X-A", "a\nb"}}; })},
      {"name with blank", with([](auto& r) { r.headers = {{"X A", "1"}}; })},
      {"empty name", with([](auto& r) { r.headers = {{"", "1"}}; })},
      {"method with blank", with([](auto& r) { r.method = "GET /x HTTP/1.1\r\n"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto response = http::send(c.request);
    ASSERT_FALSE(response);
    // Bad input has no kind of its own and is reported as Other, not as a connect or send failure.
    EXPECT_EQ(response.error().kind, http::ErrorKind::Other);
  }
  // One server serves all the cases, so this single check covers every one of them.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpIntegration, ProxyVariablesDoNotDivertRequests) {
  LoopbackHttpServer proxy([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(502, "proxied");
  });
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, "direct");
  });
  // The plain HTTP variable is in lower case because libcurl ignores HTTP_PROXY in upper case;
  // ALL_PROXY is honoured in both spellings.
  const std::vector<std::string> names = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  std::vector<std::optional<std::string>> saved;
  for (const auto& name : names) {
    const char* value = std::getenv(name.c_str());
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::setenv(name.c_str(), proxy.url("").c_str(), 1);
  }

  auto response = http::send(get(server.url("/")));

  // The environment is put back before the first assertion, since a failing ASSERT returns from
  // the test at once and would leave the proxy set for later tests.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (saved[i]) ::setenv(names[i].c_str(), saved[i]->c_str(), 1);
    else ::unsetenv(names[i].c_str());
  }
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "direct");
  EXPECT_TRUE(proxy.requests().empty());
}

// ---- streaming ------------------------------------------------------------

TEST_F(HttpIntegration, StreamedChunksArriveInOrderAsTheyAreWritten) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    // The pauses between the writes let each one arrive by itself, which the exact chunk list
    // checked below depends on.
    writer.write("data: one\n\n");
    writer.pause(100ms);
    writer.write("data: two\n\n");
    writer.pause(100ms);
    writer.write("data: [DONE]\n\n");
    writer.finish();
  });
  std::string content_type;
  std::vector<std::string> chunks;
  std::vector<Clock::time_point> arrivals;
  bool head_before_data = false;

  auto end = http::send_streaming(
      get(server.url("/stream")),
      [&](int status, const http::Headers& headers) {
        // Evaluated when the head arrives, so it stays false if any chunk was delivered first.
        head_before_data = chunks.empty() && status == 200;
        content_type = headers.find("content-type").value_or("");
        return true;
      },
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        arrivals.push_back(Clock::now());
        return true;
      });

  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(end->status, 200);
  EXPECT_FALSE(end->stopped);
  EXPECT_TRUE(head_before_data);
  EXPECT_EQ(content_type, "text/event-stream");
  EXPECT_THAT(chunks, ElementsAre("data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"));
  ASSERT_EQ(arrivals.size(), 3u);
  // The bound is below the 100 ms pause because a late delivery of the earlier chunk shortens the
  // gap seen here. A client that buffered the whole body would show gaps near zero.
  EXPECT_GE(arrivals[1] - arrivals[0], 80ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 80ms);
}

TEST_F(HttpIntegration, CallbackReturningFalseEndsTheTransfer) {
  struct Case {
    std::string label;
    bool refuse_head;
    std::vector<std::string> chunks;
  };
  for (const Case& c : {Case{"head refused", true, {}}, Case{"data refused", false, {"first"}}}) {
    SCOPED_TRACE(c.label);
    // Made anew for each case because a promise can be set only once, and declared before the
    // server so that it outlives the handler that sets it.
    std::promise<bool> client_left;
    LoopbackHttpServer server([&](const RecordedRequest&, ResponseWriter& writer) {
      writer.start_chunked(200);
      writer.write("first");
      writer.pause(50ms);
      writer.write("second");
      // Passes on the result of hang, which the test reads as whether the client closed the
      // connection.
      client_left.set_value(writer.hang());
    });
    std::vector<std::string> chunks;
    const auto start = Clock::now();

    auto end = http::send_streaming(
        get(server.url("/")), [&](int, const http::Headers&) { return !c.refuse_head; },
        [&](std::string_view chunk) {
          chunks.emplace_back(chunk);
          // Refuses after the first chunk, so "second", written 50 ms later, must not show up in
          // the list.
          return false;
        });

    ASSERT_TRUE(end) << end.error().message;
    // Stopping from a callback is a success with stopped set, not an error, and the status from
    // the head is still reported.
    EXPECT_TRUE(end->stopped);
    EXPECT_EQ(end->status, 200);
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_LT(since(start), SLACK);
    // The connection is dropped, not left to drain.
    auto left = client_left.get_future();
    // The bounded wait makes a connection that is never dropped fail here after five seconds
    // instead of blocking in get.
    ASSERT_EQ(left.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(left.get());
  }
}

TEST_F(HttpIntegration, CallbackExceptionEndsTheTransferAndReachesTheCaller) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.start_chunked(200);
    writer.write("first");
    writer.hang();
  });
  const auto start = Clock::now();
  // The exception has to leave send_streaming with its own type and not be turned into an error
  // outcome.
  EXPECT_THROW(http::send_streaming(
                   get(server.url("/")), [](int, const http::Headers&) { return true; },
                   [](std::string_view) -> bool { throw std::runtime_error("caller broke"); }),
               std::runtime_error);
  // The server hangs after the first chunk and no limit is set, so a quick return shows that the
  // exception itself ended the transfer.
  EXPECT_LT(since(start), SLACK);
}

// ---- failure kinds --------------------------------------------------------

TEST_F(HttpIntegration, RefusedConnectionIsAConnectFailure) {
  std::string url;
  {
    // The server is destroyed at the end of this block, which leaves a well-formed URL whose port
    // no longer has a listener.
    LoopbackHttpServer gone([](const RecordedRequest&, ResponseWriter&) {});
    url = gone.url("/");
  }
  auto response = http::send(get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::Connect);
  EXPECT_THAT(response.error().message, HasSubstr("127.0.0.1"));
}

TEST_F(HttpIntegration, UploadCutOffByTheServerIsASendFailure) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, "");
  });
  server.set_body_limit(1024);
  http::Request request = get(server.url("/upload"));
  request.method = "POST";
  // Far more than socket buffers hold, so the reset meets a sender mid-body.
  request.body.assign(64u << 20, 'x');

  auto response = http::send(request);

  ASSERT_FALSE(response);
  // The connection was made and no response head was read, so the failure belongs to sending and
  // not to Connect or Body.
  EXPECT_EQ(response.error().kind, http::ErrorKind::Send) << response.error().message;
  EXPECT_FALSE(response.error().message.empty());
}

TEST_F(HttpIntegration, BodyCutShortAfterTheHeadIsABodyFailure) {
  struct Case {
    std::string label;
    std::function<void(ResponseWriter&)> respond;
    // What the caller must still have received: data delivered before the break is not withdrawn
    // when the transfer fails.
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"reset mid chunked body",
       [](ResponseWriter& w) {
         w.start_chunked(200);
         w.write("partial");
         // Gives the client time to read "partial" first, since a TCP reset can discard data that
         // was received but not yet read.
         w.pause(50ms);
         w.reset();
       },
       "partial"},
      {"closed before Content-Length is met",
       [](ResponseWriter& w) {
         // Announces 100 bytes and sends 9, so the close comes before the body is complete.
         w.start_sized(200, 100);
         w.write("only some");
         w.pause(50ms);
         w.close();
       },
       "only some"},
      {"chunked body closed without its last chunk",
       [](ResponseWriter& w) {
         w.start_chunked(200);
         w.write("partial");
         w.pause(50ms);
         // Without the final zero-length chunk a close must count as a cut, or a truncated stream
         // would look complete.
         w.close();
       },
       "partial"},
      {"malformed chunk size",
       [](ResponseWriter& w) {
         w.start_chunked(200);
         w.write("partial");
         // A chunk size is written in hexadecimal, so "zz" cannot be parsed; the valid chunk
         // before it must still be delivered.
         w.write_raw("zz\r\nbad\r\n");
         w.pause(50ms);
         w.close();
       },
       "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackHttpServer server(
        [&](const RecordedRequest&, ResponseWriter& writer) { c.respond(writer); });

    const Streamed got = stream(get(server.url("/")));

    EXPECT_EQ(got.head_status, 200);
    std::string body;
    // Joins the chunks because the number of pieces does not matter here, just the bytes.
    for (const auto& chunk : got.chunks) body += chunk;
    EXPECT_EQ(body, c.delivered);
    ASSERT_FALSE(got.end);
    EXPECT_EQ(got.end.error().kind, http::ErrorKind::Body) << got.end.error().message;
    EXPECT_FALSE(got.end.error().message.empty());
  }
}

// ---- time limits ----------------------------------------------------------

TEST_F(HttpIntegration, WaitLongerThanALimitIsATimeout) {
  struct Case {
    std::string label;
    std::function<void(http::Request&)> limit;
    std::function<void(ResponseWriter&)> respond;
    // The limit expected to fire. It serves as the lower time bound, as the base of the upper one
    // and as the figure the error message must quote.
    std::chrono::milliseconds earliest;
  };
  const std::vector<Case> cases = {
      {"no head within the wait limit",
       [](auto& r) { r.read_timeout = LIMIT; }, [](ResponseWriter& w) { w.hang(); }, LIMIT},
      {"body stalls longer than the wait limit",
       [](auto& r) { r.read_timeout = LIMIT; },
       [](ResponseWriter& w) {
         w.start_chunked(200);
         w.write("data: {}\n\n");
         w.hang();
       },
       LIMIT},
      {"no head within the head limit",
       [](auto& r) { r.head_timeout = LIMIT; }, [](ResponseWriter& w) { w.hang(); }, LIMIT},
      {"head bytes trickle past the head limit",
       [](auto& r) {
         r.head_timeout = LIMIT;
         // Lines arrive every 50 ms, so this 400 ms limit stays quiet and the 200 ms head limit
         // has to fire although bytes keep coming.
         r.read_timeout = 2 * LIMIT;
       },
       [](ResponseWriter& w) {
         w.write_raw("HTTP/1.1 200 OK\r\n");
         // Up to 40 pauses of 50 ms last 2 s, well past the upper bound of 1000 ms, so a client
         // that restarted the head limit on each line would fail the test.
         for (int i = 0; i < 40 && w.ok(); ++i) {
           w.pause(LIMIT / 4);
           w.write_raw("X-Slow: 1\r\n");
         }
       },
       LIMIT},
      {"steady stream outlasts the total limit",
       [](auto& r) {
         r.read_timeout = LIMIT;
         r.total_timeout = 2 * LIMIT;
       },
       [](ResponseWriter& w) {
         w.start_chunked(200);
         // A tick every 50 ms never reaches the 200 ms wait limit, so the 400 ms total limit is
         // what ends a stream that could run for 5 s.
         for (int i = 0; i < 100 && w.ok(); ++i) {
           w.write("tick");
           w.pause(LIMIT / 4);
         }
       },
       2 * LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackHttpServer server(
        [&](const RecordedRequest&, ResponseWriter& writer) { c.respond(writer); });
    http::Request request = get(server.url("/"));
    c.limit(request);
    const auto start = Clock::now();

    const Streamed got = stream(request);

    const auto took = since(start);
    ASSERT_FALSE(got.end);
    EXPECT_EQ(got.end.error().kind, http::ErrorKind::Timeout) << got.end.error().message;
    // Checks which limit fired as well as the kind: the message must contain "400 ms" for the
    // total limit and "200 ms" in the other cases.
    EXPECT_THAT(got.end.error().message, HasSubstr(std::to_string(c.earliest.count()) + " ms"));
    EXPECT_GE(took, c.earliest);
    EXPECT_LT(took, c.earliest + SLACK);
  }
}

TEST_F(HttpIntegration, WaitsShorterThanTheLimitsNeverTimeOut) {
  struct Case {
    std::string label;
    std::function<void(http::Request&)> limit;
    std::function<void(ResponseWriter&)> respond;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"gaps below the wait limit add up past it",
       [](auto& r) { r.read_timeout = LIMIT; },
       [](ResponseWriter& w) {
         w.start_chunked(200);
         // Six gaps of 100 ms make 600 ms, three times the limit, so this passes only if the wait
         // limit starts again whenever data arrives.
         for (int i = 0; i < 6; ++i) {
           w.pause(LIMIT / 2);
           w.write("x");
         }
         w.finish();
       },
       "xxxxxx"},
      {"the head limit ends with the head",
       [](auto& r) { r.head_timeout = LIMIT; },
       [](ResponseWriter& w) {
         w.start_chunked(200);
         // The 400 ms silence is twice the head limit but comes after the head, when that limit
         // must no longer count.
         w.pause(2 * LIMIT);
         w.write("late");
         w.finish();
       },
       "late"},
      {"a slow upload-free wait with no limit at all",
       [](auto&) {},
       [](ResponseWriter& w) {
         // Guards against a hidden default: with no limit set, 400 ms without a head must still
         // end in a normal response.
         w.pause(2 * LIMIT);
         w.respond(200, "eventually");
       },
       "eventually"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackHttpServer server(
        [&](const RecordedRequest&, ResponseWriter& writer) { c.respond(writer); });
    http::Request request = get(server.url("/"));
    c.limit(request);

    auto response = http::send(request);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(HttpIntegration, WaitLimitCanChangeAsTheStreamGoes) {
  // A stream is given long to start, then only a short silence once it is alive.
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    // The hook allows 1000 ms until the first chunk, so this silence of 400 ms and the next one
    // both pass.
    writer.pause(2 * LIMIT);
    writer.start_chunked(200);
    writer.pause(2 * LIMIT);
    writer.write("alive");
    writer.hang();
  });
  http::Request request = get(server.url("/"));
  request.read_timeout = LIMIT;  // replaced by the hook
  bool alive = false;
  Clock::time_point alive_at;

  Streamed got;
  got.end = http::send_streaming(
      request, [](int, const http::Headers&) { return true; },
      [&](std::string_view chunk) {
        got.chunks.emplace_back(chunk);
        // Read by the hook below, so the allowed silence shrinks from 1000 ms to 200 ms as soon as
        // this chunk is delivered.
        alive = true;
        alive_at = Clock::now();
        return true;
      },
      nullptr, [&]() -> std::optional<http::Millis> {
        // Has to be asked again while the transfer runs; a value read once at the start would stay
        // at 1000 ms and break the upper time bound below.
        return alive ? std::optional<http::Millis>(LIMIT) : std::optional<http::Millis>(5 * LIMIT);
      });

  // Both silences before "alive" outlasted read_timeout; the one after it did not survive.
  ASSERT_FALSE(got.end);
  EXPECT_EQ(got.end.error().kind, http::ErrorKind::Timeout);
  EXPECT_THAT(got.chunks, ElementsAre("alive"));
  EXPECT_GE(since(alive_at), LIMIT);
  EXPECT_LT(since(alive_at), LIMIT + SLACK);
}

// ---- cancellation ---------------------------------------------------------

TEST_F(HttpIntegration, CancellingTheTokenEndsTheCallPromptly) {
  struct Case {
    std::string label;
    std::function<void(ResponseWriter&)> respond;
  };
  const std::vector<Case> cases = {
      {"while waiting for the head", [](ResponseWriter& w) { w.hang(); }},
      {"while a stream hangs",
       [](ResponseWriter& w) {
         w.start_chunked(200);
         w.write("data: {}\n\n");
         w.hang();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackHttpServer server(
        [&](const RecordedRequest&, ResponseWriter& writer) { c.respond(writer); });
    platform::runtime::CancellationToken token;
    http::Request request = get(server.url("/"));
    // Far longer than the test, so an early return can be credited to the token and not to a time
    // limit.
    request.read_timeout = 60s;
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(LIMIT);
      // Taken just before cancel, so the delay measured below includes the cancel call itself.
      cancelled_at = Clock::now();
      token.cancel();
    });

    const Streamed got = stream(request, &token);

    // Taken before the join, so that waiting for the other thread is not counted as part of the
    // client's delay.
    const auto returned_at = Clock::now();
    // Must come before the assertions: a failing ASSERT returns, and destroying a thread that is
    // still joinable terminates the process. The join also makes it valid to read cancelled_at,
    // which the other thread wrote.
    canceller.join();
    ASSERT_FALSE(got.end);
    EXPECT_EQ(got.end.error().kind, http::ErrorKind::Cancelled);
    // Tighter than SLACK, so cancellation has to interrupt a blocked wait and cannot rely on slow
    // polling.
    EXPECT_LT(returned_at - cancelled_at, 100ms);
  }
}

TEST_F(HttpIntegration, AlreadyCancelledTokenSendsNothing) {
  LoopbackHttpServer server([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, "");
  });
  platform::runtime::CancellationToken token;
  // Cancelled before the call starts, so the client must look at the token before it sends, not
  // just while it waits.
  token.cancel();

  auto response = http::send(get(server.url("/")), &token);

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::Cancelled);
  // The error kind alone would also fit a request that was sent and then abandoned; the empty
  // record shows that none reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
