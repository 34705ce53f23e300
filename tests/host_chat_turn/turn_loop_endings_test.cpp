// Scripted turns that end otherwise than with speech: retries and failures
// of the stream, stops during the stream, the retry wait and a tool round,
// and replies with nothing usable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <condition_variable>
#include <mutex>

#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/tool_round/round_calls.hpp"
#include "loop_harness.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::LoopHarness;
using loop_test::text_chunk;
using platform::Json;
using support::FakeModelServer;

std::size_t count_of(const std::vector<std::string>& kinds, const std::string& kind) {
  return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

TEST(TurnLoopEndingsIntegration, ServerErrorIsRetriedThenTheAnswerSeals) {
  LoopHarness h;
  h.server.push(FakeModelServer::Reply::whole(500, "boom"));
  h.server.push(loop_test::speech_reply("Recovered."));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete");
  EXPECT_EQ(seal->value("assistantText", ""), "Recovered.");
  EXPECT_EQ(h.wake_requests().size(), 2u);
  EXPECT_EQ(count_of(h.feed_kinds(), "attempt_start"), 2u);
}

TEST(TurnLoopEndingsIntegration, ARateLimitedWakeWaitsAsAskedAndTheWindowIsToldHowLong) {
  LoopHarness h;
  auto limited = FakeModelServer::Reply::whole(429, R"({"error":"slow down"})");
  limited.headers = {{"Retry-After", "1"}};
  h.server.push(std::move(limited));
  h.server.push(loop_test::speech_reply("Recovered."));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Recovered.");
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The harness's usual pause is a few milliseconds: only the header makes the gap.
  const auto gap = requests[1].raw.received_at - requests[0].raw.received_at;
  EXPECT_GE(gap, std::chrono::milliseconds(950));
  EXPECT_LT(gap, std::chrono::seconds(10));
  std::vector<Json> waits;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") == "retry_wait") waits.push_back(delta);
  }
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].value("waitMs", 0), 1000);
  EXPECT_EQ(waits[0].value("providerAsked", false), true);
}

TEST(TurnLoopEndingsIntegration, StreamFailuresEndTheTurnWithTheProviderText) {
  struct Case {
    std::vector<FakeModelServer::Reply> replies;
    std::size_t requests;
    std::string error_part;
  };
  std::vector<Case> cases;
  cases.push_back({{FakeModelServer::Reply::whole(401, "no key")}, 1, "(401 Unauthorized): no key"});
  cases.push_back({{FakeModelServer::Reply::whole(500, "one"), FakeModelServer::Reply::whole(500, "two"),
                    FakeModelServer::Reply::whole(502, "three")},
                   3,
                   "three"});
  for (auto& c : cases) {
    LoopHarness h;
    for (auto& reply : c.replies) h.server.push(std::move(reply));
    ASSERT_TRUE(h.start("Go"));
    auto seal = h.seal();
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->value("status", ""), "failed");
    EXPECT_NE(seal->value("error", "").find(c.error_part), std::string::npos) << seal->dump();
    EXPECT_EQ(h.wake_requests().size(), c.requests);
    EXPECT_TRUE(seal->contains("aggregateUsage"));
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->dump().find(c.error_part), std::string::npos);
  }
}

TEST(TurnLoopEndingsIntegration, AKeyTheProviderEchoesIsNeverShownNorStored) {
  const std::string key(loop_test::API_KEY);
  LoopHarness h;
  h.server.push(FakeModelServer::Reply::whole(
      401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"(","code":"invalid_api_key"}})"));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "failed");
  EXPECT_NE(seal->value("error", "").find("Incorrect API key provided: [redacted]"), std::string::npos)
      << seal->dump();
  ASSERT_EQ(h.wake_requests().size(), 1u);
  EXPECT_EQ(h.wake_requests()[0].header("Authorization"), "Bearer " + key);
  for (const auto& event : h.events()) {
    EXPECT_EQ(event.payload.dump().find(key), std::string::npos) << event.name << " " << event.payload.dump();
  }
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("[redacted]"), std::string::npos) << stored->dump();
  EXPECT_EQ(stored->dump().find(key), std::string::npos) << stored->dump();
}

