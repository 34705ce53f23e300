/*
 * Exercises the chat completion call and the retry loop around it against local servers that
 * answer, stall, trickle or flood. The fixture points the endpoint table at a fake model server
 * and lends each test a token that other threads can cancel. Replies are queued before the call
 * and served in queue order, so the posts in a test must follow the order of its pushes. Failures
 * are mostly compared as exact texts, because the retry decision is drawn from them. The flood
 * test stands apart and runs its work in a child, where peak memory can be measured.
 */
#include "llm/chat_post.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/cancel_watchdog.hpp"
#include "support/fake_model_server.hpp"
#include "support/flood_server.hpp"
#include "support/peak_memory.hpp"
#include "support/test_endpoints.hpp"
#include "llm/service_endpoints.hpp"

namespace llm {
namespace {

using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;
using namespace std::chrono_literals;

// Production limits divided by 200: the 240 s wait for the head becomes
// 1.2 s, the 30 s of silence 150 ms, the 300 s exchange 1.5 s and the
// loopback endpoint's 60 s connect 300 ms.
constexpr PostTuning FAST_POST{.time_divisor = 200};

// gtest builds a new fixture object for each test, so queued replies, recorded requests and a
// cancelled token do not carry over. The endpoints set in SetUp live outside the object and stay
// until the next set_endpoints call.
class ChatPostIntegration : public ::testing::Test {
 protected:
  void SetUp() override { set_endpoints(support::model_server_endpoints(server_)); }

  // Without a url the call goes to the configured OpenRouter base and its errors say so; with one,
  // they name an OpenAI-compatible endpoint.
  platform::Result<Json> post(std::optional<std::string> url, std::string key = "k", std::string session = "t-1",
                              PostTuning tuning = {}) {
    // The view borrows from url, which this function holds by value, so it stays valid until the
    // call returns.
    const auto view = url ? std::optional<std::string_view>(*url) : std::nullopt;
    return post_chat_completions(Json{{"model", "m"}}, key, "https://site.test", session, token_, view, tuning);
  }

  FakeModelServer server_;
  platform::runtime::CancellationToken token_;
};

TEST_F(ChatPostIntegration, AnswersHeadersAndFailures) {
  server_.push(Reply::whole(200, R"({"choices":[]})"));
  server_.push(Reply::whole(200, "not json"));
  server_.push(Reply::whole(500, "down"));
  server_.push(Reply::whole(307, "", "text/plain"));
  // A key of one blank counts as no key: the request is still sent, but requests[0] below has no
  // Authorization header.
  ASSERT_EQ(post(std::nullopt, " "), Json::parse(R"({"choices":[]})"));
  const auto bad_json = post(server_.endpoint() + "/chat/completions");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().starts_with("virelo.provider_body:")) << bad_json.error();
  EXPECT_EQ(post(server_.house_endpoint() + "/chat/completions").error(),
            "OpenAI-compatible endpoint error (500 Internal Server Error): down");
  // A redirect is an answer, not an invitation to resend the key elsewhere.
  EXPECT_EQ(post(std::nullopt).error(), "OpenRouter error (307 Temporary Redirect): ");

  const auto requests = server_.requests();
  // Four posts gave four requests, so post itself repeats nothing after a 500 or a 307. This is an
  // ASSERT because the indexes below would run past a shorter list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[0].header("HTTP-Referer"), "https://site.test");
  // Request 1 went to the plain endpoint and carries neither title nor thread id; request 2 went
  // to the house endpoint and carries the session given to post.
  EXPECT_FALSE(requests[1].header("X-Title"));
  EXPECT_FALSE(requests[1].header("X-Virelo-Thread-Id"));
  EXPECT_EQ(requests[2].header("X-Virelo-Thread-Id"), "t-1");
}

TEST_F(ChatPostIntegration, KeyEchoedInAnErrorBodyIsMasked) {
  const std::string key = "sk-echo-0123456789abcdef";
  // The body repeats the very key the call was made with. Just that stretch becomes [redacted];
  // the status and the rest of the JSON still reach the caller.
  server_.push(Reply::whole(401, R"({"error":"invalid key )" + key + R"("})"));
  const auto out = post(server_.endpoint() + "/chat/completions", key);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), R"(OpenAI-compatible endpoint error (401 Unauthorized): {"error":"invalid key [redacted]"})");
}

