/*
 * Runs stream_tools_chat_completions against a fake model server and checks three things together:
 * the completion or error text returned, the deltas that reached the sink, and the requests the
 * server received. A test sets up the reply first and then calls stream(), which blocks until the
 * call ends. The fixture holds the server, the request body and the cancellation token for all
 * calls of a test, so a cancelled token has to be replaced before another call. Error texts are
 * mostly compared whole, because the retry decision is read from them.
 */
#include "llm/stream_completion.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/cancel_watchdog.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"
#include "llm/provider_errors.hpp"
#include "llm/service_endpoints.hpp"

namespace llm {
namespace {

using support::chunk_event;
using support::content_delta;
using support::FakeModelServer;
using support::sse_data;
using support::tool_call_delta;
using Reply = FakeModelServer::Reply;
using namespace std::chrono_literals;

// Production waits divided by 100: the 20 s start becomes 200 ms, the 30 s idle 300 ms.
// For the tests whose subject is a time-out.
constexpr StreamTuning FAST{.time_divisor = 100};
// Waits that a loaded machine's loopback server always beats (5 s start), for
// the tests whose subject is not a time-out.
constexpr StreamTuning ROOMY{.time_divisor = 4};

// Gives each test its own server, token and body, and points the process at a temporary home
// before any call is made.
class StreamIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    home_ = std::filesystem::temp_directory_path() / ("vv-llm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, home_.c_str(), 1);
    }
    // Endpoints are set for the process as a whole, so this must come before stream(), which reads
    // the site address from them.
    set_endpoints(support::model_server_endpoints(server_));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Keeps the deltas beside the result, so a test can also see what was shown before a call
  // failed.
  struct Outcome {
    platform::Result<ToolsCompletion> result;
    std::vector<ToolsStreamDelta> deltas;
  };

  // Without an endpoint the call takes the OpenRouter route, and its errors carry that name; with
  // one they say "OpenAI-compatible endpoint". The defaults use the roomy waits, so a test about
  // time-outs must pass FAST itself.
  Outcome stream(std::optional<std::string> endpoint = std::nullopt, std::string key = "sk-test",
                 std::string session = "", StreamTuning tuning = ROOMY,
                 const std::function<void(const ToolsStreamDelta&)>& also = {}) {
    // Starts as a failure because the sink needs the deltas list before there is any result to
    // store.
    Outcome out{platform::fail(std::string("not run")), {}};
    const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
      // Recorded before the extra callback runs, so a delta whose callback cancels the token still
      // appears in the list.
      out.deltas.push_back(delta);
      if (also) also(delta);
    };
    // The view points into the parameter, which lives until this function returns and so outlasts
    // the blocking call.
    const std::optional<std::string_view> view = endpoint ? std::optional<std::string_view>(*endpoint) : std::nullopt;
    out.result = stream_tools_chat_completions(body_, key, "test/model", current_endpoints().site_address, session,
                                               token_, sink, view, tuning);
    return out;
  }

  FakeModelServer server_;
  // Cancelling is lasting: a test that goes on after a stop assigns a new token here.
  platform::runtime::CancellationToken token_;
  Json body_ = Json{{"model", "test/model"}, {"stream", true}, {"messages", Json::array()}};
  std::filesystem::path home_;
};

TEST_F(StreamIntegration, PlainOpenAiChunksWithUsageAndOpenRouterHeaders) {
  // The finish reason and the model name arrive with the second piece of text, and the usage in an
  // event of its own. The model reported by the stream takes the place of the requested
  // "test/model".
  server_.push(Reply::sse({chunk_event(content_delta("Hi")), chunk_event(content_delta(" there"), "stop", "vendor/m-1"),
                           support::usage_event(12, 3, 0.01)}));
  const auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content, "Hi there");
  EXPECT_EQ(out.result->finish_reason, "stop");
  EXPECT_EQ(out.result->model, "vendor/m-1");
  // The third figure is the sum of the first two, 12 + 3 = 15.
  EXPECT_EQ(out.result->usage, (usage::LlmUsage{12, 3, 15, 0, 0.01}));
  EXPECT_EQ(out.result->raw_request_body, body_);
  EXPECT_EQ(out.deltas, (std::vector<ToolsStreamDelta>{Speech{"Hi", false}, Speech{" there", false}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw.method, "POST");
  EXPECT_EQ(requests[0].raw.target, "/api/v1/chat/completions");
  EXPECT_EQ(requests[0].body, body_);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[0].header("HTTP-Referer"), "https://site.test");
  EXPECT_EQ(requests[0].header("X-OpenRouter-Title"), "VudovoVeviz");
  EXPECT_EQ(requests[0].header("X-Title"), "VudovoVeviz");
  // No session was given, so no thread header may be sent.
  EXPECT_FALSE(requests[0].header("X-Virelo-Thread-Id"));
}