TEST(TurnLoopEndingsIntegration, StopDuringTheRetryWaitEndsCancelledWithoutAnotherAttempt) {
  // A wait long enough to stop in; the stop must cut it short.
  host_chat_turn::loop::LoopServices services;
  services.stream.retry_wait = std::chrono::seconds(5);
  LoopHarness h(services);
  h.server.push(FakeModelServer::Reply::whole(500, "boom"));
  h.server.push(loop_test::speech_reply("never"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.start("Go"));
  ASSERT_TRUE(h.wait_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(h.stop());
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled");
  EXPECT_FALSE(seal->contains("error"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(h.wake_requests().size(), 1u);
}

TEST(TurnLoopEndingsIntegration, StopDuringTheStreamSealsCancelled) {
  LoopHarness h;
  h.server.push(FakeModelServer::Reply::sse({text_chunk("Thinking about")}, false).then_hang());
  ASSERT_TRUE(h.start("Go"));
  ASSERT_TRUE(h.wait_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(h.stop());
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled");
  EXPECT_EQ(seal->value("turnId", ""), "turn_loop_1");
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("cancelled"), std::string::npos);
}

// A model that pours out a huge answer: Stop seals the turn at once, not
// once the window has been shown what the model had already sent.
TEST(TurnLoopEndingsIntegration, StopDuringAHugeAnswerSealsAtOnce) {
  LoopHarness h;
  std::vector<Json> events;
  const std::string piece(1024, 'a');
  // Under the answer's budget, so the stream stays open until the stop.
  for (int i = 0; i < 3 * 1024; ++i) events.push_back(text_chunk(piece + " "));
  h.server.push(FakeModelServer::Reply::sse(events, false).then_hang());
  ASSERT_TRUE(h.start("Write a lot"));
  const auto streaming = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.feed_deltas().empty() && std::chrono::steady_clock::now() < streaming) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(h.feed_deltas().empty()) << "nothing of the answer reached the window";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.stop());
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  // Generous for a loaded machine; the fault took tens of seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
  EXPECT_EQ(seal->value("status", ""), "cancelled");
}

// Assistant feed items the window got so far.
std::size_t answer_items(LoopHarness& h) {
  std::size_t count = 0;
  for (const Json& delta : h.feed_deltas()) count += delta.value("kind", "") == "assistant" ? 1 : 0;
  return count;
}

// The first seal of the turn, and when the window got it.
std::optional<std::pair<Json, std::chrono::steady_clock::time_point>> timed_seal(LoopHarness& h) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& event : h.events()) {
      if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn") {
        return std::make_pair(event.payload["body"], std::chrono::steady_clock::now());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// A model that sends its whole answer at once: the window has seen none of
// it when the reply ends, yet the turn seals right after the last byte, not
// once the answer has been typed out (which took 0.42 s for 1,300
// characters and a second for a long one).
TEST(TurnLoopEndingsIntegration, AnAnswerSentAtOnceSealsRightAfterTheReply) {
  for (const std::size_t chars : {std::size_t{1'300}, std::size_t{20'000}}) {
    SCOPED_TRACE(std::to_string(chars) + " characters");
    LoopHarness h;
    const std::string answer(chars, 'a');
    h.server.push(loop_test::speech_reply(answer));
    ASSERT_TRUE(h.start("Go"));
    ASSERT_TRUE(h.wait_requests(1));
    // The fake server writes the whole reply as soon as it has the request.
    const auto replied = std::chrono::steady_clock::now();
    auto seal = timed_seal(h);
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->first.value("assistantText", ""), answer);
    // A tick and the turn's store, with room for a loaded machine (a
    // sanitizer build under load took 152 ms); still under the 0.42 s the
    // typing-out took for the shorter answer.
    EXPECT_LT(seal->second - replied, std::chrono::milliseconds(300));
    // The window was shown the whole answer before the seal.
    EXPECT_EQ(loop_test::shown_answer(h.feed_deltas()), answer);
  }
}

TEST(TurnLoopEndingsIntegration, StopWithALongBacklogSealsAtOnceAndKeepsTheWholeAnswer) {
  // 20,000 characters arrive far faster than the window is shown them
  // while the reply streams, so most are still unrevealed when the person
  // stops. (Once the reply has ended the rest is shown at once, see
  // AnAnswerSentAtOnceSealsRightAfterTheReply.)
  std::string answer;
  std::vector<Json> chunks;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "line " + std::to_string(1000 + i) + std::string(91, '.') + "\n";
    answer += piece;
    chunks.push_back(text_chunk(piece));
  }
  ASSERT_GE(answer.size(), 20000u);
  LoopHarness h;
  auto reply = FakeModelServer::Reply::sse(chunks, false);
  reply.then_hang();
  h.server.push(std::move(reply));
  ASSERT_TRUE(h.start("Go"));
  // Stop once the window is being shown the answer.
  const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer_items(h) < 5 && std::chrono::steady_clock::now() < shown_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(answer_items(h), 5u);
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.stop());
  const std::size_t items_at_stop = answer_items(h);
  const std::string shown_at_stop = loop_test::shown_answer(h.feed_deltas());

  auto seal = timed_seal(h);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->first.value("status", ""), "cancelled");
  // The backlog took seven seconds to show; the seal follows the stop
  // within a tick, with room here for a loaded machine.
  EXPECT_LT(seal->second - stopped_at, std::chrono::milliseconds(1500));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // At most a tick already on its way when the stop came.
  EXPECT_LE(answer_items(h), items_at_stop + 1);

  ASSERT_TRUE(h.wait_window_unbound());
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("cancelled"), std::string::npos);
  std::vector<std::string> stored_answers;
  for (const Json& message : stored->value("rawEvents", Json::array())) {
    if (message.value("role", "") == "assistant") stored_answers.push_back(message.value("content", ""));
  }
  // The turn keeps all the model sent before the stop: at least what the
  // window was shown, and on a quiet machine the whole reply (a loaded one
  // may not have read all of it yet when the stop came).
  ASSERT_EQ(stored_answers.size(), 1u);
  EXPECT_TRUE(answer.starts_with(stored_answers[0]));
  EXPECT_GE(stored_answers[0].size(), shown_at_stop.size());
}