TEST_F(ChatPostIntegration, RetryStopsOnFinalErrorsAndCancellation) {
  int attempts = 0;
  // A refused connection is worth another try: attempt 1 fails, attempt 2 returns 7 and the loop
  // stops there.
  auto flaky = [&]() -> platform::Result<int> {
    ++attempts;
    if (attempts < 2) return platform::fail(std::string("virelo.provider_connect:refused"));
    return 7;
  };
  EXPECT_EQ(with_retry(token_, flaky, 1ms), 7);
  EXPECT_EQ(attempts, 2);

  attempts = 0;
  // A 401 would not change on a second try, so the loop hands the error back after one attempt.
  auto final_error = [&]() -> platform::Result<int> {
    ++attempts;
    return platform::fail(std::string("OpenRouter error (401 Unauthorized): "));
  };
  EXPECT_EQ(with_retry(token_, final_error, 1ms).error(), "OpenRouter error (401 Unauthorized): ");
  EXPECT_EQ(attempts, 1);

  attempts = 0;
  // The attempt number goes into the error, so the text shows which attempt it came from. It ends
  // in 3: the loop gives up after three attempts and returns the last error, not the first.
  auto always = [&]() -> platform::Result<int> {
    return platform::fail("OpenRouter error (503 Service Unavailable): " + std::to_string(++attempts));
  };
  EXPECT_EQ(with_retry(token_, always, 1ms).error(), "OpenRouter error (503 Service Unavailable): 3");

  // Cancelled during the real 750 ms pause: returns at once, no further attempt.
  attempts = 0;
  std::thread canceller([this] {
    std::this_thread::sleep_for(50ms);
    token_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(with_retry(token_, always).error(), "stopped");
  canceller.join();
  EXPECT_EQ(attempts, 1);
  // The bound lies between the cancel at 50 ms and the full pause of 750 ms, so a loop that slept
  // its pause out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

// Once a 500 status has arrived, a cancel in the middle of its body still yields the status text,
// with the partial body left out. Under a 200 the same cancel yields "stopped", since half a body
// is no answer.
TEST_F(ChatPostIntegration, CancelDuringErrorBodyStillReportsStatus) {
  server_.push(Reply::chunks({"partial"}, 500).then_hang());
  std::thread canceller([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  const auto out = post(server_.endpoint());
  canceller.join();
  EXPECT_EQ(out.error(), "OpenAI-compatible endpoint error (500 Internal Server Error): ");

  // The old token stays cancelled and would end the next call at once. Replacing it is free of
  // races because the thread that used it has been joined.
  token_ = platform::runtime::CancellationToken();
  server_.push(Reply::chunks({"{\"a\":"}, 200).then_hang());
  std::thread second([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  EXPECT_EQ(post(server_.endpoint()).error(), "stopped");
  second.join();
}

TEST_F(ChatPostIntegration, HungProviderEndsTheAttemptWithAClearText) {
  // 600 blanks at 5 ms apart last about 3 s, twice the scaled 1.5 s exchange limit, while each gap
  // stays far below the 150 ms silence limit. So only the limit on the whole exchange can end this
  // reply.
  Reply trickle = Reply::chunks({"{"});
  for (int i = 0; i < 600; ++i) trickle.then_delay(5ms).then_bytes(" ");
  struct Case {
    std::string name;
    Reply reply;
    std::string text;
  };
  // The texts quote the production limits of 240, 30 and 300 seconds even though the waits are
  // scaled down by FAST_POST.
  const std::vector<Case> cases = {
      {"never answers", Reply::no_answer(),
       "virelo.provider_start_timeout:OpenAI-compatible endpoint did not start a response within 240s."},
      {"sends the head, then nothing", Reply::chunks({R"({"choices":)"}).then_hang(),
       "virelo.provider_timeout:OpenAI-compatible endpoint sent no data for 30s."},
      {"never stops sending", trickle.then_hang(),
       "virelo.provider_timeout:OpenAI-compatible endpoint did not finish a response within 300s."},
      // The status is what a caller decides a retry on.
      {"stalls in an error body", Reply::chunks({"partial"}, 500).then_hang(),
       "OpenAI-compatible endpoint error (500 Internal Server Error): "},
  };
  for (const Case& c : cases) {
    token_ = platform::runtime::CancellationToken();
    server_.push(c.reply);
    const auto started = std::chrono::steady_clock::now();
    // Declared outside the inner block so that the result outlives the watchdog, which must be
    // gone before the checks run.
    platform::Result<Json> out = platform::fail(std::string("not run"));
    {
      const support::CancelWatchdog watchdog(token_, 20s);
      out = post(server_.endpoint() + "/chat/completions", "k", "t-1", FAST_POST);
    }
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.text) << c.name;
    // Each of these failures has to stay open to another attempt, the stalled 500 included.
    EXPECT_FALSE(is_non_retryable_http_error(out.error())) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
}

// Attempt 1 gets no head, attempt 2 stalls after one byte, attempt 3 gets the whole reply. Three
// is also the loop's limit, so the success arrives on the last attempt allowed.
TEST_F(ChatPostIntegration, RetryFollowsAnAttemptThatTimedOut) {
  server_.push(Reply::no_answer());
  server_.push(Reply::chunks({"{"}).then_hang());
  server_.push(Reply::whole(200, R"({"choices":[]})"));
  const support::CancelWatchdog watchdog(token_, 20s);
  const auto out =
      with_retry(token_, [&] { return post(server_.endpoint() + "/chat/completions", "k", "t-1", FAST_POST); }, 1ms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, Json::parse(R"({"choices":[]})"));
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(ChatPostIntegration, CancelEndsACallThatWaitsForItsHead) {
  server_.push(Reply::no_answer());
  std::thread canceller([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto out = post(server_.endpoint() + "/chat/completions");
  canceller.join();
  EXPECT_EQ(out.error(), "stopped");
  // The production wait for the head is four minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace llm

namespace llm {
namespace {

// A whole reply is read only as far as the call's answer can need: a flood,
// announced by its length or sent chunked without one, fails the call at
// its budget with a text that says so, is not asked for again, and costs a
// small multiple of the budget.
TEST(ChatPostFloodIntegration, AReplyPastItsBudgetFailsAtOnceWithoutGrowingTheProcess) {
  constexpr std::size_t FLOOD = 200 * support::MIB;
  // 35 bytes of JSON opening plus 65,496 letters make 65,531 bytes, just under 64 KiB.
  const std::string piece = "{\"choices\":[{\"message\":{\"content\":\"" + std::string(64 * 1024 - 40, 'a');
  struct Case {
    const char* name;
    support::FloodServer::Framing framing;
    std::size_t budget;
  };
  const std::vector<Case> cases = {
      {"announced length", support::FloodServer::Framing::Sized, WHOLE_REPLY_BUDGET_BYTES},
      {"chunked", support::FloodServer::Framing::Chunked, WHOLE_REPLY_BUDGET_BYTES},
      {"a call that asks for little", support::FloodServer::Framing::Chunked, 256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t sent = 0;
    // The lambda's findings come back as one line of text in run.report: bytes sent, attempts,
    // then the outcome.
    const support::PeakRun run = support::measure_in_child([&] {
      support::FloodServer server({piece}, FLOOD, c.framing, "application/json");
      llm::Endpoints endpoints = support::closed_endpoints();
      endpoints.openrouter_base = server.base_url();
      set_endpoints(endpoints);
      const platform::runtime::CancellationToken token;
      // One advice object is handed both to the call, through tuning, and to the retry loop, which
      // links the two.
      RetryAdvice advice;
      // A divisor of 4 leaves 75 s for the exchange, more than the 30 s allowed below, so the size
      // budget has to end the call and not that clock.
      const PostTuning tuning{.time_divisor = 4, .advice = &advice, .max_reply_bytes = c.budget};
      int attempts = 0;
      auto out = with_retry(
          token,
          [&] {
            ++attempts;
            return post_chat_completions(Json{{"model", "m"}}, "k", "https://site.test", "t-1", token, std::nullopt,
                                         tuning);
          },
          std::chrono::milliseconds(10), &advice);
      return std::to_string(server.sent()) + " " + std::to_string(attempts) + " " +
             (out ? std::string("answered") : out.error());
    });
    ASSERT_TRUE(run.finished);
    // stoull stops at the first space, which gives the byte count; the rest of the line starts
    // with the attempt count, expected to be 1.
    sent = std::stoull(run.report);
    const std::string report = run.report.substr(run.report.find(' ') + 1);
    std::printf("[ figures ] %s, %zu MiB reply: peak +%zu MiB in %lld ms; %s\n", c.name, FLOOD / support::MIB,
                run.growth_bytes / support::MIB, static_cast<long long>(run.took.count()), report.c_str());
    EXPECT_EQ(report, "1 virelo.provider_reply_too_large:OpenRouter sent a reply larger than " +
                              std::to_string(c.budget / 1024) + " KiB; it was not read further.");
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 3 * WHOLE_REPLY_BUDGET_BYTES);
    EXPECT_LT(run.took, std::chrono::seconds(30));
    // A quarter of the flood is 50 MiB. The margin leaves room for bytes the server had already
    // handed over when the reader stopped.
    EXPECT_LT(sent, FLOOD / 4);
  }
}

}  // namespace
}  // namespace llm
