/*
 * Checks how a typed record is obtained from a model reply: which part of the reply is read, how
 * it is turned into a value, and when a failed attempt is repeated. The first tests feed
 * hand-built response JSON straight to the parsing functions. The fixture tests run the full
 * completion calls over HTTP against a fake model server, whole and streamed, then inspect both
 * the result and the requests the server recorded. Replies must be queued before the call that
 * consumes them, and request counts are what prove a retry did or did not happen.
 */
#include "llm/structured_completion.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"
#include "llm/service_endpoints.hpp"

namespace llm {
namespace {

using support::chunk_event;
using support::content_delta;
using support::FakeModelServer;
using support::tool_call_delta;
using Reply = FakeModelServer::Reply;
using namespace std::chrono_literals;

// Smallest record that can fail in two ways: a missing or mistyped `pass`, and a mistyped `why`.
// Defaulting `pass` to false means a true value in a result must have come from the parsed reply.
struct Gate {
  bool pass = false;
  std::string why;

  // The reader is built on first use and shared afterwards, so the returned reference stays valid.
  // An absent `pass` is an error, while an absent `why` leaves the string empty.
  static const platform::json_record::RecordReader<Gate>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<Gate>("Gate")
                                   .required("pass", &Gate::pass)
                                   .optional("why", &Gate::why);
    return reader;
  }
};

// Wraps a message as the sole choice of a chat completion. The fixed usage numbers (10 + 2 = 12)
// and model name are asserted by later tests, so changing them here breaks those. Passing nullptr
// as the finish reason produces a JSON null, which error texts report as `missing`.
Json message_response(Json message, Json finish_reason = "tool_calls") {
  return Json{{"model", "vendor/served"},
              {"choices", Json::array({Json{{"message", std::move(message)}, {"finish_reason", finish_reason}}})},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
}

// Arguments may be a JSON string, as the wire format normally has it, or an object, which some
// cases use to check that both are accepted. Content defaults to null, so the call is then the
// sole candidate.
Json tool_message(Json arguments, Json content = nullptr) {
  return Json{{"role", "assistant"},
              {"content", std::move(content)},
              {"tool_calls", Json::array({Json{{"id", "c1"},
                                               {"type", "function"},
                                               {"function", {{"name", "gate"}, {"arguments", std::move(arguments)}}}}})}};
}

// A candidate is looked for in the tool call arguments, then in the message content or `parsed`.
// The raw text returned is trimmed at its ends but otherwise left unhealed, which is why the
// fenced case expects its fence back.
TEST(StructuredCandidates, WhereTheRecordIsFound) {
  struct Case {
    const char* what;
    Json response;
    std::optional<std::string> raw_text;  // nullopt: the error below
    std::string error;
  };
  // The first call lacks `pass` and the second would parse. Expecting an error therefore shows
  // that later calls are not tried; the 17 bytes are the length of {"why":"no pass"}.
  Json second_call = tool_message("{\"why\":\"no pass\"}", nullptr);
  second_call["tool_calls"].push_back(
      Json{{"id", "c2"}, {"type", "function"}, {"function", {{"name", "gate"}, {"arguments", "{\"pass\":true}"}}}});
  // Byte counts in the errors measure the rejected candidate. In the last case the arguments fail
  // first on the integer, then the content `not json` fails too, so the message carries its 8
  // bytes. The parts case joins without a separator and skips the image: {"pass": plus true} gives
  // the whole object.
  const std::vector<Case> cases = {
      {"arguments win over prose content", message_response(tool_message(" {\"pass\":true} ", "Sure, here it is.")),
       "{\"pass\":true}", ""},
      {"arguments as an object", message_response(tool_message(Json{{"pass", true}})), "{\"pass\":true}", ""},
      {"empty arguments fall to content",
       message_response(tool_message("", "```json\n{\"pass\":true}\n```")), "```json\n{\"pass\":true}\n```", ""},
      {"content parts are joined",
       message_response(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "{\"pass\":"}},
                                                      Json{{"type", "image"}}, "true}"})}}),
       "{\"pass\":true}", ""},
      {"parsed object", message_response(Json{{"content", nullptr}, {"parsed", {{"pass", true}}}}),
       "{\"pass\":true}", ""},
      {"only the first tool call is read", message_response(second_call), std::nullopt,
       "invalid structured output: missing field `pass` (17 bytes)"},
      {"no choices", Json{{"model", "m"}}, std::nullopt, "provider returned no structured response"},
      {"blank content and no calls", message_response(Json{{"content", "   "}}), std::nullopt,
       "provider returned no structured response"},
      {"every candidate fails; the last one is named",
       message_response(tool_message("{\"pass\":1}", "not json")), std::nullopt,
       "invalid structured output: expected ident at line 1 column 2 (8 bytes)"},
  };
  for (const Case& c : cases) {
    // An ASSERT failure leaves the test at once, so the trace is what tells which table row was
    // being checked.
    SCOPED_TRACE(c.what);
    auto parsed = parse_structured_from_provider<Gate>(c.response);
    if (c.raw_text) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_TRUE(parsed->first.pass);
      EXPECT_EQ(parsed->second, *c.raw_text);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// `reasoning` wins unless it is blank, then `reasoning_content` is used. For `reasoning_details`
// the trimmed pieces are joined by a blank line: an entry gives its `text`, a bare string gives
// itself, and `summary` serves when there is no `text` key. A null `text` still blocks its
// summary, so `x` is absent from the expected result, and the number 5 is skipped.
TEST(StructuredCandidates, ReasoningOfAResponse) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"reasoning", " thought "}, {"reasoning_content", "other"}}, "thought"},
      {Json{{"reasoning", "  "}, {"reasoning_content", " deep "}}, "deep"},
      {Json{{"reasoning_details", Json::array({Json{{"text", " a "}}, " b ", Json{{"text", nullptr}, {"summary", "x"}},
                                               Json{{"summary", "c"}}, Json{{"type", "encrypted"}}, 5})}},
       "a\n\nb\n\nc"},
      {Json{{"reasoning_details", "not an array"}}, ""},
      {Json::object(), ""},
  };
  for (const auto& [message, reasoning] : cases) {
    EXPECT_EQ(reasoning_from_provider_response(message_response(message)), reasoning) << message.dump();
  }
  // A response that is not even an object must give an empty string rather than throw.
  EXPECT_EQ(reasoning_from_provider_response(Json::array()), "");
}