// A workspace tool that holds its run until the test lets it go.
class HeldWorkspace : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view, const Json&, const house_tools::dispatch::RunContext&,
      const workspace_files::paths::ChatBinding&) const override {
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return house_tools::dispatch::ToolResult{"no matches", Json::object(), false, std::nullopt};
  }
  bool wait_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool started_ = false;
  bool released_ = false;
};

// The call that was running when the stop came still gives its result: its
// card closes with it before the seal, and nothing is left running to be
// abandoned.
TEST(TurnLoopEndingsIntegration, StopDuringAToolRoundClosesItsCardsThenSealsCancelled) {
  auto held = std::make_shared<HeldWorkspace>();
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::dispatch::DispatchRoutes{.workspace = held};
  LoopHarness h(services);
  h.server.push(FakeModelServer::Reply::sse(
      {call_chunk(0, "call_h", "workspace_query", "{\"query\":\"auth\"}"), finish_chunk("tool_calls")}));
  ASSERT_TRUE(h.start("Go"));
  ASSERT_TRUE(held->wait_started());
  ASSERT_TRUE(h.stop());
  held->release();
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled");

  std::vector<std::string> order;
  Json closed = Json::object();
  for (const auto& event : h.events()) {
    if (event.name == turn_bus::NOTIFY_EVENT) order.push_back(event.payload.value("action", ""));
    if (event.name == turn_bus::FEED_EVENT) {
      order.push_back(event.payload["delta"].value("kind", ""));
      if (order.back() == "tool_results") closed = event.payload["delta"]["events"][0];
    }
  }
  EXPECT_TRUE(loop_test::in_order(order, {"wake_return", "tool_results", "seal_host_turn"}))
      << testing::PrintToString(order);
  EXPECT_EQ(std::count(order.begin(), order.end(), "abandon_running_paints"), 0) << testing::PrintToString(order);
  EXPECT_EQ(closed.value("id", ""), "call_h");
  EXPECT_NE(closed.value("status", "running"), "running");
  EXPECT_EQ(h.wake_requests().size(), 1u);
}

