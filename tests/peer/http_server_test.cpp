// The peer server over real sockets on 127.0.0.1: the token in both of its
// forms, every route's answer without a desktop service behind it, the
// preflight, and the reader's limits against clients that split, stop early
// or lie about their length.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "peer/http/routes.hpp"
#include "peer_fixture.hpp"
#include "support/parsed_json.hpp"

namespace {

using peer_test::PeerServerFixture;
using peer_test::RawClient;
using peer_test::request;
using peer_test::TOKEN;
using platform::Json;
using support::parsed_json;

// TOKEN as a std::string, so that the rows below can join it to literals with + and cut it with
// substr.
const std::string T(TOKEN);
// Replies are compared as bytes, so the order of the keys (error before ok) and the absence of
// spaces are part of what is checked.
const std::string UNAUTHORIZED =
    R"({"error":"Unauthorized. Provide Authorization: Bearer <token> from peer-session.json.","ok":false})";
const std::string NO_TAVRIN = R"({"error":"Tavrin host is not available.","ok":false})";
// A fragment, not a document: one key with its value and no outer braces. A row puts it between
// {"jobId":"j", and } to get a whole receipt; with a blank jobId in front, the same fragment gets
// past the receipt's own checks and reaches the one for the id.
const std::string COMPLETION = R"("completion":{"status":"done","summary":"s","rounds":2})";

// One request and what must come back for it. An empty body does not stand for an empty reply; it
// selects a looser check by status, the route list for 404 and the start of the receipt error
// otherwise.
struct Exchange {
  std::string name;
  // The request exactly as it goes on the wire, blank line included, so that a row can hold a
  // malformed head or a false length.
  std::string bytes;
  int status;
  std::string body;  // exact; "" with status 404 checks the route list instead
};

// One server takes the rows in turn, so a row that left it unable to answer would show in the rows
// after it as well.
TEST(PeerHttpIntegration, EachRequestGetsItsStatusAndBody) {
  PeerServerFixture server;
  // peerReady and providerReady are independent: the server answers while no model provider is set
  // up. The /v1/handle row depends on the same state, since it expects the provider error.
  const std::string ready =
      R"({"executionSurface":"workspace_canvas_v1","ok":true,"peerReady":true,"providerReady":false,"yolo":true})";
  // The token is judged before the route: /nowhere without one gets 401, while /v1/ready/ with one
  // gets 404. Either form of the token is enough, so a wrong header beside a right query passes.
  // Path and method are matched with their case. What a route does with its body differs: cancel
  // answers 503 about the missing window even for {nope, and an absent body on oneshot counts as
  // one without a folder.
  const std::vector<Exchange> cases = {
      {"header token", request("GET", "/v1/ready"), 200, ready},
      {"query token alone", request("GET", "/v1/ready?x=1&token=" + T, "", false), 200, ready},
      {"query token on a POST", request("POST", "/v1/attach?token=" + T, "{}", false), 400,
       R"({"error":"rootPath is required to open a Virelo workspace for Tavrin.","ok":false})"},
      {"wrong header, right query", "GET /v1/ready?token=" + T + " HTTP/1.1\r\nAuthorization: Bearer nope\r\n\r\n",
       200, ready},
      {"no token", request("GET", "/v1/ready", "", false), 401, UNAUTHORIZED},
      {"scheme word in lower case", "GET /v1/ready HTTP/1.1\r\nAuthorization: bearer " + T + "\r\n\r\n", 401,
       UNAUTHORIZED},
      {"two spaces after the scheme", "GET /v1/ready HTTP/1.1\r\nAuthorization: Bearer  " + T + "\r\n\r\n", 401,
       UNAUTHORIZED},
      {"token one byte short", "GET /v1/ready HTTP/1.1\r\nAuthorization: Bearer " + T.substr(1) + "\r\n\r\n", 401,
       UNAUTHORIZED},
      {"percent-encoded query token", request("GET", "/v1/ready?token=" + T.substr(0, 35) + "%62", "", false), 401,
       UNAUTHORIZED},
      {"unknown route without a token", request("GET", "/nowhere", "", false), 401, UNAUTHORIZED},
      {"trailing slash", request("GET", "/v1/ready/"), 404, ""},
      {"upper-case path", request("GET", "/V1/READY"), 404, ""},
      {"lower-case method", request("get", "/v1/ready"), 404, ""},
      {"request line of a method alone", "GET\r\nAuthorization: Bearer " + T + "\r\n\r\n", 404, ""},
      {"cancel with a query, nobody owns it", request("POST", "/v1/cancel?x=1", "{}"), 503,
       R"({"error":"Host turn request has no windowLabel / chatId / jobId owning window.","ok":false})"},
      {"cancel with a body that is not JSON", request("POST", "/v1/cancel", "{nope"), 503,
       R"({"error":"Host turn request has no windowLabel / chatId / jobId owning window.","ok":false})"},
      {"release without a body", request("POST", "/v1/release"), 400,
       R"({"error":"Invalid Tavrin completion receipt: missing field `jobId`","ok":false})"},
      {"release with a blank job", request("POST", "/v1/release", R"({"jobId":"  ",)" + COMPLETION + "}"), 400,
       R"({"error":"jobId is required.","ok":false})"},
      {"release with an upper-case status",
       request("POST", "/v1/release", R"({"jobId":"j","completion":{"status":"DONE","summary":"s","rounds":1}})"),
       400,
       R"({"error":"Invalid Tavrin completion receipt: unknown variant `DONE`, expected one of `done`, `blocked`, `failed`, `cancelled`","ok":false})"},
      {"release with negative rounds",
       request("POST", "/v1/release", R"({"jobId":"j","completion":{"status":"done","summary":"s","rounds":-1}})"),
       400, ""},
      {"release of a whole receipt", request("POST", "/v1/release", R"({"jobId":"j",)" + COMPLETION + "}"), 503,
       NO_TAVRIN},
      {"oneshot without a folder", request("POST", "/v1/oneshot"), 400,
       R"({"error":"folder is required.","ok":false})"},
      {"oneshot with a blank folder and a number", request("POST", "/v1/oneshot", R"({"folder":"  ","rootPath":3})"),
       400, R"({"error":"folder is required.","ok":false})"},
      {"oneshot without a prompt", request("POST", "/v1/oneshot", R"({"folder":"/tmp"})"), 400,
       R"({"error":"prompt is required.","ok":false})"},
      {"handle with no provider", request("POST", "/v1/handle", R"({"folder":"/tmp","prompt":"go"})"), 400,
       R"({"error":"No runnable LLM provider on this Virelo. Connect OpenRouter or an OpenAI-compatible endpoint.","ok":false})"},
      {"ensure thread with no window owning it", request("POST", "/v1/threads/ensure", "{}"), 503,
       R"({"error":"Host turn request has no windowLabel / chatId / jobId owning window.","ok":false})"},
      {"letters for a length are refused",
       "POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + T + "\r\nContent-Length: ab\r\n\r\n{\"folder\":\"/tmp\"}",
       400, R"({"error":"Invalid Content-Length.","ok":false})"},
      {"a negative length is refused",
       "POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + T + "\r\nContent-Length: -5\r\n\r\n{\"folder\":\"/tmp\"}",
       400, R"({"error":"Invalid Content-Length.","ok":false})"},
      {"a length shorter than the body cuts it",
       "POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + T + "\r\nContent-Length: +2\r\n\r\n{}{\"folder\":\"/tmp\"}",
       400, R"({"error":"folder is required.","ok":false})"},
  };
  // In the last row the length +2 is read as 2, so of {}{"folder":"/tmp"} just {} is used and the
  // folder is missing. Had the length been ignored, the answer would have been about something
  // else than the folder.
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = server.exchange(c.bytes);
    EXPECT_EQ(reply.status(), c.status) << reply.bytes;
    EXPECT_NE(reply.head().find("\r\nConnection: close"), std::string::npos);
    // The declared length is held against the bytes that really came. The closing CR LF makes the
    // number match as a whole; without it a body of 12 bytes would also accept a declared 120.
    EXPECT_NE(reply.head().find("\r\nContent-Length: " + std::to_string(reply.body().size()) + "\r\n"),
              std::string::npos);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body(), c.body);
    } else if (c.status == 404) {
      const Json body = parsed_json(reply.body());
      EXPECT_EQ(body["error"], "Unknown peer route.");
      // An ASSERT, because the next line reads index 13, the last of 14 entries, and must not run
      // on a shorter list. A new route changes both numbers.
      ASSERT_EQ(body["routes"].size(), 14u);
      EXPECT_EQ(body["routes"][13], "GET /v1/events");
    } else {
      // Reached by the row with negative rounds. The reason after the colon is left open, so its
      // wording may change without breaking this.
      EXPECT_TRUE(reply.body().starts_with(R"({"error":"Invalid Tavrin completion receipt: )")) << reply.body();
    }
  }
}

TEST(PeerHttpIntegration, APreflightNeedsNoTokenOnAnyPath) {
  PeerServerFixture server;
  // No Authorization header and a path that is no route: the method alone has to decide here,
  // ahead of both the token and the route lookup.
  const auto reply = server.exchange("OPTIONS /anything/at/all HTTP/1.1\r\n\r\n");
  // The whole reply is fixed, including the order of the headers and the end right after the blank
  // line. Adding or moving a header in the server's preflight answer means changing this text.
  EXPECT_EQ(reply.bytes,
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n\r\n");
}

TEST(PeerHttpIntegration, AKeepAliveRequestStillGetsOneReplyAndAClose) {
  PeerServerFixture server;
  RawClient client(server.port);
  // Both requests leave in one send, so the second is already on its way while the first is
  // handled. It carries no token, and even a 401 for it would be seen below as a second status
  // line.
  client.send("GET /v1/ready HTTP/1.1\r\nConnection: keep-alive\r\nAuthorization: Bearer " + T +
              "\r\n\r\nGET /v1/ready HTTP/1.1\r\n\r\n");
  const auto reply = client.read_all();  // returns only once the server closed
  EXPECT_EQ(reply.status(), 200);
  // The search starts at index 1 to step over the first reply's own HTTP/1.1 at index 0; a later
  // hit would be the head of another reply.
  EXPECT_EQ(reply.bytes.find("HTTP/1.1", 1), std::string::npos) << "a pipelined second request was answered";
}

TEST(PeerHttpIntegration, ClientsThatSplitStopOrOverflowGetNoHalfAnswers) {
  PeerServerFixture server;
  {
    SCOPED_TRACE("a head sent one byte per packet is assembled");
    RawClient client(server.port);
    // The pieces of one byte run through the body too, so the blank line and the JSON both arrive
    // split. The complaint about the prompt proves that the folder was read, hence that the body
    // was put together whole.
    client.send_in_pieces(request("POST", "/v1/oneshot", R"({"folder":"/tmp"})"), 1);
    EXPECT_EQ(client.read_all().body(), R"({"error":"prompt is required.","ok":false})");
  }
  {
    SCOPED_TRACE("a body cut short by the client is used as it came");
    RawClient client(server.port);
    client.send("POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + T + "\r\nContent-Length: 500\r\n\r\n{}");
    // Ends the sending side while the client can still read. The server sees the end of input
    // after 2 of the announced 500 bytes and goes on with {}, instead of waiting for the other
    // 498.
    client.close_sending();
    EXPECT_EQ(client.read_all().body(), R"({"error":"folder is required.","ok":false})");
  }
  struct Silent {
    std::string name;
    std::string bytes;
  };
  // In these rows the server never sees CR LF CR LF before the input ends, so there is no request
  // to answer. LF alone does not end a head, even when the lines are otherwise complete and carry
  // the right token.
  const std::vector<Silent> silent = {
      {"nothing at all", ""},
      {"a head whose lines end in LF alone", "GET /v1/ready HTTP/1.1\nAuthorization: Bearer " + T + "\n\n"},
      {"half a head", "GET /v1/ready HTTP/1.1\r\nAuthorization: Bea"},
  };
  for (const Silent& c : silent) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port);
    client.send(c.bytes);
    client.close_sending();
    // Empty means that not even a status line came: the connection is closed without a 400.
    EXPECT_EQ(client.read_all().bytes, "");
  }
  {
    SCOPED_TRACE("a body that is not JSON on a desk route");
    // The JSON stops after the colon. Unlike cancel, this route reports the parse error, and the
    // text after the prefix is left open.
    const auto reply = server.exchange(request("POST", "/v1/oneshot", "{\"folder\":"));
    EXPECT_EQ(reply.status(), 400);
    EXPECT_TRUE(parsed_json(reply.body())["error"].get<std::string>().starts_with("Invalid JSON body: "))
        << reply.body();
  }
  {
    SCOPED_TRACE("a head past 1 MiB without its blank line");
    RawClient client(server.port);
    const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
    // Each line is 7 + 1000 + 2 = 1009 bytes and the request line is 24, so the loop stops after
    // 1105 lines at 1114969 bytes, just over 1 MiB + 64 KiB. The head holds no token either, so
    // 431 has to come before the token check.
    std::string head = "GET /v1/ready HTTP/1.1\r\n";
    while (head.size() <= 1024 * 1024 + 64 * 1024) head += line;
    client.send(head);  // more than the server reads before it answers
    const auto reply = client.read_all();
    EXPECT_EQ(reply.status(), 431);
    EXPECT_EQ(reply.body(), R"({"error":"HTTP header too large.","ok":false})");
  }
  {
    SCOPED_TRACE("a body past 8 MiB");
    RawClient client(server.port);
    // 8388608 + 4096 = 8392704 bytes, a little over the limit. The length is announced truthfully,
    // so this is about size alone.
    const std::size_t size = 8 * 1024 * 1024 + 4096;
    client.send("POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + T +
                "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    // A failed send is not a failure of the test; the reply read below decides. The spaces are no
    // JSON document, so 413 must come before any parsing.
    try {
      client.send(std::string(size, ' '));
    } catch (const std::exception&) {
      // The server may close before all of it is taken.
    }
    const auto reply = client.read_all();
    EXPECT_EQ(reply.status(), 413);
    EXPECT_EQ(reply.body(), R"({"error":"HTTP body too large.","ok":false})");
  }
  {
    SCOPED_TRACE("the server still answers afterwards");
    // The blocks above left connections cut short, half read or refused; a fresh one must still be
    // served.
    EXPECT_EQ(server.exchange(request("GET", "/v1/ready")).status(), 200);
  }
}

TEST(PeerHttpIntegration, AClientThatSaysNothingIsLetGo) {
  // The server's patience is set to 200 ms here, which keeps the two waits below short.
  PeerServerFixture server(std::chrono::milliseconds(200));
  RawClient silent(server.port);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.read_all().bytes, "");  // the server closed; the client's guard is 10 s
  // The bound lies between the server's 200 ms and the client's 10 s, so a close by the client's
  // own guard cannot pass for one by the server. The steady clock is not moved by changes to the
  // system time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  RawClient slow(server.port);
  // A request line and then nothing, with the sending side left open. The limit must also end a
  // head that was begun, not just a connection without a byte.
  slow.send("GET /v1/ready HTTP/1.1\r\n");
  EXPECT_EQ(slow.read_all().bytes, "");
}

TEST(PeerHttpIntegration, ATakenPortMovesToTheNextAndAFullRangeFails) {
  boost::asio::io_context io;
  // Both ends belong to the range, which makes four ports. They are fixed numbers, so they have to
  // be free on the machine; the acceptor's constructor throws if one is not.
  const peer::server::PortRange range{27900, 27903};
  // A port stays taken as long as its acceptor lives in this vector. The vector is declared after
  // io and so destroyed before it, as the acceptors need their io_context.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
  auto take = [&](std::uint16_t port) {
    taken.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)));
  };
  take(27900);
  take(27901);
  auto listener = peer::server::bind_peer_listener(range);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(peer::server::listener_port(**listener), 27902);
  // The range is now full: 27900, 27901 and 27903 are held by the vector, and 27902 by listener,
  // which is still in scope. Releasing listener before this point would let the second bind
  // succeed.
  take(27903);
  auto none = peer::server::bind_peer_listener(range);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not bind Virelo chat peer on 127.0.0.1:27900-27903.");
}

}  // namespace