TEST_F(StreamIntegration, EndpointHeadersHouseThreadAndNoAttribution) {
  server_.on(FakeModelServer::any(), Reply::sse({chunk_event(content_delta("x"), "stop")}));
  // The house endpoint gets the thread id with its blanks trimmed, and a key made only of blanks
  // means no Authorization header at all.
  ASSERT_TRUE(stream(server_.house_endpoint() + "/chat/completions", "  ", " thread-1 ").result);
  // The same session on an ordinary endpoint must not be sent along, which the second request
  // proves.
  ASSERT_TRUE(stream(server_.endpoint() + "/chat/completions", "k", "thread-1").result);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw.target, "/api/house/v1/chat/completions");
  EXPECT_EQ(requests[0].header("X-Virelo-Thread-Id"), "thread-1");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[1].header("X-Virelo-Thread-Id"));
  // The referer and title headers belong to the OpenRouter route; an endpoint named by the caller
  // gets neither.
  for (const auto& request : requests) {
    EXPECT_FALSE(request.header("HTTP-Referer"));
    EXPECT_FALSE(request.header("X-Title"));
  }
}

TEST_F(StreamIntegration, KeyIsNeverSentOverPlainHttpToARemoteHost) {
  // Refused before any connection is tried, so neither host is ever reached.
  for (const std::string url : {"http://remote.invalid:9/v1/chat/completions",
                                "http://remote.invalid#@127.0.0.1:9/v1/chat/completions",
                                "http://user@127.0.0.1:9/v1/chat/completions"}) {
    const auto out = stream(url, "sk-secret");
    ASSERT_FALSE(out.result) << url;
    EXPECT_TRUE(out.result.error().starts_with("virelo.provider_http:refusing to send the API key"))
        << url << ": " << out.result.error();
    EXPECT_EQ(out.result.error().find("sk-secret"), std::string::npos);
  }
}

TEST_F(StreamIntegration, OpenRouterCommentsReasoningAndReasoningDetails) {
  // The two fragments share a type and carry no index, so they are joined into one entry: the
  // texts are appended, and format and signature are each taken from the fragment that has them.
  const Json detail1 = Json::parse(R"({"reasoning_details":[{"type":"reasoning.text","text":"Let","format":"x"}]})");
  const Json detail2 = Json::parse(R"({"reasoning_details":[{"type":"reasoning.text","text":" me","signature":"s"}]})");
  // The stream also carries a comment line, event and id fields, and an upper-case DATA line that
  // must not be read as data. The last line has no blank after "data:" and still ends the stream.
  server_.push(Reply::chunks({": OPENROUTER PROCESSING\n\n", sse_data(chunk_event(Json{{"reasoning", "Think"}})),
                              sse_data(chunk_event(Json{{"reasoning", "ing"}})), sse_data(chunk_event(detail1)),
                              sse_data(chunk_event(detail2)), "event: x\nid: 3\nDATA: {\"bad\":1}\n",
                              sse_data(chunk_event(content_delta("Done"), "stop")), "data:[DONE]\n"}));
  const auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  // Plain reasoning and the text inside the details go into one string in order of arrival:
  // "Think", "ing", "Let", " me".
  EXPECT_EQ(out.result->reasoning, "ThinkingLet me");
  ASSERT_TRUE(out.result->reasoning_details);
  EXPECT_EQ(platform::dump_compact(*out.result->reasoning_details),
            R"([{"format":"x","signature":"s","text":"Let me","type":"reasoning.text"}])");
  EXPECT_EQ(out.deltas, (std::vector<ToolsStreamDelta>{Reasoning{"Think"}, Reasoning{"ing"}, Reasoning{"Let"},
                                                       Reasoning{" me"}, Speech{"Done", false}}));
}