TEST(TurnLoopEndingsIntegration, WithoutReceiptFamiliesToolCallsAreRefusedAndTheTurnFails) {
  LoopHarness h({}, false);
  h.server.push(FakeModelServer::Reply::sse(
      {call_chunk(0, "call_r", "workspace_query", "{\"query\":\"auth\"}"), finish_chunk("tool_calls")}));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "failed");
  EXPECT_EQ(seal->value("error", ""), host_chat_turn::loop::NO_RECEIPTS_TEXT);
  const auto deltas = h.feed_deltas();
  auto results = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "tool_results"; });
  ASSERT_NE(results, deltas.end());
  EXPECT_EQ((*results)["events"][0].value("error", ""), host_chat_turn::loop::NO_RECEIPTS_TEXT);
  EXPECT_EQ(h.wake_requests().size(), 1u);
}

TEST(TurnLoopEndingsIntegration, BlankRepliesReWakeThreeTimesThenFail) {
  LoopHarness h;
  h.server.on(FakeModelServer::streamed_with_tools(),
              FakeModelServer::Reply::sse({text_chunk("  "), finish_chunk("stop")}));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "failed");
  EXPECT_EQ(seal->value("error", ""), host_chat_turn::loop::EMPTY_REPLIES_TEXT);
  EXPECT_EQ(h.wake_requests().size(), 4u);
  EXPECT_EQ(count_of(h.feed_kinds(), "minted_request"), 4u);
}

// Replies that each carry text and a call that cannot run end the turn with
// the refusal that stopped it, not as replies without text or calls; an
// edit sent before any file was read is told to read the file once, not
// again on every retry.
TEST(TurnLoopEndingsIntegration, RepliesWhoseCallsCannotRunEndTheTurnNamingTheRefusal) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string cause;
  };
  const std::string read_first(host_chat_turn::tool_round::READ_BEFORE_EDIT_TIP);
  const std::vector<Case> cases{
      {"files_make_edits",
       Json{{"edits", {{{"path", "a.txt"}, {"exact_text_to_replace", "a"}, {"replacement_text", "b"}}}}},
       " Last refused (files_make_edits): " + read_first},
      {"no_such_tool", Json::object(),
       " Last refused (no_such_tool): action `no_such_tool` not in host available_action_names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    LoopHarness h;
    h.server.on(FakeModelServer::streamed_with_tools(),
                FakeModelServer::Reply::sse({text_chunk("On it."), call_chunk(0, "call_x", c.tool, c.arguments.dump()),
                                             finish_chunk("tool_calls")}));
    ASSERT_TRUE(h.start("Go"));
    auto seal = h.seal();
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->value("status", ""), "failed");
    const std::string error = seal->value("error", "");
    EXPECT_TRUE(error.starts_with(std::string(host_chat_turn::loop::UNRUNNABLE_CALLS_TEXT) + c.cause)) << error;
    const auto requests = h.wake_requests();
    ASSERT_EQ(requests.size(), 4u);
    // The instruction as it stands inside the request's JSON.
    const std::string quoted = Json(read_first).dump();
    const std::string tip = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      const std::string messages = requests[i].body["messages"].dump();
      std::size_t told = 0;
      for (auto at = messages.find(tip); at != std::string::npos; at = messages.find(tip, at + 1)) ++told;
      EXPECT_EQ(told, c.tool == "files_make_edits" ? 1u : 0u) << "request " << i + 1 << ": " << messages;
    }
  }
}