// Googletest builds a new fixture object for each test, so the server, the token and the collected
// deltas start fresh. A token cancelled in one test cannot stop the next.
class StructuredIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from deleting each other's
    // directory in TearDown.
    home_ = std::filesystem::temp_directory_path() / ("vv-structured-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    // Points the home and XDG directories into the temporary one so that the code under test does
    // not touch the user's real files. The variables are not restored afterwards.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, home_.c_str(), 1);
    }
    // Must run before a call without an explicit endpoint: such a call then reaches `server_`
    // instead of the real service.
    set_endpoints(support::model_server_endpoints(server_));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // With no endpoint the request goes through the endpoints installed in SetUp and hits
  // /api/v1/chat/completions; with `server_.endpoint()` it hits /v1/chat/completions. Both land on
  // the same server, so the path tells the two routes apart.
  platform::Result<StructuredCompletion<Gate>> call(OptionalEndpoint endpoint = std::nullopt) {
    return structured_completion_at<Gate>("sk-test", "test/model", messages_, "gate", schema_, 0.2, "thread-1",
                                          "https://site.test", endpoint, token_, TUNING);
  }

  // Streams from `server_` and appends what the sink receives to `deltas_`, across attempts if
  // there are several.
  platform::Result<StructuredCompletion<Gate>> call_stream() {
    const ToolsDeltaSink sink = [this](const ToolsStreamDelta& delta) { deltas_.push_back(delta); };
    return structured_completion_stream_at<Gate>("sk-test", "test/model", messages_, "gate", schema_, 0.2,
                                                 "thread-1", "https://site.test", server_.endpoint(), token_, sink,
                                                 TUNING);
  }

  static Reply whole(const Json& response) { return Reply::whole(200, response.dump()); }

  // A 5 ms pause between attempts keeps the tests that go through three attempts short.
  static constexpr CompletionTuning TUNING{.retry_pause = 5ms, .stream = StreamTuning{.time_divisor = 100}};

  FakeModelServer server_;
  platform::runtime::CancellationToken token_;
  std::vector<ChatMessage> messages_ = {ChatMessage::user("Is it done?")};
  Json schema_ = Json{{"type", "object"}, {"properties", {{"pass", {{"type", "boolean"}}}}}};
  std::vector<ToolsStreamDelta> deltas_;
  std::filesystem::path home_;
};