TEST_F(StreamIntegration, ParallelToolCallsInterleavedWithoutIdsAndCumulative) {
  // Slot 0 holds {"p": when the full {"p":"x"} arrives. The new text begins with what is held, so
  // it replaces it instead of being appended. Slot 1 has no id and gets one made from its index;
  // its first name stays, and the later "ignored" is dropped.
  server_.push(Reply::sse({
      chunk_event(tool_call_delta(0, "call_a", "read", R"({"p":)")),
      chunk_event(tool_call_delta(1, std::nullopt, "write", "")),
      chunk_event(tool_call_delta(0, std::nullopt, std::nullopt, R"({"p":"x"})")),  // cumulative resend
      chunk_event(tool_call_delta(1, std::nullopt, "ignored", R"({"q":1})")),
      chunk_event(tool_call_delta(1000000000000, "huge", "boom", "{}")),
      chunk_event(Json::object(), "tool_calls"),
  }));
  const auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  ASSERT_EQ(out.result->tool_calls.size(), 2u);
  EXPECT_EQ(out.result->tool_calls[0].id, "call_a");
  EXPECT_EQ(out.result->tool_calls[0].function.arguments, R"({"p":"x"})");
  EXPECT_EQ(out.result->tool_calls[1].id, "call_synth_1");
  EXPECT_EQ(out.result->tool_calls[1].function.name, "write");
  EXPECT_EQ(out.result->tool_calls[1].function.arguments, R"({"q":1})");
  EXPECT_EQ(out.result->finish_reason, "tool_calls");
  // The call numbered past the slots is not run, but it is named.
  ASSERT_EQ(out.result->unrun_tool_calls.size(), 1u);
  EXPECT_EQ(out.result->unrun_tool_calls[0].id, "huge");
  EXPECT_EQ(out.result->unrun_tool_calls[0].function.name, "boom");
  EXPECT_EQ(out.result->unrun_tool_call_count, 1u);
  // Six events give four deltas: the call with the huge index and the bare finish event send none.
  // The resend passes on just the new part, "x"}, so a receiver that appends ends up with the
  // right arguments. Id and name are repeated in every delta.
  EXPECT_EQ(out.deltas, (std::vector<ToolsStreamDelta>{ToolCallDelta{"call_a", "read", R"({"p":)", 0},
                                                       ToolCallDelta{"call_synth_1", "write", "", 1},
                                                       ToolCallDelta{"call_a", "read", R"("x"})", 0},
                                                       ToolCallDelta{"call_synth_1", "write", R"({"q":1})", 1}}));
}

TEST_F(StreamIntegration, HttpErrorsGiveTheirTextsAndRetryability) {
  struct Case {
    Reply reply;
    bool house;
    std::string text;
    // True when the same request should not be tried again.
    bool final;
  };
  // Of these statuses 400, 401 and 402 are final, while 429 and the 5xx ones may be retried. A 402
  // gets a code of its own in place of the status text, with the code from the body added when
  // there is one. An empty body leaves the text ending in ": ".
  const std::vector<Case> cases = {
      {Reply::whole(400, "bad"), false, "OpenAI-compatible endpoint error (400 Bad Request): bad", true},
      {Reply::whole(401, "no key"), false, "OpenAI-compatible endpoint error (401 Unauthorized): no key", true},
      {Reply::whole(402, "{}"), false, "virelo.credits_required:OpenAI-compatible endpoint", true},
      {Reply::whole(402, R"({"code":"house_credits_empty"})"), true,
       "virelo.credits_required:OpenAI-compatible endpoint:house_credits_empty", true},
      {Reply::whole(429, "slow down"), false, "OpenAI-compatible endpoint error (429 Too Many Requests): slow down", false},
      {Reply::whole(500, "oops"), false, "OpenAI-compatible endpoint error (500 Internal Server Error): oops", false},
      {Reply::whole(503, ""), false, "OpenAI-compatible endpoint error (503 Service Unavailable): ", false},
      {Reply::whole(502, "<html><body>Bad gateway</body></html>", "text/html"), false,
       "OpenAI-compatible endpoint error (502 Bad Gateway): <html><body>Bad gateway</body></html>", false},
  };
  for (const Case& c : cases) {
    server_.push(c.reply);
    const auto out = stream((c.house ? server_.house_endpoint() : server_.endpoint()) + "/chat/completions");
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error(), c.text);
    // Retryability is worked out from the error text alone, so rewording an error can change
    // whether a call is repeated.
    EXPECT_EQ(is_non_retryable_http_error(out.result.error()), c.final) << c.text;
  }
}

