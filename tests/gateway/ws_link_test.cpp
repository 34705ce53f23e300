// The broker link's I/O: the thread that connected reads and answers on its
// own thread while it runs the link, and the link keeps answering pings and
// sending other threads' frames while that thread is away.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/broker/ws_link.hpp"
#include "stalled_broker.hpp"
#include "support/test_broker.hpp"

namespace {

using gateway::broker::WsLink;
using gateway::state::LinkEvent;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds GUARD{5000};

// What the listener was handed, and on which thread.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> texts;

  void add(const LinkEvent& event) {
    if (event.kind != LinkEvent::Kind::text) return;
    std::lock_guard lock(mutex);
    texts.emplace_back(event.text, std::this_thread::get_id());
  }
  std::optional<std::pair<std::string, std::thread::id>> first() {
    std::lock_guard lock(mutex);
    if (texts.empty()) return std::nullopt;
    return texts.front();
  }
};

std::shared_ptr<WsLink> connect(const std::string& url, Heard& heard, milliseconds standby_after,
                                milliseconds write_limit = GUARD) {
  auto address = gateway::broker::parse_broker_url(url);
  if (!address) throw std::runtime_error(address.error());
  auto link =
      WsLink::connect(*address, [&heard](LinkEvent event) { heard.add(event); }, GUARD, standby_after, write_limit);
  if (!link) throw std::runtime_error(link.error());
  return *link;
}

std::shared_ptr<WsLink> connect(support::TestBroker& broker, Heard& heard, milliseconds standby_after) {
  return connect(broker.url(), heard, standby_after);
}

TEST(GatewayWsLinkIntegration, TheConnectingThreadReadsAndAnswersOnItsOwnThread) {
  support::TestBroker broker;
  Heard heard;
  // The link's own thread never takes over here.
  auto link = connect(broker, heard, milliseconds(60'000));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn);
  conn->send_text("command-1");
  const auto deadline = Clock::now() + GUARD;
  while (!heard.first() && Clock::now() < deadline) link->run_io(Clock::now() + milliseconds(50));
  const auto got = heard.first();
  ASSERT_TRUE(got) << "no frame within the guard";
  EXPECT_EQ(got->first, "command-1");
  EXPECT_EQ(got->second, std::this_thread::get_id());
  // Its own send is written by this thread too: nothing else runs the link.
  ASSERT_TRUE(link->send_text("answer-1"));
  EXPECT_EQ(conn->next_text(), "answer-1");
  link->shutdown();
}

TEST(GatewayWsLinkIntegration, WhileTheConnectingThreadIsAwayPingsAreAnsweredAndOthersFramesGoOut) {
  support::TestBroker broker;
  Heard heard;
  auto link = connect(broker, heard, WsLink::STANDBY_AFTER);
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn);
  // This thread never runs the link from here on, as during a slow command.
  conn->send_ping("p-1");
  conn->send_text("command-1");
  std::thread other([&] { EXPECT_TRUE(link->send_text("output-1")); });
  other.join();
  EXPECT_EQ(conn->next_text(), "output-1");
  const auto deadline = Clock::now() + GUARD;
  while ((conn->pongs().empty() || !heard.first()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(conn->pongs(), std::vector<std::string>{"p-1"});
  const auto got = heard.first();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "command-1");
  // Back at the link, this thread sends its own frame again.
  ASSERT_TRUE(link->send_text("answer-1"));
  EXPECT_EQ(conn->next_text(), "answer-1");
  link->shutdown();
  EXPECT_FALSE(link->send_text("late"));
}

// A wake-up the link's thread takes while the connecting thread is away (a
// presence pushed during a slow command) leaves nothing in the I/O for that
// thread to return on: its next run must still come back at once, not sleep
// until the broker happens to send something.
TEST(GatewayWsLinkIntegration, WhatTheLinksThreadRanInItsPlaceEndsTheConnectingThreadsNextRun) {
  support::TestBroker broker;
  Heard heard;
  auto link = connect(broker, heard, milliseconds(0));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn);
  const auto heard_count = [&] {
    std::lock_guard lock(heard.mutex);
    return heard.texts.size();
  };
  const auto wait_heard = [&](std::size_t count) {
    const auto deadline = Clock::now() + GUARD;
    while (heard_count() < count && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
    return heard_count() >= count;
  };
  // The first frame shows the link's thread runs the I/O.
  conn->send_text("while-away-1");
  ASSERT_TRUE(wait_heard(1));
  std::thread([&] { link->wake(); }).join();
  // A frame sent after the wake-up is read after it: by then the link's
  // thread has run the wake-up itself.
  conn->send_text("while-away-2");
  ASSERT_TRUE(wait_heard(2));
  {
    std::lock_guard lock(heard.mutex);
    for (const auto& text : heard.texts) EXPECT_NE(text.second, std::this_thread::get_id());
  }
  const auto started = Clock::now();
  link->run_io(started + GUARD);
  EXPECT_LT(Clock::now() - started, milliseconds(2000)) << "the run slept until its deadline";
  link->shutdown();
}

// Far more than the loopback socket buffers of a broker that reads nothing
// hold, so its write cannot finish.
constexpr std::size_t STUCK_FRAME_BYTES = 16 * 1024 * 1024;

TEST(GatewayWsLinkIntegration, AnOwnFrameTheBrokerStopsTakingFailsAtTheWriteLimitAndClosesTheLink) {
  gateway_test::StalledBroker broker([](gateway_test::StalledBroker::Ws&) {});
  constexpr milliseconds LIMIT{200};
  struct Outcome {
    platform::Result<void> sent;
    Clock::duration took;
    platform::Result<void> after;
  };
  std::promise<Outcome> done;
  auto outcome = done.get_future();
  std::thread owner([&] {
    try {
      Heard heard;
      auto link = connect(broker.url(), heard, WsLink::STANDBY_AFTER, LIMIT);
      const auto started = Clock::now();
      auto sent = link->send_text(std::string(STUCK_FRAME_BYTES, 'x'));
      const auto took = Clock::now() - started;
      auto after = link->send_text("next");
      done.set_value(Outcome{std::move(sent), took, std::move(after)});
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  const bool ended = outcome.wait_for(GUARD) == std::future_status::ready;
  // A write that never ends is ended here, so that the thread can be joined.
  if (!ended) broker.drop_all();
  owner.join();
  ASSERT_TRUE(ended) << "the write still waited after " << GUARD.count() << " ms";
  const Outcome got = outcome.get();
  ASSERT_FALSE(got.sent);
  EXPECT_EQ(got.sent.error(), gateway::broker::WRITE_TIMED_OUT_TEXT);
  EXPECT_GE(got.took, LIMIT);
  EXPECT_LT(got.took, milliseconds(3000));
  // The link is closed: the next frame fails at once with the same reason.
  ASSERT_FALSE(got.after);
  EXPECT_EQ(got.after.error(), gateway::broker::WRITE_TIMED_OUT_TEXT);
}

}  // namespace
