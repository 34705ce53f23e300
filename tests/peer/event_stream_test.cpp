// The event stream: its head and frames byte for byte, events published by a
// window and by the desktop's cancel path, the replay of cancelled jobs to
// streams that connect later, a stream whose client left letting go of its
// task, and the program's quit ending every stream at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "peer/http/reply.hpp"
#include "peer_fixture.hpp"
#include "platform/runtime/spawn.hpp"

namespace {

using peer_test::PeerServerFixture;
using peer_test::RawClient;
using peer_test::TOKEN;
using platform::Json;

const std::string HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\n\r\n";

std::string ready_frame(const PeerServerFixture& server) {
  return "data: {\"baseUrl\":\"http://127.0.0.1:" + std::to_string(server.port) + "\",\"type\":\"peer_ready\"}\n\n";
}

// Opens a stream with the query form of the token and reads its head and
// first `frames` bytes.
std::string open_stream(RawClient& client, std::size_t bytes) {
  client.send("GET /v1/events?token=" + std::string(TOKEN) + " HTTP/1.1\r\n\r\n");
  return client.read_exactly(bytes);
}

bool wait_for_subscribers(peer::PeerController& controller, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (controller.events().subscriber_count() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(PeerEventStreamIntegration, StreamsGetPublishedEventsAndTheCancelledJobsReplayed) {
  PeerServerFixture server;
  ASSERT_EQ(HEAD.size(), 133u);
  RawClient live(server.port);
  ASSERT_EQ(open_stream(live, HEAD.size() + ready_frame(server).size()), HEAD + ready_frame(server));
  ASSERT_TRUE(wait_for_subscribers(*server.controller, 1));

  auto published = server.app.shell->invoke("main", "virelo_peer_publish_event",
                                            Json{{"event", {{"kind", "hello"}, {"n", 1}}}});
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, Json());
  // Once the window's event has come, the stream is past its replay.
  const std::string hello = "data: {\"kind\":\"hello\",\"n\":1}\n\n";
  ASSERT_EQ(live.read_exactly(hello.size()), hello);
  server.controller->publish_job_cancelled("  job-1 ", "thread-a");
  server.controller->publish_job_cancelled("job-2", std::nullopt);
  server.controller->publish_job_cancelled("   ", "ignored");
  const std::string live_frames =
      "data: {\"jobId\":\"job-1\",\"reason\":\"Stopped by you.\",\"threadId\":\"thread-a\",\"type\":\"session_cancelled\"}\n\n"
      "data: {\"jobId\":\"job-2\",\"reason\":\"Stopped by you.\",\"threadId\":null,\"type\":\"session_cancelled\"}\n\n";
  EXPECT_EQ(live.read_exactly(live_frames.size()), live_frames);

  server.controller->clear_job_cancelled("job-2");
  RawClient later(server.port);
  const std::string replay =
      "data: {\"jobId\":\"job-1\",\"reason\":\"Stopped by you.\",\"type\":\"session_cancelled\"}\n\n";
  EXPECT_EQ(open_stream(later, HEAD.size() + ready_frame(server).size() + replay.size()),
            HEAD + ready_frame(server) + replay);

  // Clients that leave end their streams without any event to write.
  live.close();
  later.close();
  EXPECT_TRUE(wait_for_subscribers(*server.controller, 0))
      << server.controller->events().subscriber_count() << " streams still held";
}

// The way out cancels the program's tasks and waits for them: a follower's
// stream is told the desktop closed and ends at once, not when the wait for
// it gives up.
TEST(PeerEventStreamIntegration, QuitEndsEveryStreamAtOnceSayingTheDesktopClosed) {
  PeerServerFixture server;
  std::vector<std::unique_ptr<RawClient>> followers;
  for (int i = 0; i < 3; ++i) {
    followers.push_back(std::make_unique<RawClient>(server.port));
    ASSERT_EQ(open_stream(*followers.back(), HEAD.size() + ready_frame(server).size()), HEAD + ready_frame(server));
  }
  ASSERT_TRUE(wait_for_subscribers(*server.controller, followers.size()));
  const auto began = std::chrono::steady_clock::now();
  auto& tasks = platform::runtime::process_tasks();
  tasks.token().cancel();
  const auto unfinished = tasks.drain(std::chrono::seconds(4));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  EXPECT_LT(took, std::chrono::seconds(2)) << "the way out waited for the streams";
  const std::string closed = "data: {\"reason\":\"The desktop closed.\",\"type\":\"desktop_closed\"}\n\n";
  for (auto& follower : followers) EXPECT_EQ(follower->read_all().bytes, closed);
}

// A follower that stopped reading (a suspended `handle`, a stuck client)
// leaves its stream waiting to write once the sockets' room is gone: the
// quit ends that wait too, rather than the way out giving up on the task.
TEST(PeerEventStreamIntegration, QuitEndsAStreamWhoseFollowerStoppedReading) {
  PeerServerFixture server;
  RawClient stuck(server.port);
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(open_stream(stuck, HEAD.size() + ready_frame(server).size()), HEAD + ready_frame(server));
  RawClient reading(server.port);
  ASSERT_EQ(open_stream(reading, HEAD.size() + ready_frame(server).size()), HEAD + ready_frame(server));
  ASSERT_TRUE(wait_for_subscribers(*server.controller, 2));
  // Far more than the two sockets hold; the reading follower takes its share.
  const Json big = {{"type", "filler"}, {"text", std::string(1024 * 1024, 'f')}};
  const std::size_t frame = peer::http::sse_frame(big).size();
  for (int i = 0; i < 24; ++i) {
    server.controller->events().send(big);
    ASSERT_EQ(reading.read_exactly(frame).size(), frame);
  }
  // The stuck stream's task is now waiting in a write.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto began = std::chrono::steady_clock::now();
  auto& tasks = platform::runtime::process_tasks();
  tasks.token().cancel();
  const auto unfinished = tasks.drain(std::chrono::seconds(4));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  EXPECT_LT(took, std::chrono::seconds(2)) << "the way out waited for a stream that could not write";
  const std::string closed = "data: {\"reason\":\"The desktop closed.\",\"type\":\"desktop_closed\"}\n\n";
  EXPECT_EQ(reading.read_all().bytes, closed);
}

TEST(PeerEventStreamIntegration, ASlowStreamLosesTheOldestEventsOnly) {
  peer::EventBroadcast events;
  auto subscription = events.subscribe();
  for (int i = 0; i < 70; ++i) events.send(Json(i));
  for (int expected = 6; expected < 70; ++expected) {
    auto next = subscription->next(std::chrono::milliseconds(0));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, Json(expected));
  }
  EXPECT_FALSE(subscription->next(std::chrono::milliseconds(0)));
}

// curl as an outside client would use it: the header form on a route, and
// the query form on a stream read with -N until curl gives up.
TEST(PeerEventStreamIntegration, CurlReadsTheReadyRouteAndTheStream) {
  PeerServerFixture server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
  };
  EXPECT_EQ(run("curl -sS -H 'Authorization: Bearer " + std::string(TOKEN) + "' " + base + "/v1/ready"),
            R"({"executionSurface":"workspace_canvas_v1","ok":true,"peerReady":true,"providerReady":false,"yolo":true})");
  EXPECT_EQ(run("curl -sS -N --max-time 1 '" + base + "/v1/events?token=" + std::string(TOKEN) + "' 2>/dev/null"),
            ready_frame(server));
}

}  // namespace