TEST_F(StreamIntegration, KeysEchoedInErrorsNeverLeaveTheClient) {
  const std::string key = "sk-echo-0123456789abcdef";
  // Puts the key 8 bytes before the excerpt's limit. Cutting first and masking afterwards would
  // leave "sk-echo-", which no longer matches the whole key.
  const std::string padding(ERROR_BODY_EXCERPT_BYTES - 8, 'x');
  struct Case {
    Reply reply;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {Reply::whole(401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"),
       "error (401 Unauthorized): {\"error\":{\"message\":\"Incorrect API key provided: [redacted]\"}}"},
      // The key straddles the place where the excerpt is cut.
      {Reply::whole(500, padding + key + " tail"), "error (500 Internal Server Error): " + padding},
      {Reply::sse({Json{{"error", {{"message", "bad key " + key}}}}}, false),
       R"(stream error: {"message":"bad key [redacted]"})"},
  };
  for (const Case& c : cases) {
    server_.push(c.reply);
    // The blanks around the key must be trimmed for the header, and the trimmed form is the one
    // masked in the errors.
    const auto out = stream(server_.endpoint() + "/chat/completions", " " + key + " ");
    ASSERT_FALSE(out.result);
    const std::string& error = out.result.error();
    EXPECT_NE(error.find(c.kept), std::string::npos) << error;
    // Looks for the key's first 8 characters as well as the whole, which catches a key cut in half
    // by the excerpt.
    for (std::string_view piece : {std::string_view(key), std::string_view(key).substr(0, 8)}) {
      EXPECT_EQ(error.find(piece), std::string::npos) << error;
    }
  }
  ASSERT_EQ(server_.requests().size(), cases.size());
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer " + key);
}

TEST_F(StreamIntegration, ErrorObjectMidStream) {
  // The error arrives inside a stream that began normally, so it is the event and not the HTTP
  // status that fails the call. The object is passed on in the error text.
  server_.push(Reply::sse({Json::parse(R"({"error":{"code":502,"message":"upstream"}})")}, false));
  auto out = stream();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), R"(OpenRouter stream error: {"code":502,"message":"upstream"})");

  // A null error is no error, and the finished answer before it is kept.
  server_.push(Reply::sse({chunk_event(content_delta("kept"), "stop"), Json::parse(R"({"error":null})")}, false));
  out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content, "kept");
}

TEST_F(StreamIntegration, EndWithoutDoneKeepsOnlyFinishedAnswers) {
  // A finish reason is enough to accept the answer when the closing [DONE] is missing.
  server_.push(Reply::sse({chunk_event(content_delta("ok"), "stop")}, false));
  auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content, "ok");

  // With neither a finish reason nor [DONE] the answer counts as cut off, although text arrived.
  // The error reports its length, 2 for "ok".
  server_.push(Reply::sse({chunk_event(content_delta("ok"))}, false));
  out = stream();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "virelo.stream_truncated:content_chars=2;tool_deltas=0;finish=(none)");

  // [DONE] alone is a proper end. The finish reason is filled in as "stop", while the raw one
  // stays empty to show that the server gave none.
  server_.push(Reply::chunks({"data: [DONE]\n"}));
  out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->finish_reason, "stop");
  EXPECT_EQ(out.result->raw_finish_reason, "");
}