TEST_F(StructuredIntegration, ForcedCallNotStreamed) {
  Json message = tool_message("{\"pass\":true,\"why\":\"ok\"}", "Here you go");
  message["reasoning"] = " checked ";
  server_.push(whole(message_response(message)));

  auto out = call();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->value.pass);
  EXPECT_EQ(out->value.why, "ok");
  EXPECT_EQ(out->raw_text, "{\"pass\":true,\"why\":\"ok\"}");
  EXPECT_EQ(out->model, "vendor/served");
  EXPECT_EQ(out->reasoning, "checked");
  EXPECT_EQ(out->usage.total_tokens, 12u);

  // Read after the call has returned, so the recorded list is complete. The single entry also
  // shows that a good first answer is not asked for again.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw.target, "/api/v1/chat/completions");
  EXPECT_EQ(requests[0].forced_tool(), "gate");
  EXPECT_EQ(requests[0].body["stream"], false);
  EXPECT_EQ(requests[0].body["session_id"], "thread-1");
  EXPECT_EQ(requests[0].body["tools"][0]["function"]["parameters"], schema_);
}

// Two different failures come first: a 200 reply without choices, then a 503. Both are retried,
// and the record arrives on the third attempt, the last one allowed.
TEST_F(StructuredIntegration, RetriesUntilARecordComes) {
  server_.push(whole(Json{{"model", 7}}));
  server_.push(Reply::whole(503, "busy"));
  Json late = message_response(tool_message("{\"pass\":true}"));
  late["model"] = 7;
  server_.push(whole(late));

  auto out = call(server_.endpoint());
  ASSERT_TRUE(out) << out.error();
  // A model that is not a string keeps the caller's id.
  EXPECT_EQ(out->model, "test/model");
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[0].raw.target, "/v1/chat/completions");
}

// When attempts run out, the error describes the reply and appends its finish reason, with
// `missing` standing for an absent or null one. In the last case the wrong type of `why` is
// reported although `pass` is absent as well.
TEST_F(StructuredIntegration, ErrorTextsAfterThreeAttempts) {
  struct Case {
    Json response;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"model", "m"}}, "provider returned no structured response (finish_reason=missing)"},
      {message_response(Json{{"content", "no"}}, nullptr),
       "invalid structured output: expected ident at line 1 column 2 (2 bytes) (finish_reason=missing)"},
      {message_response(Json{{"content", "{\"why\":1}"}}, "stop"),
       "invalid structured output: invalid type: integer `1`, expected a string (9 bytes) "
       "(finish_reason=stop)"},
  };
  for (const Case& c : cases) {
    // A new server per case starts the request count at zero, so 3 means three attempts for this
    // case alone.
    FakeModelServer server;
    // `on` keeps giving the same reply to each request, unlike `push`, which queues one reply for
    // one request.
    server.on(FakeModelServer::any(), whole(c.response));
    auto out = structured_completion_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "", server.endpoint(),
                                              token_, TUNING);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(server.requests().size(), 3u) << c.error;
  }
}

