#include "llm/chat_post.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"
#include "llm/service_endpoints.hpp"

namespace llm {
namespace {

using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;
using namespace std::chrono_literals;

class ChatPostIntegration : public ::testing::Test {
 protected:
  void SetUp() override { set_endpoints(support::model_server_endpoints(server_)); }

  platform::Result<Json> post(std::optional<std::string> url, std::string key = "k", std::string session = "t-1") {
    const auto view = url ? std::optional<std::string_view>(*url) : std::nullopt;
    return post_chat_completions(Json{{"model", "m"}}, key, "https://site.test", session, token_, view);
  }

  FakeModelServer server_;
  platform::runtime::CancellationToken token_;
};

TEST_F(ChatPostIntegration, AnswersHeadersAndFailures) {
  server_.push(Reply::whole(200, R"({"choices":[]})"));
  server_.push(Reply::whole(200, "not json"));
  server_.push(Reply::whole(500, "down"));
  server_.push(Reply::whole(307, "", "text/plain"));
  ASSERT_EQ(post(std::nullopt, " "), Json::parse(R"({"choices":[]})"));
  const auto bad_json = post(server_.endpoint() + "/chat/completions");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().starts_with("virelo.provider_body:")) << bad_json.error();
  EXPECT_EQ(post(server_.house_endpoint() + "/chat/completions").error(),
            "OpenAI-compatible endpoint error (500 Internal Server Error): down");
  // A redirect is an answer, not an invitation to resend the key elsewhere.
  EXPECT_EQ(post(std::nullopt).error(), "OpenRouter error (307 Temporary Redirect): ");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[0].header("HTTP-Referer"), "https://site.test");
  EXPECT_FALSE(requests[1].header("X-Title"));
  EXPECT_FALSE(requests[1].header("X-Virelo-Thread-Id"));
  EXPECT_EQ(requests[2].header("X-Virelo-Thread-Id"), "t-1");
}

TEST_F(ChatPostIntegration, KeyEchoedInAnErrorBodyIsMasked) {
  const std::string key = "sk-echo-0123456789abcdef";
  server_.push(Reply::whole(401, R"({"error":"invalid key )" + key + R"("})"));
  const auto out = post(server_.endpoint() + "/chat/completions", key);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), R"(OpenAI-compatible endpoint error (401 Unauthorized): {"error":"invalid key [redacted]"})");
}

TEST_F(ChatPostIntegration, RetryStopsOnFinalErrorsAndCancellation) {
  int attempts = 0;
  auto flaky = [&]() -> platform::Result<int> {
    ++attempts;
    if (attempts < 2) return platform::fail(std::string("virelo.provider_connect:refused"));
    return 7;
  };
  EXPECT_EQ(with_retry(token_, flaky, 1ms), 7);
  EXPECT_EQ(attempts, 2);

  attempts = 0;
  auto final_error = [&]() -> platform::Result<int> {
    ++attempts;
    return platform::fail(std::string("OpenRouter error (401 Unauthorized): "));
  };
  EXPECT_EQ(with_retry(token_, final_error, 1ms).error(), "OpenRouter error (401 Unauthorized): ");
  EXPECT_EQ(attempts, 1);

  attempts = 0;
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
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(ChatPostIntegration, CancelDuringErrorBodyStillReportsStatus) {
  server_.push(Reply::chunks({"partial"}, 500).then_hang());
  std::thread canceller([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  const auto out = post(server_.endpoint());
  canceller.join();
  EXPECT_EQ(out.error(), "OpenAI-compatible endpoint error (500 Internal Server Error): ");

  token_ = platform::runtime::CancellationToken();
  server_.push(Reply::chunks({"{\"a\":"}, 200).then_hang());
  std::thread second([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  EXPECT_EQ(post(server_.endpoint()).error(), "stopped");
  second.join();
}

}  // namespace
}  // namespace llm