TEST_F(StreamIntegration, WireEdgesOfEventsAndLines) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    // A text starting with "virelo." is the expected error, and the loop then skips the remaining
    // fields; any other text is the expected content.
    std::string content_or_error;
    std::string finish_reason = "";
    std::string raw_finish_reason = "";
    std::vector<ToolsStreamDelta> deltas = {};
  };
  const std::string done = "data: [DONE]\n\n";
  // Each data line is parsed by itself and needs its line feed. A document split over two lines
  // therefore gives two unreadable halves, both skipped, and a last line without a line feed is
  // dropped along with the finish reason it carries. The word "null" as a finish reason counts as
  // none, so it neither ends an answer nor overwrites an earlier "stop".
  const std::vector<Case> cases = {
      {"a finish reason \"null\" never replaces one given earlier",
       {sse_data(chunk_event(content_delta("ok"), "stop")), sse_data(chunk_event(Json::object(), "null")), done},
       "ok", "stop", "stop", {Speech{"ok", false}}},
      {"a finish reason \"null\" is no finish reason",
       {sse_data(chunk_event(content_delta("ok"), "null"))},
       "virelo.stream_truncated:content_chars=2;tool_deltas=0;finish=(none)"},
      {"only the first choice is read",
       {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"first\"}},"
        "{\"index\":1,\"delta\":{\"content\":\"second\"},\"finish_reason\":\"length\"}]}\n\n",
        done},
       "first", "stop", "", {Speech{"first", false}}},
      {"a last line without a line feed is never read",
       {sse_data(chunk_event(content_delta("ok"))), "data: " + chunk_event(Json::object(), "stop").dump()},
       "virelo.stream_truncated:content_chars=2;tool_deltas=0;finish=(none)"},
      {"a document split over two data lines is lost and the stream goes on",
       {"data: {\"choices\":[{\"delta\":\n", "data: {\"content\":\"lost\"}}]}\n\n",
        sse_data(chunk_event(content_delta("kept"), "stop")), done},
       "kept", "stop", "stop", {Speech{"kept", false}}},
  };
  for (const Case& c : cases) {
    server_.push(Reply::chunks(c.pieces));
    const auto out = stream();
    if (c.content_or_error.starts_with("virelo.")) {
      ASSERT_FALSE(out.result) << c.name;
      EXPECT_EQ(out.result.error(), c.content_or_error) << c.name;
      continue;
    }
    ASSERT_TRUE(out.result) << c.name << ": " << out.result.error();
    EXPECT_EQ(out.result->content, c.content_or_error) << c.name;
    EXPECT_EQ(out.result->finish_reason, c.finish_reason) << c.name;
    EXPECT_EQ(out.result->raw_finish_reason, c.raw_finish_reason) << c.name;
    EXPECT_EQ(out.deltas, c.deltas) << c.name;
  }
}

TEST_F(StreamIntegration, ToolCallCutByABrokenStreamIsNeverReturnedAsFinished) {
  // The arguments stop in the middle of a string. Returning this call would hand on a file write
  // with half its text, so the result has to be an error.
  Reply reply = Reply::sse({chunk_event(tool_call_delta(0, "c", "write_file", R"({"path":"a","text":"hal)"))}, false);
  server_.push(reply);
  auto out = stream();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "virelo.stream_truncated:content_chars=0;tool_deltas=1;finish=(none)");

  // The same bytes followed by a reset give a different error, since here the connection failed
  // and did not merely end early.
  server_.push(reply.then_reset());
  out = stream();
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(out.result.error().starts_with("virelo.provider_body:")) << out.result.error();

  // Here the arguments are valid JSON, yet no finish reason was given before the error, so the
  // call is not returned either.
  server_.push(Reply::sse({chunk_event(tool_call_delta(0, "c", "write_file", "{}")),
                           Json::parse(R"({"error":{"message":"overloaded"}})")}, false));
  out = stream();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), R"(OpenRouter stream error: {"message":"overloaded"})");

  // The finish reason vouches for the call, and a missing [DONE] does not matter.
  server_.push(Reply::sse({chunk_event(tool_call_delta(0, "c", "write_file", "{}"), "tool_calls")}, false));
  out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->tool_calls.size(), 1u);
}

