// A provider's Retry-After sets the pause before the next attempt of a
// retried call: read as seconds or as an HTTP date, capped, never shorter
// than the usual pause, and still cut short by a stop.

#include "llm/retry_after.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"

namespace llm {
namespace {

using support::FakeModelServer;
using Reply = FakeModelServer::Reply;
using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// 2026-03-01 12:00:00 UTC.
const std::chrono::system_clock::time_point NOON = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h;

TEST(RetryAfter, ValuesItReads) {
  struct Case {
    std::string value;
    std::optional<Millis> wait;
  };
  // Dates are measured against NOON, so 12:00:05 gives 5000 ms, and a date in the past gives zero,
  // not a negative wait. A number too large for 64 bits becomes the cap, but the date one day
  // ahead stays at 86400000 ms: capping it is left to retry_wait_after. Unreadable values give no
  // wait at all, which is distinct from zero; they include impossible dates and any zone other
  // than GMT.
  const std::vector<Case> cases = {
      {"2", 2000ms},
      {" 120 ", 120000ms},
      {"0", 0ms},
      {"99999999999999999999", std::chrono::duration_cast<Millis>(RETRY_AFTER_CAP)},
      {"Sun, 01 Mar 2026 12:00:05 GMT", 5000ms},
      {"Sun, 01 Mar 2026 11:59:00 GMT", 0ms},
      {"Mon, 02 Mar 2026 12:00:00 GMT", 86400000ms},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 01 Foo 2026 12:00:05 GMT", std::nullopt},
      {"Sun, 31 Feb 2026 12:00:05 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 25:00:05 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 12:00:05 UTC", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_retry_after(c.value, NOON), c.wait) << "'" << c.value << "'";
  }
}

TEST(RetryAfter, TheWaitIsTheLongerOfTheUsualPauseAndTheAskedOneCapped) {
  struct Case {
    Millis usual;
    std::optional<Millis> asked;
    Millis wait;
  };
  // The result is the larger of the usual pause and the capped request. The cap limits only what
  // the provider asks for: in the last row the usual 120000 ms stands, although an hour was asked
  // and the cap cuts that down.
  const std::vector<Case> cases = {
      {750ms, std::nullopt, 750ms},
      {750ms, 2000ms, 2000ms},
      {750ms, 100ms, 750ms},
      {750ms, 3600000ms, std::chrono::duration_cast<Millis>(RETRY_AFTER_CAP)},
      {120000ms, 3600000ms, 120000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retry_wait_after(c.usual, c.asked), c.wait)
        << c.usual.count() << " " << (c.asked ? c.asked->count() : -1);
  }
}

struct Gate {
  bool pass = false;

  // The reader is built once, on first use, and shared by later calls. The field is required, so a
  // reply without "pass" fails to decode instead of quietly leaving the default false.
  static const platform::json_record::RecordReader<Gate>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<Gate>("Gate").required("pass", &Gate::pass);
    return reader;
  }
};

std::string http_date(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  // The zone is written literally because the parser accepts GMT and nothing else. The text takes
  // 29 characters, well within the buffer.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Status 429 is one of the retryable ones, so the call goes on to a second attempt and the header
// gets a chance to matter.
Reply too_many_requests(std::string retry_after) {
  Reply reply = Reply::whole(429, R"({"error":"slow down"})");
  reply.headers = {{"Retry-After", std::move(retry_after)}};
  return reply;
}

class RetryAfterIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // The home and XDG variables point there so that a completion does not read or write the
    // user's own files.
    home_ = std::filesystem::temp_directory_path() / ("vv-retry-after-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, home_.c_str(), 1);
    }
    set_endpoints(support::model_server_endpoints(server_));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::vector<ChatMessage> messages_ = {ChatMessage::user("Is it done?")};
  Json schema_ = Json{{"type", "object"}, {"properties", {{"pass", {{"type", "boolean"}}}}}};
  // The usual pause is far shorter than any asked one, so a gap that
  // reaches the asked wait can only come from the header.
  static constexpr CompletionTuning TUNING{.retry_pause = 5ms, .stream = StreamTuning{.time_divisor = 100}};
  FakeModelServer server_;
  std::filesystem::path home_;
};

TEST_F(RetryAfterIntegration, TheNextAttemptWaitsAsLongAsTheProviderAsked) {
  struct Case {
    std::string name;
    bool streamed;
    // A function, not a string, so that the date is worked out when the reply is queued. The first
    // case alone takes about a second, and a date fixed when the table was built would have lost
    // that much of its two seconds.
    std::function<std::string()> retry_after;
    Millis at_least;
  };
  // The lower bounds sit a little under the shortest wait asked for, to leave room for timing
  // differences. Both are far above the usual 5 ms.
  const std::vector<Case> cases = {
      {"seconds, not streamed", false, [] { return std::string("1"); }, 950ms},
      // The date has whole seconds: two seconds ahead asks for more than one.
      {"date, streamed", true, [] { return http_date(std::chrono::system_clock::now() + 2s); }, 900ms},
  };
  for (const Case& c : cases) {
    // A fresh server for each case keeps the request count and the queued replies separate. The
    // refusal is queued first, the good answer second.
    FakeModelServer server;
    server.push(too_many_requests(c.retry_after()));
    if (c.streamed) {
      server.push(Reply::sse({support::chunk_event(support::tool_call_delta(0, "c1", "gate", "{\"pass\":true}"),
                                                   "tool_calls")}));
    } else {
      server.push(support::whole_tool_call_reply("gate", Json{{"pass", true}}));
    }
    platform::runtime::CancellationToken token;
    const auto out =
        c.streamed ? structured_completion_stream_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "",
                                                           server.endpoint(), token, [](const ToolsStreamDelta&) {},
                                                           TUNING)
                   : structured_completion_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "", server.endpoint(),
                                                    token, TUNING);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_TRUE(out->value.pass) << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    // The gap is taken from the arrival times the server recorded, so the time for setting up the
    // call and decoding the result stays out of it.
    const auto gap = requests[1].raw.received_at - requests[0].raw.received_at;
    EXPECT_GE(gap, c.at_least) << c.name;
    EXPECT_LT(gap, 10s) << c.name;
  }
}

TEST_F(RetryAfterIntegration, AStopEndsALongAskedWait) {
  server_.push(too_many_requests("30"));
  // A good second reply is waiting, so a call that ignored the stop would succeed and fail the
  // assertion below.
  server_.push(support::whole_tool_call_reply("gate", Json{{"pass", true}}));
  platform::runtime::CancellationToken token;
  // Waits until the first request has arrived, so that the stop does not come before the call is
  // under way, and gives up after about 10 seconds. The thread is declared after the token and
  // joins when destroyed, so the token outlives it.
  std::jthread stopper([this, &token] {
    for (int tries = 0; tries < 2000 && server_.requests().empty(); ++tries) std::this_thread::sleep_for(5ms);
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto out =
      structured_completion_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "", server_.endpoint(), token, TUNING);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "stopped");
  // Ending within 10 seconds, when 30 were asked for, shows that the pause was interrupted and not
  // sat out. The single request below confirms that no second attempt followed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace llm
