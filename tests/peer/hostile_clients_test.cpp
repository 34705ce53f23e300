// The peer server against clients that mean harm: pages that reach it by a
// name of their own, clients that trickle, crowd, exhaust the process's
// descriptors or overflow its limits. Each leaves the server answering a
// good request.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/host_check.hpp"
#include "peer_fixture.hpp"
#include "support/parsed_json.hpp"

namespace hostile_clients_test {

using peer_test::PeerServerFixture;
using peer_test::RawClient;
using peer_test::TOKEN;
using Clock = std::chrono::steady_clock;

std::string ready_request(std::string_view extra_headers, bool with_token = true) {
  std::string out = "GET /v1/ready HTTP/1.1\r\n" + std::string(extra_headers);
  if (with_token) out += "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
  return out + "\r\n";
}

// The server answers a good request, once the crowd it was given has left.
void expect_answers_again(PeerServerFixture& server) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (Clock::now() < deadline) {
    status = server.exchange(ready_request("")).status();
    if (status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200) << "the server no longer answers a good request";
}

TEST(PeerHostileClients, OnlyLoopbackNamesOfThisPortAreServed) {
  PeerServerFixture server;
  const std::string port = std::to_string(server.port);
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1 with the port", ready_request("Host: 127.0.0.1:" + port + "\r\n"), 200},
      {"localhost in capitals", ready_request("Host: LocalHost:" + port + "\r\n"), 200},
      {"[::1] with the port", ready_request("Host: [::1]:" + port + "\r\n"), 200},
      {"a loopback name without a port", ready_request("Host: localhost\r\n"), 200},
      {"no Host at all", ready_request(""), 200},
      {"a page's own name", ready_request("Host: evil.example\r\n"), 421},
      {"a page's name with this port", ready_request("Host: evil.example:" + port + "\r\n"), 421},
      {"a name that starts as loopback", ready_request("Host: 127.0.0.1.evil.example:" + port + "\r\n"), 421},
      {"another port", ready_request("Host: 127.0.0.1:1\r\n"), 421},
      {"an empty port", ready_request("Host: 127.0.0.1:\r\n"), 421},
      {"a page's preflight", "OPTIONS /v1/oneshot HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421},
      {"a page's origin without the token",
       ready_request("Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", false), 401},
      {"a page's origin and name", ready_request("Host: evil.example\r\nOrigin: http://evil.example\r\n"), 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = server.exchange(c.bytes);
    EXPECT_EQ(reply.status(), c.status) << reply.bytes;
    if (c.status == 421) {
      EXPECT_EQ(support::parsed_json(reply.body())["error"], peer::http::FOREIGN_HOST_TEXT);
    }
  }
}

// Sends one byte of a head at a time, a little apart, until the server
// closes or `give_up` passes; returns when the server closed.
Clock::time_point trickle_until_closed(std::uint16_t port, Clock::time_point give_up) {
  RawClient client(port);
  const std::string head = ready_request("");
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !closed && Clock::now() < give_up; at = (at + 1) % 20) {
      if (::send(client.fd(), &head[at], 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  (void)client.read_all();
  closed = true;
  const auto at = Clock::now();
  trickle.join();
  return at;
}

TEST(PeerHostileClients, AHeadTrickledByteByByteIsCutAtTheRequestDeadline) {
  PeerServerFixture server(std::chrono::milliseconds(300));
  const auto started = Clock::now();
  std::vector<std::thread> clients;
  std::vector<Clock::time_point> closed(3);
  for (std::size_t i = 0; i < closed.size(); ++i) {
    clients.emplace_back([&, i] { closed[i] = trickle_until_closed(server.port, started + std::chrono::seconds(8)); });
  }
  for (auto& client : clients) client.join();
  for (const auto at : closed) {
    // Each byte came well within any limit per read; only a deadline for
    // the whole request ends it.
    EXPECT_LT(at - started, std::chrono::seconds(4));
  }
  expect_answers_again(server);
}

TEST(PeerHostileClients, TokenRequestsPastTheirCapAreTurnedAwayAtOnce) {
  constexpr std::size_t CAP = 4;
  PeerServerFixture server(std::chrono::seconds(20), CAP);
  // Event streams carry the token and hold their places for as long as
  // they stay open.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (std::size_t i = 0; i < CAP; ++i) {
    holders.push_back(std::make_unique<RawClient>(server.port));
    holders.back()->send("GET /v1/events?token=" + std::string(TOKEN) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(holders.back()->read_exactly(12), "HTTP/1.1 200");
  }
  const auto started = Clock::now();
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const auto reply = server.exchange(ready_request(""));
    ASSERT_EQ(reply.status(), 503) << reply.bytes;
    EXPECT_EQ(support::parsed_json(reply.body())["error"], peer::server::TOO_MANY_CONNECTIONS_TEXT);
  }
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  holders.clear();
  expect_answers_again(server);
}

// A local process that keeps a crowd of idle connections open, each renewed
// as soon as the server closes it, leaves the token holder served: an idle
// connection gives its place to a newer one, and one that has sent its head
// is never the one that gives way.
TEST(PeerHostileClients, IdleConnectionsRenewedAsTheyCloseDoNotKeepTheTokenHolderOut) {
  struct Crowd {
    std::size_t waiting_room;
    std::size_t idle;
  };
  // The shipped room against as many idle connections as there are places
  // for token requests, then a small room against twice its size.
  for (const Crowd crowd : {Crowd{peer::server::MAX_WAITING_CONNECTIONS, peer::server::MAX_OPEN_CONNECTIONS},
                            Crowd{8, 16}}) {
    SCOPED_TRACE(crowd.idle);
    PeerServerFixture server(std::chrono::seconds(20), peer::server::MAX_OPEN_CONNECTIONS, std::chrono::seconds(20),
                             crowd.waiting_room);
    std::atomic<bool> done{false};
    std::atomic<int> renewed{0};
    std::vector<std::thread> idle;
    for (std::size_t i = 0; i < crowd.idle; ++i) {
      idle.emplace_back([&] {
        while (!done) {
          RawClient client(server.port);
          // Short guard reads, so that the crowd notices the end of the test.
          timeval guard{0, 200'000};
          ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
          char byte;
          while (!done) {
            const ssize_t got = ::recv(client.fd(), &byte, 1, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
          }
          ++renewed;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the crowd is in
    int served = 0;
    for (int i = 0; i < 29; ++i) {
      if (server.exchange(ready_request("")).status() == 200) ++served;
    }
    done = true;
    for (auto& thread : idle) thread.join();
    if (crowd.waiting_room >= crowd.idle) {
      EXPECT_EQ(served, 29);
    } else {
      // A room smaller than the crowd makes way for newcomers before anyone
      // has sent a head, so on a loaded machine a request now and then gives
      // way before its head arrives; turned away at once, as it was before
      // the room made way, it would be served none at all.
      EXPECT_GE(served, 24);
    }
  }
}

TEST(PeerHostileClients, AConnectionThatSendsNoHeadIsClosedAtTheHeadDeadline) {
  PeerServerFixture server(std::chrono::seconds(20), peer::server::MAX_OPEN_CONNECTIONS,
                           std::chrono::milliseconds(200));
  const auto started = Clock::now();
  RawClient silent(server.port);
  const auto reply = silent.read_all();
  EXPECT_EQ(reply.status(), 0) << reply.bytes;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "held for the whole request deadline";
  // A head sent at once still has the request deadline for its body.
  RawClient slow_body(server.port);
  slow_body.send("POST /v1/attach HTTP/1.1\r\nAuthorization: Bearer " + std::string(TOKEN) +
                 "\r\nContent-Length: 2\r\n\r\n{");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  slow_body.send("}");
  EXPECT_EQ(slow_body.read_all().status(), 400);
}

TEST(PeerHostileClients, HeadsThatCannotBeFramedAreRefused) {
  PeerServerFixture server;
  const std::string port = std::to_string(server.port);
  std::string just_over = "GET /v1/ready HTTP/1.1\r\nAuthorization: Bearer " + std::string(TOKEN) + "\r\nX-Pad: ";
  just_over.resize(peer::http::MAX_HEAD_BYTES + 10, 'a');
  just_over += "\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"a page's name, then this server's", ready_request("Host: evil.example\r\nHost: 127.0.0.1:" + port + "\r\n"),
       400, peer::http::DUPLICATE_HOST_TEXT},
      {"this server's name twice", ready_request("Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n"),
       400, peer::http::DUPLICATE_HOST_TEXT},
      {"a head 1 MiB + 10 B, sent whole", just_over, 431, peer::http::HEADER_TOO_LARGE_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port);
    client.send(c.bytes);
    const auto reply = client.read_all();
    EXPECT_EQ(reply.status(), c.status) << reply.bytes.substr(0, 300);
    EXPECT_EQ(support::parsed_json(reply.body())["error"], c.error);
  }
  for (const std::string length : {"-1", "18446744073709551616", "4x", "0x4"}) {
    SCOPED_TRACE(length);
    const auto reply = server.exchange("POST /v1/release HTTP/1.1\r\nAuthorization: Bearer " + std::string(TOKEN) +
                                       "\r\nContent-Length: " + length + "\r\n\r\n{\"jobId\":\"x\"}");
    EXPECT_EQ(reply.status(), 400) << reply.bytes;
    EXPECT_EQ(support::parsed_json(reply.body())["error"], peer::http::INVALID_CONTENT_LENGTH_TEXT);
  }
  expect_answers_again(server);
}

// The descriptors this process has open, and the highest of them.
int highest_open_fd() {
  int highest = 2;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A client that needs exactly one descriptor, for a moment when the
// process has no other to spare.
int connect_raw(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

TEST(PeerHostileClients, OutOfDescriptorsTheAcceptLoopWaitsAndSaysSoOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's own runtime needs descriptors of this process, which the
  // test takes all of; the plain build runs it.
  GTEST_SKIP() << "not under a sanitizer: it takes every descriptor of the process";
#endif
  PeerServerFixture server;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ::testing::internal::CaptureStderr();
  // A low limit keeps the filling short; every descriptor below it is taken
  // but one, which the client takes, so the server's accept has none.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 32);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  const int seed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (seed >= 0) fillers.push_back(seed);
  for (int fd; seed >= 0 && (fd = ::fcntl(seed, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
  const bool exhausted = errno == EMFILE && fillers.size() > 1;
  if (!fillers.empty()) {
    ::close(fillers.back());
    fillers.pop_back();
  }
  const int client = connect_raw(server.port);
  const std::string request = ready_request("");
  const bool sent = client >= 0 && ::send(client, request.data(), request.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(request.size());

  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the loop meets EMFILE all along
  const double cpu_spent = process_cpu_seconds() - cpu_before;

  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::string reply;
  if (client >= 0) {
    char buffer[4096];
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
    ::close(client);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exhausted) << "the descriptors could not be filled";
  ASSERT_TRUE(sent) << "the client could not connect with its one descriptor";

  EXPECT_LT(cpu_spent, 0.5) << "the accept loop spins while descriptors run out";
  std::size_t lines = 0;
  for (std::size_t at = said.find("accept error: "); at != std::string::npos; at = said.find("accept error: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << said.substr(0, 2000);
  EXPECT_NE(said.find("[virelo-peer] accept error: Too many open files"), std::string::npos) << said.substr(0, 2000);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << "the waiting client was not served once descriptors "
                                                           "were free: "
                                                        << reply;
  expect_answers_again(server);
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Every kind of hostile client at once, over and over for a while: each
// gets its refusal (or, past the cap, the busy answer), no connection
// outlives its deadline, and a good request is served at the end.
TEST(PeerHostileClients, AHostileCrowdLeavesTheServerAnswering) {
  constexpr std::size_t CAP = 8;
  PeerServerFixture server(std::chrono::milliseconds(300), CAP);
  const std::string port = std::to_string(server.port);
  const std::string pad = "X-Pad: " + std::string(1000, 'a') + "\r\n";
  std::string huge_head = "GET /v1/ready HTTP/1.1\r\n";
  while (huge_head.size() <= 1024 * 1024 + 64 * 1024) huge_head += pad;
  struct Attack {
    std::string name;
    std::string bytes;
    int status;  // 0: the server closes without a reply
  };
  const std::vector<Attack> attacks = {
      {"a page's name", ready_request("Host: evil.example:" + port + "\r\nOrigin: http://evil.example\r\n"), 421},
      {"a page's origin", ready_request("Origin: http://evil.example\r\n", false), 401},
      {"a head past its limit", huge_head, 431},
      {"a body claimed past its limit",
       "POST /v1/oneshot HTTP/1.1\r\nAuthorization: Bearer " + std::string(TOKEN) +
           "\r\nContent-Length: 100000000\r\n\r\n{",
       413},
      {"a body that is not JSON", peer_test::request("POST", "/v1/attach", "{\"rootPath\":"), 400},
      {"a head that never ends", "GET /v1/ready HTTP/1.1\r\nX-Slow: 1\r\n", 0},
  };
  const std::size_t threads_before = thread_count();
  const auto until = Clock::now() + std::chrono::seconds(2);
  std::atomic<int> rounds{0};
  std::vector<std::thread> attackers;
  for (const Attack& attack : attacks) {
    attackers.emplace_back([&] {
      while (Clock::now() < until) {
        RawClient client(server.port);
        try {
          client.send(attack.bytes);
        } catch (const std::exception&) {
          // Turned away before all of it was taken.
        }
        const auto reply = client.read_all();
        if (reply.status() != 503) EXPECT_EQ(reply.status(), attack.status) << attack.name;
        ++rounds;
      }
    });
  }
  // Connections that say nothing and are dropped again, many at once.
  attackers.emplace_back([&] {
    while (Clock::now() < until) {
      std::vector<std::unique_ptr<RawClient>> crowd;
      for (int i = 0; i < 50; ++i) crowd.push_back(std::make_unique<RawClient>(server.port));
    }
  });
  for (auto& attacker : attackers) attacker.join();
  EXPECT_GT(rounds, static_cast<int>(attacks.size()));
  expect_answers_again(server);
  // The connection tasks have ended, as their deadline says.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (thread_count() > threads_before + 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(thread_count(), threads_before + 1);
}

// Seeded random requests over real sockets, cut at random points and sent
// in random pieces, the sending side closed after them: every answer is
// one whole reply with a status of the server's own, its length right, and
// a good request is served at the end.
TEST(PeerHostileClients, RandomHeadsOverTheSocketGetWholeRepliesOrNone) {
  PeerServerFixture server(std::chrono::milliseconds(2000), peer::server::MAX_OPEN_CONNECTIONS,
                           std::chrono::milliseconds(500));
  std::mt19937 random(20261227);
  const std::string token_header = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
  const std::vector<std::string> atoms = {
      "GET /v1/ready HTTP/1.1\r\n", "POST /v1/release HTTP/1.1\r\n", "OPTIONS /x HTTP/1.1\r\n",
      "GET /nowhere HTTP/1.1\r\n", token_header, "Host: 127.0.0.1\r\n", "Host: evil.example\r\n",
      "Content-Length: 3\r\n", "Content-Length: -1\r\n", "Content-Length: 99999999999999999999\r\n",
      "Content-Length: 9000000\r\n", "content-length:+2\r\n", "X: \xff\xfe\r\n", "\r\n", "\n", ":", "{}",
      "{\"jobId\":\"j\"}", std::string(1, '\0')};
  const std::set<int> statuses = {200, 204, 400, 401, 404, 413, 421, 431, 503};
  const int rounds =
#ifdef VV_SANITIZER_BUILD
      60;
#else
      300;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string bytes;
    const int count = std::uniform_int_distribution<int>(1, 12)(random);
    for (int i = 0; i < count; ++i) bytes += atoms[random() % atoms.size()];
    if (random() % 3 != 0) bytes += "\r\n";
    if (random() % 40 == 0) bytes.insert(0, std::string(peer::http::MAX_HEAD_BYTES + random() % 3000, 'a'));
    bytes.resize(std::uniform_int_distribution<std::size_t>(bytes.size() / 2, bytes.size())(random));
    SCOPED_TRACE(round);
    RawClient client(server.port);
    try {
      client.send_in_pieces(bytes, std::uniform_int_distribution<std::size_t>(1, 4096)(random));
      client.close_sending();
    } catch (const std::exception&) {
      // Refused before all of it was taken.
    }
    const auto reply = client.read_all();
    if (reply.bytes.empty()) continue;
    ASSERT_TRUE(statuses.contains(reply.status())) << reply.bytes.substr(0, 200);
    const std::size_t end = reply.bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(reply.head().find("\r\nContent-Length: " + std::to_string(reply.body().size()) + "\r\n"),
              std::string::npos)
        << reply.bytes.substr(0, 200);
  }
  expect_answers_again(server);
}

}  // namespace hostile_clients_test