TEST_F(StreamIntegration, StartTimeoutEvenWhileEmptyDeltasArrive) {
  Reply reply = Reply::chunks({});
  // Forty empty deltas 20 ms apart last 800 ms, well past the 200 ms allowed for the start. They
  // must not count as a beginning, or the wait would start anew with each of them.
  for (int i = 0; i < 40; ++i) reply.then_bytes(sse_data(chunk_event(Json::object()))).then_delay(20ms);
  server_.push(reply);
  const auto started = std::chrono::steady_clock::now();
  const auto out = stream(std::nullopt, "sk-test", "", FAST);
  ASSERT_FALSE(out.result);
  // The message gives the undivided wait of 20 s, not the 200 ms that the test really waited.
  EXPECT_EQ(out.result.error(), "virelo.provider_start_timeout:OpenRouter did not start a response within 20s.");
  // The bound lies below the 800 ms that the reply takes, so a call that merely ran until the
  // server was done would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms);

  server_.push(Reply::chunks({}).then_hang());
  // An endpoint named by the caller has a longer start wait, 60 s, which is 600 ms after the
  // division.
  const auto hung = stream(server_.endpoint(), "sk-test", "", FAST);
  ASSERT_FALSE(hung.result);
  EXPECT_EQ(hung.result.error(),
            "virelo.provider_start_timeout:OpenAI-compatible endpoint did not start a response within 60s.");
}

TEST_F(StreamIntegration, IdleTimeoutAfterFirstContent) {
  // Once text has arrived the idle wait applies, 300 ms here. "half" has no finish reason, so the
  // stall is an error.
  server_.push(Reply::sse({chunk_event(content_delta("half"))}, false).then_hang());
  auto out = stream(std::nullopt, "sk-test", "", FAST);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "virelo.stream_idle_timeout:OpenRouter stream stalled after 30s without data.");

  // The same stall after a finish reason loses nothing, and the answer is returned.
  server_.push(Reply::sse({chunk_event(content_delta("whole"), "stop")}, false).then_hang());
  out = stream(std::nullopt, "sk-test", "", FAST);
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content, "whole");
}