// A 401 is final: its status and body become the error after one request, without the retries a
// 503 gets.
TEST_F(StructuredIntegration, FinalErrorsAndCancellationStopAtOnce) {
  server_.on(FakeModelServer::any(), Reply::whole(401, R"({"error":"bad key"})"));
  auto out = call();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenRouter error (401 Unauthorized): {\"error\":\"bad key\"}");
  EXPECT_EQ(server_.requests().size(), 1u);

  // Cancelled before the call starts. The call uses the installed endpoints, hence `server_`, so a
  // count still at 1 proves that no request went out.
  platform::runtime::CancellationToken cancelled;
  cancelled.cancel();
  auto stopped = structured_completion_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "", std::nullopt,
                                                cancelled, TUNING);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(StructuredIntegration, CancelWhileWaitingForTheAnswer) {
  FakeModelServer hanging;
  Reply hang;
  hang.then_hang();
  hanging.push(hang);
  // Cancels from another thread while the main one is blocked on a reply that does not come. The
  // 100 ms delay gives the request time to reach the server, which the count below relies on. The
  // jthread joins at scope end, before `hanging` and the fixture's token are destroyed.
  std::jthread canceller([this] {
    std::this_thread::sleep_for(100ms);
    token_.cancel();
  });
  auto out = structured_completion_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "", hanging.endpoint(), token_,
                                            TUNING);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "stopped");
  EXPECT_EQ(hanging.requests().size(), 1u);
}

TEST_F(StructuredIntegration, ForcedCallStreamed) {
  // The arguments arrive split over two chunks, and the second has neither id nor name, so the
  // pieces are matched by index 0: {"pass": followed by true} forms the record.
  server_.push(Reply::sse({chunk_event(tool_call_delta(0, "c1", "gate", "{\"pass\":")),
                           chunk_event(tool_call_delta(0, std::nullopt, std::nullopt, "true}"), "tool_calls",
                                       "vendor/streamed"),
                           support::usage_event(5, 1)}));
  auto out = call_stream();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->value.pass);
  EXPECT_EQ(out->raw_text, "{\"pass\":true}");
  EXPECT_EQ(out->model, "vendor/streamed");
  EXPECT_EQ(out->usage.prompt_tokens, 5u);
  // Two argument chunks give two deltas; the closing usage event feeds the token counts but adds
  // no delta.
  EXPECT_EQ(deltas_.size(), 2u);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].streamed());
  EXPECT_EQ(requests[0].forced_tool(), "gate");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(requests[0].body["stream_options"], (Json{{"include_usage", true}}));
}

// Arguments made of spaces count as empty, so the content is read instead. The think block is
// skipped for parsing yet stays in `raw_text`.
TEST_F(StructuredIntegration, StreamedBlankArgumentsFallToContent) {
  server_.push(Reply::sse({chunk_event(tool_call_delta(0, "c1", "gate", "  ")),
                           chunk_event(content_delta("<think>hm</think>{\"pass\":true}"), "stop")}));
  auto out = call_stream();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->value.pass);
  EXPECT_EQ(out->raw_text, "<think>hm</think>{\"pass\":true}");
}