// The read instruction reaches the model even when an earlier reply of the
// turn already had its calls refused for another reason.
TEST(TurnLoopEndingsIntegration, AnEditBeforeAnyReadIsToldToReadFirstAfterAnEarlierRefusal) {
  LoopHarness h;
  h.server.push(FakeModelServer::Reply::sse({call_chunk(0, "call_x", "no_such_tool", "{}"), finish_chunk("tool_calls")}));
  h.server.push(FakeModelServer::Reply::sse(
      {call_chunk(0, "call_e", "files_make_edits",
                  R"({"edits":[{"path":"a.txt","exact_text_to_replace":"a","replacement_text":"b"}]})"),
       finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("I will read it first."));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string quoted = Json(host_chat_turn::tool_round::READ_BEFORE_EDIT_TIP).dump();
  EXPECT_EQ(requests[1].body["messages"].dump().find(quoted.substr(1, quoted.size() - 2)), std::string::npos);
  EXPECT_NE(requests[2].body["messages"].dump().find(quoted.substr(1, quoted.size() - 2)), std::string::npos)
      << requests[2].body["messages"].dump(1);
}

}  // namespace

namespace {

// The lane's clock runs a second ahead per pause, so long reasoning is
// revealed in a few real milliseconds.
class HastyPacer : public turn_bus::feed_lane::LanePacer {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now() + skew_.load(); }
  bool pause(std::chrono::steady_clock::duration, const platform::runtime::CancellationToken* cancel) override {
    skew_.store(skew_.load() + std::chrono::seconds(1));
    if (cancel != nullptr) return !cancel->wait_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

 private:
  std::atomic<std::chrono::steady_clock::duration> skew_{std::chrono::steady_clock::duration::zero()};
};

TEST(TurnLoopEndingsIntegration, OverlongReasoningIsCutAndTheNextWakeGetsTheNudge) {
  static HastyPacer pacer;
  host_chat_turn::loop::LoopServices services;
  services.pacer = &pacer;
  LoopHarness h(services);
  // The condenser refuses, so the continuation is the nudge alone.
  h.server.on(FakeModelServer::forced_tool("virelo_reasoning_bailout"),
              FakeModelServer::Reply::whole(401, "no condenser"));
  h.server.push(
      FakeModelServer::Reply::sse({support::chunk_event(Json{{"reasoning", std::string(33'500, 'r')}})}, false)
          .then_hang());
  h.server.push(loop_test::speech_reply("Acting now."));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Acting now.");

  std::vector<support::FakeModelServer::Request> wakes;
  for (const auto& request : h.wake_requests()) {
    if (!request.forced_tool()) wakes.push_back(request);
  }
  ASSERT_EQ(wakes.size(), 2u);
  const Json& last = wakes[1].body["messages"].back();
  EXPECT_EQ(last.value("role", ""), "system");
  EXPECT_EQ(last.value("content", ""), host_chat_turn::side_calls::BAILOUT_CONTINUE_TEXT);

  const auto deltas = h.feed_deltas();
  std::size_t minted = 0;
  bool bare_return = false;
  bool continued = false;
  for (const Json& d : deltas) {
    minted += d["kind"] == "minted_request";
    bare_return = bare_return || (d["kind"] == "wake_return" && !d.contains("branch"));
    continued = continued || (d["kind"] == "attempt_start" && d.value("continueReasoning", false));
  }
  EXPECT_EQ(minted, 1u);
  EXPECT_TRUE(bare_return);
  EXPECT_TRUE(continued);
}

// A turn cuts over-long reasoning twice at most: the third over-long wake
// streams to its end and its answer seals the turn.
TEST(TurnLoopEndingsIntegration, AThirdOverlongWakeIsNotCut) {
  static HastyPacer pacer;
  host_chat_turn::loop::LoopServices services;
  services.pacer = &pacer;
  LoopHarness h(services);
  h.server.on(FakeModelServer::forced_tool("virelo_reasoning_bailout"),
              FakeModelServer::Reply::whole(401, "no condenser"));
  const Json overlong = support::chunk_event(Json{{"reasoning", std::string(33'500, 'r')}});
  for (int cut = 0; cut < 2; ++cut) h.server.push(FakeModelServer::Reply::sse({overlong}, false).then_hang());
  h.server.push(FakeModelServer::Reply::sse(
      {overlong, loop_test::text_chunk("Thought it through."), loop_test::finish_chunk("stop")}));
  ASSERT_TRUE(h.start("Go"));
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Thought it through.") << seal->dump(2);

  std::size_t wakes = 0;
  std::size_t bailouts = 0;
  for (const auto& request : h.server.requests()) {
    if (request.forced_tool() == std::optional<std::string>("virelo_reasoning_bailout")) {
      ++bailouts;
    } else if (request.streamed() && request.body.value("messages", Json::array()).size() > 1) {
      ++wakes;
    }
  }
  EXPECT_EQ(wakes, 3u);
  EXPECT_EQ(bailouts, 2u);
}

}  // namespace

namespace {

TEST(TurnLoopEndingsIntegration, TheChatsDepositIsClearedByAnOrdinaryTurnAndKeptByAFailedOrchestratorTurn) {
  struct Case {
    std::string mode;
    FakeModelServer::Reply reply;
    bool kept;
  };
  std::vector<Case> cases;
  cases.push_back({"human", loop_test::speech_reply("Done."), false});
  cases.push_back({"tavrin", FakeModelServer::Reply::whole(401, "no key"), true});
  for (auto& c : cases) {
    LoopHarness h;
    const Json deposit{{"entries", Json::array()}, {"paths", Json::array({"/src/a.ts"})}};
    ASSERT_TRUE(h.lanes->set_current_versions_deposit(loop_test::THREAD, deposit));
    h.server.push(std::move(c.reply));
    ASSERT_TRUE(h.start("Go", Json{{"mode", c.mode}}));
    ASSERT_TRUE(h.seal());
    ASSERT_TRUE(h.wait_window_unbound());
    EXPECT_EQ(h.lanes->current_versions_deposit(loop_test::THREAD).has_value(), c.kept) << c.mode;
  }
}

}  // namespace

namespace {

TEST(TurnLoopEndingsIntegration, NoRunnableProviderFailsAfterTheFirstAnnouncedRequest) {
  LoopHarness h;
  ASSERT_TRUE(h.start("Go", Json{{"llm", Json{{"provider", "openai_compatible"}, {"model", "m"}}}}));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "failed");
  EXPECT_EQ(seal->value("error", ""), host_chat_turn::loop::NO_RUNNABLE_PROVIDER_TEXT);
  EXPECT_TRUE(h.server.requests().empty());

  std::vector<std::string> order;
  Json opened;
  for (const auto& event : h.events()) {
    if (event.name == turn_bus::NOTIFY_EVENT) {
      order.push_back(event.payload.value("action", ""));
      if (order.back() == "host_turn_context") opened = event.payload["body"];
    }
    if (event.name == turn_bus::FEED_EVENT) order.push_back(event.payload["delta"].value("kind", ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"host_turn_context", "minted_request", "seal_host_turn"}));
  EXPECT_EQ(opened.value("wakeIndex", 0), 1);
  EXPECT_EQ(opened.value("text", ""), "Go");
  EXPECT_EQ(opened.value("workspaceRoot", ""), h.root.string());
  EXPECT_FALSE(opened.contains("viaTavrin"));
}

}  // namespace

namespace {

// The stored turn `turn_id` of the harness's chat.
std::optional<Json> stored_turn_named(const LoopHarness& h, const std::string& turn_id) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  if (!database) return std::nullopt;
  auto thread = workspace_brain::load_thread(*database, loop_test::THREAD);
  if (!thread || !*thread) return std::nullopt;
  for (const Json& turn : (**thread).value("turns", Json::array())) {
    if (turn.value("id", "") == turn_id) return turn;
  }
  return std::nullopt;
}

// A full disk lets the turn's running stores through and refuses its last
// one: the window must not be left believing the turn ended as it would
// have been stored. The seal waits a moment for the store; a store that
// takes longer (always, for a flooding answer) seals the turn again as
// failed once it has failed. Once space is back, the chat's next turn
// stores that last state before its own, so the turn ends in the history
// as it really ended.
TEST(TurnLoopEndingsIntegration, AnUnsavedEndSealsFailedAndLandsWithTheNextTurn) {
  struct Case {
    const char* name;
    FakeModelServer::Reply reply;
    std::string turn_error;  // the turn's own error, kept before the store's
    std::string stored_status;
  };
  std::vector<Case> cases;
  cases.push_back({"answer", loop_test::speech_reply("Done."), "", "turn_complete"});
  cases.push_back({"provider failure", FakeModelServer::Reply::whole(401, "no key"), "no key", "failed"});
  cases.push_back({"flooding answer",
                   loop_test::speech_reply(std::string(host_chat_turn::loop::SEAL_WAITS_UNDER_BYTES + 1024, 'w')), "",
                   "turn_complete"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h;
    auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
    ASSERT_TRUE(database);
    {
      auto brain = workspace_brain::open(*database);
      ASSERT_TRUE(brain) << brain.error();
      ASSERT_TRUE(brain->execute(
          "CREATE TRIGGER disk_full BEFORE UPDATE ON turns WHEN NEW.completed_at IS NOT NULL "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    h.server.push(std::move(c.reply));
    ASSERT_TRUE(h.start("Go"));
    // The turn's task ends only after its store did, and after the seal
    // that says how the store went.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.seals_of("turn_loop_1").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(h.wait_window_unbound());
    const std::vector<Json> seals = h.seals_of("turn_loop_1");
    ASSERT_GE(seals.size(), 1u);
    ASSERT_LE(seals.size(), 2u);
    if (seals.size() == 2) {
      // Sealed before the store failed, as the turn itself ended; the second
      // seal only changes the status and does not carry the words again.
      EXPECT_EQ(seals[0].value("status", ""), c.turn_error.empty() ? "turn_complete" : "failed");
      EXPECT_LT(seals[1].dump().size(), 16u * 1024);
    }
    const Json& seal = seals.back();
    EXPECT_EQ(seal.value("status", ""), "failed");
    const std::string error = seal.value("error", "");
    EXPECT_NE(error.find("Could not save turn turn_loop_1: "), std::string::npos) << error;
    EXPECT_NE(error.find("database or disk is full"), std::string::npos) << error;
    EXPECT_NE(error.find(c.turn_error), std::string::npos) << error;
    auto unsaved = stored_turn_named(h, "turn_loop_1");
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(unsaved->value("status", ""), "running");

    {
      auto brain = workspace_brain::open(*database);
      ASSERT_TRUE(brain) << brain.error();
      ASSERT_TRUE(brain->execute("DROP TRIGGER disk_full"));
    }
    h.server.push(loop_test::speech_reply("Again."));
    ASSERT_TRUE(h.start("Once more", Json{{"turnId", "turn_loop_2"}}));
    auto next = h.seal(std::chrono::seconds(10), "turn_loop_2");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value("status", ""), "turn_complete");
    auto landed = stored_turn_named(h, "turn_loop_1");
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->value("status", ""), c.stored_status);
    const std::string stored_error = landed->value("error", "");
    EXPECT_EQ(stored_error.empty(), c.turn_error.empty()) << stored_error;
    EXPECT_NE(stored_error.find(c.turn_error), std::string::npos) << stored_error;
    EXPECT_TRUE(landed->value("completedAt", Json()).is_string());
    auto finished = stored_turn_named(h, "turn_loop_2");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->value("status", ""), "turn_complete");
  }
}

}  // namespace