TEST_F(StreamIntegration, ErrorBodyThatStallsStillEndsWithItsStatus) {
  server_.push(Reply::chunks({"overloa"}, 503).then_hang());
  const auto started = std::chrono::steady_clock::now();
  Outcome out{platform::fail(std::string("not run")), {}};
  {
    // Cancels the call after 20 s, so a body read that never gives up ends as a failed test and
    // not as a hung one. The inner scope ends the watchdog as soon as the call is back.
    const support::CancelWatchdog watchdog(token_, 20s);
    out = stream(server_.endpoint(), "sk-test", "", FAST);
  }
  ASSERT_FALSE(out.result);
  // The status is already known and decides the error. The part of the body that did arrive,
  // "overloa", is left out.
  EXPECT_EQ(out.result.error(), "OpenAI-compatible endpoint error (503 Service Unavailable): ");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(StreamIntegration, Utf8CharacterSplitAcrossChunksAndCrlfLines) {
  // The search for the raw bytes below relies on dump() writing UTF-8 unescaped. The carriage
  // returns before the line feeds must not end up in the parsed data.
  const std::string line = "data: " + chunk_event(content_delta("caf\xC3\xA9 \xE2\x82\xAC")).dump() + "\r\n\r\n";
  const std::size_t e_acute = line.find("\xC3\xA9");
  const std::size_t euro = line.find("\xE2\x82\xAC");
  // The first cut falls after one of the two bytes of the e-acute, the second after two of the
  // three bytes of the euro sign. Decoding piece by piece would damage both characters.
  server_.push(Reply::chunks({line.substr(0, e_acute + 1), line.substr(e_acute + 1, euro + 2 - e_acute - 1),
                              line.substr(euro + 2), "data: [DONE]\r\n"}));
  const auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content, "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(StreamIntegration, HugeLines) {
  // A single line of more than 2 MiB is within the default limit and must come through complete.
  const std::string big(2 * 1024 * 1024, 'a');
  server_.push(Reply::sse({chunk_event(content_delta(big), "stop")}));
  auto out = stream();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.result->content.size(), big.size());

  // The line has no line feed and the server then hangs, so the limit has to be applied while the
  // line is still growing; waiting for its end would give a time-out instead.
  server_.push(Reply::chunks({"data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(5000, 'b')}).then_hang());
  StreamTuning small = FAST;
  small.max_line_bytes = 1024;
  out = stream(std::nullopt, "k", "", small);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "virelo.provider_body:stream line longer than 1024 bytes");
}

TEST_F(StreamIntegration, CancellationDuringTheStream) {
  server_.push(Reply::sse({chunk_event(content_delta("a")), chunk_event(content_delta("b"), "stop")}));
  // The stop comes from inside the sink, in the thread that reads the stream. The second delta
  // must no longer be delivered.
  auto out = stream(std::nullopt, "k", "", FAST, [this](const ToolsStreamDelta&) { token_.cancel(); });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "stopped");
  EXPECT_EQ(out.deltas.size(), 1u);

  // The old token stays cancelled and would stop the next call at once.
  token_ = platform::runtime::CancellationToken();
  server_.push(Reply::sse({chunk_event(content_delta("a"))}, false).then_hang());
  std::thread canceller([this] {
    std::this_thread::sleep_for(50ms);
    token_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // Uses the undivided waits of 20 s and 30 s, so returning within 2 s can only be the work of the
  // cancel, made from another thread while the read was waiting.
  out = stream(std::nullopt, "k", "", StreamTuning{});
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(StreamIntegration, StopEndsTheReadingBetweenTheLinesOfOnePiece) {
  // One network piece of many events: the stop made at the first of them
  // leaves the rest unread, and the window is sent nothing more.
  std::string piece = sse_data(chunk_event(Json{{"reasoning", "thinking"}}));
  // These 200 events lie in the same buffer as the first, so stopping only between network reads
  // would still deliver them. The token has to be looked at between lines.
  for (int i = 0; i < 200; ++i) piece += sse_data(chunk_event(content_delta("word ")));
  server_.push(Reply::chunks({piece}).then_hang());
  const auto out = stream(std::nullopt, "k", "", ROOMY, [this](const ToolsStreamDelta&) { token_.cancel(); });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "stopped");
  EXPECT_EQ(out.deltas, (std::vector<ToolsStreamDelta>{Reasoning{"thinking"}}));
}

TEST_F(StreamIntegration, StopInsideAHugeLineReturnsAtOnce) {
  // A 15 MB event whose reasoning comes before an answer full of tag-like
  // text, arriving in many pieces; the stop comes with the reasoning. Reading
  // on through the answer's tool-markup strip took seconds.
  std::string answer;
  while (answer.size() < 15u * 1024 * 1024) answer += "x <tool_call>{} a<b dsml ";
  const std::string line = sse_data(chunk_event(Json{{"reasoning", "thinking"}, {"content", answer}}));
  Reply reply = Reply::chunks({});
  constexpr std::size_t PIECE = 256 * 1024;
  // Sends the line in more than 60 pieces of 256 KiB.
  for (std::size_t at = 0; at < line.size(); at += PIECE) reply.then_bytes(line.substr(at, PIECE));
  server_.push(reply.then_hang());

  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  const auto out = stream(std::nullopt, "k", "", ROOMY, [&](const ToolsStreamDelta&) {
    // Keeps the time of the first delta, so a later one could not move it and hide a slow return.
    if (!stopped_at) stopped_at = std::chrono::steady_clock::now();
    token_.cancel();
  });
  const auto returned_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "stopped");
  EXPECT_EQ(out.deltas, (std::vector<ToolsStreamDelta>{Reasoning{"thinking"}}));
  ASSERT_TRUE(stopped_at);
  // Measured from the stop and not from the start of the call, so the time needed to transfer 15
  // MB does not count.
  EXPECT_LT(returned_at - *stopped_at, 1s);
}

}  // namespace
}  // namespace llm
