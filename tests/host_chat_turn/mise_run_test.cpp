/*
 * Runs the whole mise side call against a fake model server on loopback and looks at it from three
 * sides: the returned outcome, the requests the server received and the events that reached the
 * window. A test queues the server's replies first and then calls run(), which blocks until the
 * call ends. A call that starts sends minted_request, a proof once the model streams something,
 * and one closing triage event; a stopped turn gets no closing event. Waits are divided so that
 * time-outs and retries finish quickly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_chat_turn/side_calls/mise_agent/mise_run.hpp"
#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"
#include "turn_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace host_chat_turn::side_calls;
using namespace host_chat_turn::side_calls::mise_agent;
using platform::Json;
using support::chunk_event;
using support::content_delta;
using support::FakeModelServer;
using support::tool_call_delta;
using support::usage_event;
using Kind = MiseSideCallOutcome::Kind;
using Reply = FakeModelServer::Reply;

constexpr const char* WORKSPACE = "workspace-0123456789abcdef0123456789abcdef";
// Goes into both the context and the route's overlay, so searching the events for it would catch a
// leak from either.
constexpr const char* SECRET = "sk-never-in-events";

// The count is in letters, not bytes: 100 two-byte letters give a string of 200 bytes.
std::string letters(std::size_t count, const std::string& letter = "a") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += letter;
  return out;
}

// Streams a tool call in two pieces, first the id and name, then the arguments alone. Only the
// shared index 0 ties them together, so the client has to join them before reading.
Reply answer_reply(const std::string& arguments) {
  return Reply::sse({chunk_event(tool_call_delta(0, "call_1", "agent_mise_en_place", std::nullopt)),
                     chunk_event(tool_call_delta(0, std::nullopt, std::nullopt, arguments), "tool_calls"),
                     usage_event(40, 8, 0.002)});
}

// Holds one app with an open window, one server and the context for the call. Events pile up in
// the window for the length of a test, so a test with several runs must count from where the
// previous one ended.
class MiseRunIntegration : public ::testing::Test {
 protected:
  MiseRunIntegration() {
    app_.open_window(WORKSPACE);
    app_.bus->bind_chat_window("thread-1", WORKSPACE);
    llm::set_endpoints(support::model_server_endpoints(server_));
    context_.session_id = "session-1";
    context_.thread_id = "thread-1";
    context_.turn_id = "turn_1";
    context_.provider = "openai_compatible";
    context_.model = "test/model";
    context_.api_key = SECRET;
    context_.endpoint = server_.endpoint();
    // The proof-of-life wait shrinks 10 times (60 s to 6 s on loopback) and the
    // stream's own waits 20 times; the silence test shrinks the first further.
    timings_.proof_of_life_divisor = 10;
    // Keeps retries almost free, so a long gap between two requests must have another cause.
    timings_.completion.retry_pause = 5ms;
    timings_.completion.stream.time_divisor = 20;
  }

  // The overlay always names server_. Tests that use another server move context_.endpoint or the
  // global endpoints, and the model call follows those.
  FeedRoute route() {
    turn_bus::provider_seat::BackendModelConfig overlay;
    overlay.provider = "openai_compatible";
    overlay.model = "test/model";
    overlay.api_key = SECRET;
    overlay.endpoint = server_.endpoint();
    // The label has a leading space on purpose: events must still reach the window and carry the
    // trimmed label.
    return FeedRoute{app_.handle(), app_.bus, "", std::string(" ") + WORKSPACE, std::nullopt, overlay, false};
  }

  // The default message has exactly 100 characters, the shortest that still makes a call; 99 are
  // skipped.
  platform::Result<MiseSideCallOutcome> run(const std::string& message = letters(100)) {
    return run_mise_side_call(route(), message, context_, token_, timings_);
  }

  std::vector<Json> feed() { return app_.events_named(WORKSPACE, "virelo://host-turn-feed"); }

  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const Json& event : feed()) out.push_back(event["delta"].value("kind", std::string()));
    return out;
  }

  // The run's closing event (the proof may reach the window after it).
  Json triage_event() {
    // Stays null if no triage event was sent. Later events overwrite earlier ones, so after
    // several runs this is the newest run's.
    Json last;
    for (const Json& event : feed()) {
      if (event["delta"].value("kind", std::string()).starts_with("triage_")) last = event;
    }
    return last;
  }

  turn_test::TurnApp app_;
  FakeModelServer server_;
  SideCallContext context_;
  SideCallTimings timings_;
  platform::runtime::CancellationToken token_;
};

TEST_F(MiseRunIntegration, AnsweredCallReportsOnTheFeedAndSealsItsTrace) {
  server_.push(answer_reply(R"( {"user_expects":"  a working login page ","ui_work":"Existing Styles",)"
                            R"("files_to_load":["src/a.ts"]} )"));
  // 100 two-byte letters are 100 characters.
  auto out = run("  " + letters(100, "\xC3\xA9") + "  ");
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->kind, Kind::Answered);
  EXPECT_EQ(out->answer.user_expects, "a working login page");
  EXPECT_EQ(out->answer.ui_work, MiseUiWork::Existing);
  EXPECT_TRUE(out->answer.files_to_load.empty());  // no file tree was shown
  EXPECT_EQ(out->usage.prompt_tokens, 40u);
  EXPECT_EQ(out->trace["actor"], "mise");
  // The trace keeps the arguments as the model wrote them, trimmed only at the outer ends, while
  // the answer above holds the cleaned values.
  EXPECT_EQ(out->trace["content"],
            R"({"user_expects":"  a working login page ","ui_work":"Existing Styles","files_to_load":["src/a.ts"]})");
  EXPECT_EQ(out->trace["response"]["usage"]["completion_tokens"], 8);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].streamed());
  EXPECT_EQ(requests[0].forced_tool(), "agent_mise_en_place");
  EXPECT_EQ(requests[0].body["temperature"], 0.0);
  ASSERT_EQ(requests[0].body["messages"].size(), 2u);
  // The user text is sent without the outer spaces that run() was given.
  EXPECT_EQ(requests[0].body["messages"][1]["content"], letters(100, "\xC3\xA9"));

  auto got = kinds();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "minted_request");
  // Sorting the last two makes their order fixed, since "mise_proof" comes before
  // "triage_model_response".
  std::sort(got.begin() + 1, got.end());  // the proof travels on its own
  EXPECT_EQ(got[1], "mise_proof");
  EXPECT_EQ(got[2], "triage_model_response");
  for (const Json& event : feed()) {
    EXPECT_EQ(event["wakeIndex"], 0);
    EXPECT_EQ(event["jobId"], "");
    EXPECT_EQ(event["chatId"], "thread-1");
    EXPECT_EQ(event["sessionId"], "session-1");
    EXPECT_EQ(event["turnId"], "turn_1");
    EXPECT_EQ(event["mode"], "human");
    EXPECT_EQ(event["windowLabel"], WORKSPACE);
    EXPECT_EQ(event["llm"]["hasApiKey"], true);
    // Searches the whole event, not single fields, so the key may not turn up anywhere; hasApiKey
    // tells only that there is one.
    EXPECT_EQ(platform::dump_compact(event).find(SECRET), std::string::npos);
  }
  const Json minted = feed()[0]["delta"];
  EXPECT_EQ(minted, (Json{{"kind", "minted_request"}, {"model", "test/model"}, {"triage", true},
                          {"triageMode", "mise"}}));
  for (const Json& event : feed()) {
    if (event["delta"]["kind"] != "triage_model_response") continue;
    // The feed carries the normalised answer: "Existing Styles" arrives as "existing", and the
    // file list is empty although the model sent one.
    EXPECT_EQ(event["delta"]["mise"], (Json{{"files_to_load", Json::array()},
                                            {"ui_work", "existing"},
                                            {"user_expects", "a working login page"}}));
    EXPECT_EQ(event["delta"]["usage"]["prompt_tokens"], 40);
  }
}

TEST_F(MiseRunIntegration, FileTreeModeKeepsTheNormalisedPaths) {
  // Visible files together with a map turn on file tree mode, so the map is sent as the second
  // message and the returned paths are kept.
  context_.has_visible_files = true;
  context_.workspace_map_text = "src/\n  a.ts";
  server_.push(answer_reply(R"({"user_expects":"x","ui_work":"n/a","files_to_load":["src\\a.ts"," src/a.ts"]})"));
  auto out = run();
  ASSERT_TRUE(out && out->kind == Kind::Answered);
  // Both spellings clean up to the same path, so one entry is left.
  EXPECT_EQ(out->answer.files_to_load, std::vector<std::string>{"src/a.ts"});
  EXPECT_EQ(out->answer.ui_work, MiseUiWork::NotApplicable);
  EXPECT_EQ(server_.requests()[0].body["messages"][1]["content"], "src/\n  a.ts");
}

TEST_F(MiseRunIntegration, ShortMessagesAndUnusableProvidersMakeNoCall) {
  struct Case {
    const char* what;
    std::string message;
    std::string model;
    bool cancelled;
    std::optional<std::string> error;  // nullopt: Skipped
  };
  // Sixty two-byte letters are 120 bytes but only 60 characters, so a limit counted in bytes would
  // wrongly let them through. The "hi" row expects an error and not Skipped, which means that the
  // provider is checked before the length.
  const std::vector<Case> cases = {
      {"99 characters after trimming", " " + letters(99) + "\n", "test/model", false, std::nullopt},
      {"60 two-byte letters", letters(60, "\xC3\xA9"), "test/model", false, std::nullopt},
      {"no model, short message", "hi", " ", false, "No runnable LLM provider for mise side call."},
      {"stopped turn", letters(150), "test/model", true, "cancelled"},
  };
  for (const Case& c : cases) {
    // Set for every row, so the blank model of one row does not carry over to the next.
    context_.model = c.model;
    platform::runtime::CancellationToken token;
    if (c.cancelled) token.cancel();
    auto out = run_mise_side_call(route(), c.message, context_, token, timings_);
    if (c.error) {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(out) << c.what;
      EXPECT_EQ(out->kind, Kind::Skipped) << c.what;
    }
  }
  EXPECT_TRUE(server_.requests().empty());
  // Not even minted_request may be sent when no call is made.
  EXPECT_TRUE(feed().empty());
}

TEST_F(MiseRunIntegration, SilencePastTheStartTimeOutIsATimeOutEvenDuringRetries) {
  // A house endpoint on 127.0.0.1 counts as loopback, so the 25 s house wait
  // cannot be reached from here.
  enum class Target { Loopback, OpenRouter };
  // timeout_ms is the full wait that the event reports, not the shortened one the test really sits
  // through.
  struct Case {
    Target target;
    long long timeout_ms;
  };
  const std::vector<Case> cases = {
      {Target::Loopback, 60000},
      {Target::OpenRouter, 20000},
  };
  // 300 ms on loopback, 100 ms otherwise: always before the stream's own start wait.
  timings_.proof_of_life_divisor = 200;
  for (const Case& c : cases) {
    // A new server for each row starts the request count at zero.
    FakeModelServer silent;
    llm::set_endpoints(support::model_server_endpoints(silent));
    // Both rows use the same provider, so the explicit loopback endpoint alone makes the wait 60 s
    // instead of 20 s. Without it the call goes to the endpoints set just above.
    context_.endpoint.reset();
    if (c.target == Target::Loopback) context_.endpoint = silent.endpoint();
    context_.provider = "openrouter";
    silent.push(Reply::whole(503, "busy"));  // a first attempt fails and a retry starts
    // Every later attempt opens a stream and stays silent, so no proof can arrive.
    silent.on(FakeModelServer::any(), Reply::chunks({}).then_hang());

    // The feed still holds the earlier row's events; the checks below look only past this point.
    const auto before = feed().size();
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->kind, Kind::TimedOut);
    EXPECT_EQ(out->trace["error"], "mise proof-of-life timeout");
    // The failed attempt and at least one retry fit in a single wait, so the proof time-out covers
    // the call as a whole.
    EXPECT_GE(silent.requests().size(), 2u);
    const auto events = feed();
    // Exactly the opening event and the time-out: no proof and no second closing event.
    ASSERT_EQ(events.size() - before, 2u);
    EXPECT_EQ(events[before]["delta"]["kind"], "minted_request");
    EXPECT_EQ(events.back()["delta"], (Json{{"kind", "triage_timeout"}, {"model", "test/model"},
                                            {"timeoutMs", c.timeout_ms}, {"triageMode", "mise"}}));
  }
}

TEST_F(MiseRunIntegration, OneProofAcrossRetriesAndAFailureAfterProofIsNoTimeOut) {
  // Each attempt streams a word and then drops the connection; the third one
  // answers.
  const Reply dropped = Reply::sse({chunk_event(content_delta("thinking"))}, false).then_close();
  server_.push(dropped);
  server_.push(dropped);
  server_.push(answer_reply(R"({"user_expects":"x","ui_work":"both"})"));
  auto out = run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->kind, Kind::Answered);
  const auto answered = kinds();
  // All three attempts streamed something, yet the proof is reported once per call.
  EXPECT_EQ(std::count(answered.begin(), answered.end(), "mise_proof"), 1);

  FakeModelServer failing;
  // This server drops every attempt after a word, so the retries run out. As the proof had already
  // arrived, the result is Failed and not TimedOut.
  failing.on(FakeModelServer::any(), dropped);
  context_.endpoint = failing.endpoint();
  auto failed = run();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->kind, Kind::Failed);
  const auto all = kinds();
  EXPECT_EQ(triage_event()["delta"]["kind"], "triage_failed");
  // The list covers both runs of this test, so neither may have reported a time-out.
  EXPECT_EQ(std::count(all.begin(), all.end(), "triage_timeout"), 0);
  EXPECT_EQ(failed->trace["error"], triage_event()["delta"]["error"]);
}

TEST_F(MiseRunIntegration, ARateLimitedCallWaitsAsLongAsTheProviderAsked) {
  // The usual pause is 5 ms here: only the header can make a one-second gap.
  Reply limited = Reply::whole(429, R"({"error":"slow down"})");
  limited.headers = {{"Retry-After", "1"}};
  server_.push(std::move(limited));
  server_.push(answer_reply(R"({"user_expects":"x","ui_work":"both"})"));
  auto out = run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->kind, Kind::Answered);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto gap = requests[1].raw.received_at - requests[0].raw.received_at;
  // Slightly under the requested second, to leave room for timer and clock differences. The upper
  // bound below catches a pause that is far too long.
  EXPECT_GE(gap, std::chrono::milliseconds(950));
  EXPECT_LT(gap, std::chrono::seconds(10));
}

TEST_F(MiseRunIntegration, AnswerWithoutTheToolCallFails) {
  // The stream itself ends properly with plain text, so the failure comes from reading the answer
  // and not from the connection.
  server_.push(Reply::sse({chunk_event(content_delta("I would rather chat."), "stop")}));
  auto out = run();
  ASSERT_TRUE(out);
  // A failed call is still a result that carries a trace. An error in place of a result is what a
  // stopped turn gives.
  EXPECT_EQ(out->kind, Kind::Failed);
  EXPECT_EQ(out->trace["error"], "mise tool_choice miss: no tool call");
  const Json closing = triage_event();
  EXPECT_EQ(closing["delta"]["kind"], "triage_failed");
  EXPECT_EQ(closing["delta"]["error"], "mise tool_choice miss: no tool call");
}

TEST_F(MiseRunIntegration, StoppingTheTurnEndsTheCallWithoutATriageEvent) {
  // One word brings the proof, then the stream hangs, so only the cancellation can end this call
  // quickly.
  server_.push(Reply::sse({chunk_event(content_delta("thinking"))}, false).then_hang());
  std::thread stopper([this] {
    // The deadline makes the thread cancel even if the events never come, so run() and join()
    // cannot block for ever.
    const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    while (kinds().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    token_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto out = run();
  // Must come before the first ASSERT: a failed one returns at once, and destroying a thread that
  // is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"minted_request", "mise_proof"}));
  // A cancelled attempt must not be retried.
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