// Streamed errors put the byte count and finish reason in one pair of parentheses, whereas whole
// replies use two. Callers matching on these texts would notice a change in either.
TEST_F(StructuredIntegration, StreamedErrorTextsAndRetriedDeltas) {
  struct Case {
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Reply::sse({chunk_event(content_delta("  "), "stop")}),
       "provider returned no structured response (finish_reason=stop)"},
      {Reply::sse({chunk_event(tool_call_delta(0, "c1", "gate", "{\"pass\":\"y\"}"), "tool_calls")}),
       "invalid structured output: invalid type: string \"y\", expected a boolean "
       "(12 bytes, finish_reason=tool_calls)"},
  };
  for (const Case& c : cases) {
    FakeModelServer server;
    server.on(FakeModelServer::any(), c.reply);
    std::vector<ToolsStreamDelta> seen;
    const ToolsDeltaSink sink = [&seen](const ToolsStreamDelta& delta) { seen.push_back(delta); };
    auto out = structured_completion_stream_at<Gate>("", "m", messages_, "gate", schema_, 0, "", "",
                                                     server.endpoint(), token_, sink, TUNING);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(server.requests().size(), 3u);
    // Every attempt's deltas reach the caller, without a marker between them.
    if (c.error.starts_with("invalid")) {
      // One delta per attempt times three attempts. The sink is not reset between them, so a
      // caller that concatenates deltas would see the arguments repeated.
      EXPECT_EQ(seen.size(), 3u);
    }
  }
}

TEST_F(StructuredIntegration, AKeyQuotedByAParseErrorIsMasked) {
  // Error texts quote only the first ten characters of a value, so a key
  // that short is quoted whole.
  const std::string key = "sk-9f3a2b";
  // The same string is passed as the API key and returned by the model as the value of `pass`, so
  // the type error would quote it.
  server_.on(FakeModelServer::any(),
             Reply::sse({chunk_event(tool_call_delta(0, "c1", "gate", R"({"pass":")" + key + R"("})"), "tool_calls")}));
  const ToolsDeltaSink sink = [](const ToolsStreamDelta&) {};
  auto out = structured_completion_stream_at<Gate>(key, "m", messages_, "gate", schema_, 0, "", "",
                                                   server_.endpoint(), token_, sink, TUNING);
  ASSERT_FALSE(out);
  // The first check shows that the rest of the message survives around the mask, the second that
  // the key appears nowhere else in it.
  EXPECT_NE(out.error().find("invalid type: string \"[redacted]\", expected a boolean"), std::string::npos)
      << out.error();
  EXPECT_EQ(out.error().find(key), std::string::npos) << out.error();
}

// Plain text has no record to validate, so a reply without choices is a success with empty text
// and is not retried. The numeric model falls back to the caller's id, as in the structured calls.
TEST_F(StructuredIntegration, TextCompletion) {
  server_.push(whole(Json{{"model", 3}}));
  auto empty = text_completion_at("sk", "test/model", messages_, 0.5, "t", "https://site.test", server_.endpoint(),
                                  token_, std::nullopt, TUNING);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->model, "test/model");
  ASSERT_EQ(server_.requests().size(), 1u);

  // Queued after the first call has taken its reply; this second call passes no endpoint and so
  // uses the installed one. Surrounding whitespace, including the newline, is trimmed from the
  // title.
  server_.push(whole(message_response(Json{{"content", "  A short title \n"}}, "stop")));
  auto titled = text_completion_at("sk", " anthropic/claude-opus-5 ", messages_, 0.5, "t", "https://site.test",
                                   std::nullopt, token_, 24u, TUNING);
  ASSERT_TRUE(titled) << titled.error();
  EXPECT_EQ(titled->text, "A short title");
  EXPECT_EQ(titled->model, "vendor/served");
  EXPECT_EQ(titled->usage.prompt_tokens, 10u);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Generic shape: trimmed model, no routing; OpenRouter shape: pinned model.
  EXPECT_EQ(requests[0].body["model"], "test/model");
  // The first call passed no limit, so the field is left out rather than sent as null or zero; the
  // second passed 24 and sends it.
  EXPECT_FALSE(requests[0].body.contains("max_tokens"));
  EXPECT_FALSE(requests[0].body.contains("tools"));
  EXPECT_EQ(requests[0].body["stream"], false);
  EXPECT_EQ(requests[1].body["model"], "anthropic/claude-opus-5.5");
  EXPECT_EQ(requests[1].body["max_tokens"], 24);
  EXPECT_EQ(requests[1].body["session_id"], "t");
}

}  // namespace
}  // namespace llm
