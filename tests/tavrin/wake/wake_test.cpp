// One orchestrator wake end to end, against a scripted coding backend and a
// scripted model server on 127.0.0.1: how it starts, retries, corrects a
// model that calls no tool, bails out of runaway reasoning, runs a tool
// batch and decides, and what it records and shows on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "tavrin/current_versions/deposit.hpp"
#include "tavrin/wake/batch_texts.hpp"
#include "tavrin/wake/wake.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::runtime::CancellationToken;
using support::chunk_event;
using support::content_delta;
using support::FakeModelServer;
using support::tool_call_delta;
using support::usage_event;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeResult;
using tavrin::wake::TavrinDecision;
using Reply = FakeModelServer::Reply;

// One tool call in a scripted answer. The arguments are raw text rather than Json, so a case can
// send text that does not parse.
struct Call {
  std::string id;
  std::string name;
  std::string arguments;
};

// Streams each call as a chunk with its own index, then the finish reason, then the usage. The
// chunks name "orch/reported", which differs from the requested "orch/model" so that tests can
// tell which of the two was recorded.
Reply tool_calls_reply(const std::vector<Call>& calls, int prompt_tokens = 10) {
  std::vector<Json> events;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    events.push_back(chunk_event(tool_call_delta(static_cast<std::int64_t>(i), calls[i].id, calls[i].name,
                                                 calls[i].arguments),
                                 std::nullopt, "orch/reported"));
  }
  events.push_back(chunk_event(Json::object(), std::string("tool_calls"), "orch/reported"));
  events.push_back(usage_event(prompt_tokens, 5));
  return Reply::sse(events);
}

Reply text_reply(const std::string& text) {
  std::vector<Json> events;
  // Empty text sends no content chunk, which leaves an answer with only a finish reason and usage.
  // That is how tests script a blank answer.
  if (!text.empty()) events.push_back(chunk_event(content_delta(text), std::nullopt, "orch/reported"));
  events.push_back(chunk_event(Json::object(), std::string("stop"), "orch/reported"));
  events.push_back(usage_event(3, 1));
  return Reply::sse(events);
}

Reply done_reply(const std::string& summary = "shipped") {
  return tool_calls_reply({{"call-done", "mark_outcome_as_fully_delivered", Json{{"summary", summary}}.dump()}});
}

Reply handoff_reply(const std::string& instructions) {
  return tool_calls_reply(
      {{"call-h", "files_to_pass_coding_agent_this_turn",
        Json{{"instructions_to_coding_agent_this_turn", instructions}, {"existing_files_to_edit", Json::array()}}
            .dump()}});
}

Reply error_reply(int status) { return Reply::whole(status, R"({"error":{"message":"provider trouble"}})"); }

std::string handoff_args(const std::string& instructions) {
  return Json{{"instructions_to_coding_agent_this_turn", instructions}}.dump();
}

// Holds what a wake needs and gathers what it reports. The wake can change session_ and prep_, for
// example by storing the folder tree, so a test that loops over cases carries those changes along
// unless it sets the fields again.
class TavrinWakeIntegration : public ::testing::Test {
 protected:
  TavrinWakeIntegration() {
    session_.coding_thread_id = "thread-a";
    prep_.workspace_had_source_files = true;  // lookups offered
    // The blanks around the query are there on purpose: the start test expects the backend to
    // receive it trimmed.
    prep_.salience_query = "  checkout flow ";
    // Short pauses keep the retries in most tests quick. Tests that measure a pause set their own
    // value.
    tuning_.retry_pause = 20ms;
    tuning_.stream = llm::StreamTuning{.time_divisor = 4};
    tuning_.bailout.completion.retry_pause = 1ms;
  }

  // Runs wake number 4 of job-1, which is where "tavrin:job-1:4" in the feed comes from. A null
  // backend means the fixture's own. The model server is always server_, so tests that need a
  // fresh server per case call wake_tavrin directly.
  platform::Result<TavrinDecision> wake(const tavrin::backend::CodingBackend* backend = nullptr) {
    const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server_.endpoint());
    return tavrin::wake::wake_tavrin(backend ? *backend : backend_, driver, brief_, session_, prep_,
                                     [this](AutopilotWakeEvent event) { events_.push_back(std::move(event)); },
                                     cancel_, "job-1", 4, tuning_);
  }

  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.result_summary);
    return out;
  }
  std::vector<Json> feed(std::string_view phase) const {
    std::vector<Json> out;
    for (const auto& pushed : backend_.feed()) {
      if (pushed.item.value("phase", "") == phase) out.push_back(pushed.item);
    }
    return out;
  }
  std::vector<support::BackendCall> tool_calls() const {
    std::vector<support::BackendCall> out;
    for (const auto& call : backend_.calls()) {
      // The call log also holds the prep call made at the start of a wake, so only workspace tool
      // calls are picked out.
      if (call.operation == "tavrin_workspace_tool") out.push_back(call);
    }
    return out;
  }
  // The messages the model was sent in request `index`.
  Json sent_messages(std::size_t index) const { return server_.requests().at(index).body["messages"]; }

  FakeModelServer server_;
  support::ScriptedCodingBackend backend_;
  tavrin::brief::TavrinBrief brief_;
  tavrin::session::TavrinSession session_;
  tavrin::prep::PrepReceipt prep_;
  CancellationToken cancel_;
  tavrin::wake::WakeTuning tuning_;
  std::vector<AutopilotWakeEvent> events_;
};

TEST_F(TavrinWakeIntegration, StartFailuresEndTheWakeBeforeAnyModelCall) {
  struct Case {
    std::string thread;
    std::optional<platform::Result<std::string>> tree;
    std::string error;
  };
  // The blank thread id is found before the backend is touched, so that case scripts no tree and
  // expects no calls. The other two get as far as the tree call, and a tree of nothing but blanks
  // counts as empty.
  const std::vector<Case> cases = {
      {" \t", std::nullopt, "Tavrin wake missing coding thread id."},
      {"thread-a", platform::Result<std::string>(platform::fail(std::string("disk gone"))),
       "Tavrin wake folder tree mint failed: disk gone"},
      {"thread-a", platform::Result<std::string>(std::string(" \n ")), "Tavrin wake folder tree mint returned empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    support::ScriptedCodingBackend backend;
    if (c.tree) backend.script_begin_prep(*c.tree);
    session_.coding_thread_id = c.thread;
    // Put back for each case, so that the check below shows a failed start leaves the earlier tree
    // in place.
    prep_.current_world_state = "old tree";
    events_.clear();
    const auto result = wake(&backend);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(prep_.current_world_state, "old tree");
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(backend.feed().empty());
    EXPECT_EQ(backend.calls().size(), c.tree ? 1u : 0u);
  }
  // All cases share server_, so one check after the loop covers them all.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TavrinWakeIntegration, StartMintsTheTreeAndAnnouncesTheWake) {
  // The tree is stored exactly as given, with its trailing newline, whereas the summary in the
  // reply below is trimmed.
  backend_.script_begin_prep(std::string("/\n  app/\n"));
  server_.push(done_reply("  all good "));
  const auto decision = wake();
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(*decision, (TavrinDecision{"done", std::nullopt, {}, "all good", std::nullopt}));
  EXPECT_EQ(prep_.current_world_state, "/\n  app/\n");
  EXPECT_EQ(backend_.calls().at(0).detail["salienceQuery"], "checkout flow");

  const auto feed = backend_.feed();
  ASSERT_FALSE(feed.empty());
  // The first item goes out before any answer, so it can only name the requested model. The seal
  // and the event carry the model that the answer's chunks report.
  EXPECT_EQ(feed.front().item, (Json{{"phase", "wake_start"},
                                     {"assistantId", "tavrin:job-1:4"},
                                     {"model", "orch/model"},
                                     {"jobId", "job-1"},
                                     {"threadId", "thread-a"}}));
  const auto seals = this->feed("wake_seal");
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0]["closeAction"], "done");
  EXPECT_EQ(seals[0]["summary"], "all good");
  EXPECT_EQ(seals[0]["model"], "orch/reported");

  const auto request = server_.requests().at(0).body;
  EXPECT_EQ(request["tool_choice"], "required");
  EXPECT_DOUBLE_EQ(request["temperature"].get<double>(), 0.2);
  // This count holds with lookups offered, which the fixture turns on through
  // workspace_had_source_files.
  EXPECT_EQ(request["tools"].size(), 6u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].decision_action, "done");
  EXPECT_EQ(events_[0].result, WakeResult::Ok);
  EXPECT_EQ(events_[0].model, "orch/reported");
  EXPECT_EQ(events_[0].usage.prompt_tokens, 10u);
}

TEST_F(TavrinWakeIntegration, RetriesOnlyWhatARetryCanCure) {
  struct Case {
    std::string name;
    std::vector<int> failures;  // statuses before the answer
    bool answered;
    std::size_t requests;
  };
  // Three tries are the limit for server errors, so the third 500 ends the wake, while a 401 is
  // not tried again.
  const std::vector<Case> cases = {
      {"two server errors, then an answer", {500, 503}, true, 3},
      {"three server errors", {500, 500, 500}, false, 3},
      {"a refused request is tried once", {401}, false, 1},
  };
  // Longer than the fixture's pause, so that the waits stand out in the measured time.
  tuning_.retry_pause = 150ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer server;
    for (int status : c.failures) server.push(error_reply(status));
    if (c.answered) server.push(done_reply());
    events_.clear();
    const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server.endpoint());
    const auto began = std::chrono::steady_clock::now();
    const auto result = tavrin::wake::wake_tavrin(
        backend_, driver, brief_, session_, prep_, [this](AutopilotWakeEvent e) { events_.push_back(std::move(e)); },
        cancel_, "job-1", 1, tuning_);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(server.requests().size(), c.requests);
    // There is one pause between two requests: three requests take at least 2 x 150 ms = 300 ms,
    // and a single request needs no wait.
    EXPECT_GE(took, (c.requests - 1) * tuning_.retry_pause);
    // Retries leave no events of their own, so even three requests end in a single event.
    ASSERT_EQ(events_.size(), 1u);
    if (c.answered) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->action, "done");
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("Tavrin decision failed: ")) << result.error();
      EXPECT_NE(result.error().find(c.failures.back() == 401 ? "401" : "500"), std::string::npos) << result.error();
      EXPECT_EQ(events_[0].result, WakeResult::Failed);
      // The event keeps the bare error, and the returned error is the same text with the prefix in
      // front.
      EXPECT_EQ("Tavrin decision failed: " + events_[0].error.value_or(""), result.error());
    }
  }
}

TEST_F(TavrinWakeIntegration, ARateLimitedWakeWaitsAsLongAsTheProviderAsked) {
  // The usual pause (20 ms here) is far shorter than the asked second, so
  // only the header can make the gap.
  Reply limited = Reply::whole(429, R"({"error":{"message":"slow down"}})");
  // Retry-After is given in seconds.
  limited.headers = {{"Retry-After", "1"}};
  server_.push(std::move(limited));
  server_.push(done_reply());
  const auto decision = wake();
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->action, "done");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The gap is measured by arrival at the server, so it holds the whole wait as seen from outside
  // the wake.
  const auto gap = requests[1].raw.received_at - requests[0].raw.received_at;
  // Slightly under the full second, to allow for the time the first answer takes and for timer
  // rounding. The upper bound only catches a wait that went far too long.
  EXPECT_GE(gap, 950ms);
  EXPECT_LT(gap, 10s);
}

TEST_F(TavrinWakeIntegration, AStopDuringTheRetryPauseEndsTheWakeAtOnce) {
  // Far longer than the 10 s bound below, so the test can pass only if the stop breaks into the
  // pause.
  tuning_.retry_pause = 20s;
  server_.push(error_reply(500));
  // The stop must land in the pause, not before the first request. The thread therefore waits
  // until the server has seen a request, then gives the wake another 100 ms to read the 500 and
  // begin its pause.
  std::thread stopper([this] {
    while (server_.requests().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    cancel_.cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  const auto result = wake();
  // Joined before any ASSERT can return from the test, because destroying a thread that is still
  // joinable ends the whole program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Tavrin decision failed: stopped");
  // The stop must also prevent the second try that the 500 would otherwise have earned.
  EXPECT_EQ(server_.requests().size(), 1u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].result, WakeResult::Cancelled);
  EXPECT_EQ(events_[0].error, "stopped");
}

TEST_F(TavrinWakeIntegration, AnswersWithoutToolsAreCorrectedAndAskedAgain) {
  server_.push(text_reply("Let me think about the plan."));
  server_.push(text_reply(""));
  server_.push(handoff_reply("Build the cart"));
  const auto decision = wake();
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->action, "message");
  EXPECT_EQ(decision->message, "Build the cart");
  // Each miss is recorded as an event of its own, and the handoff's summary is its instructions.
  EXPECT_EQ(summaries(), (std::vector<std::string>{"tool_choice_required_miss", "tool_choice_required_miss",
                                                   "Build the cart"}));

  const std::string required = tavrin::wake::tavrin_tool_required_message().content;
  EXPECT_EQ(required,
            R"({"codingChatTool":"files_to_pass_coding_agent_this_turn","kind":"tavrin_tool_required",)"
            R"("reason":"empty_tool_calls","requiredFields":["existing_files_to_edit","new_files_to_create",)"
            R"("instructions_to_coding_agent_this_turn"],"toolChoice":"required"})");
  const Json second = sent_messages(1);
  const Json third = sent_messages(2);
  // Counts messages equal to the correction in both role and content, so the same text under
  // another role would not match.
  const auto corrections = [&](const Json& messages) {
    return std::count(messages.begin(), messages.end(), Json{{"role", "system"}, {"content", required}});
  };
  EXPECT_EQ(corrections(sent_messages(0)), 0);
  // The correction goes in ahead of the answer's text, which is why the check below finds the
  // assistant message last.
  EXPECT_EQ(corrections(second), 1);
  // Corrections pile up in the conversation, one for each miss, and are not replaced by the
  // newest.
  EXPECT_EQ(corrections(third), 2);
  // The answer's text stays in the conversation; a blank answer adds only
  // the correction.
  EXPECT_EQ(second.back(), (Json{{"role", "assistant"}, {"content", "Let me think about the plan."}}));
  EXPECT_EQ(third.size(), second.size() + 1);
}

TEST_F(TavrinWakeIntegration, AModelThatNeverCallsAToolIsGivenUpOn) {
  // Two misses are tolerated and the third ends the wake, which gives 2 + 1 = 3 requests.
  tuning_.max_tool_choice_misses = 2;
  server_.on(FakeModelServer::any(), text_reply("I would rather talk."));
  const auto result = wake();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Tavrin decision failed: " + std::string(tavrin::wake::TOO_MANY_MISSES_TEXT));
  EXPECT_EQ(server_.requests().size(), 3u);
  // One event per request: giving up adds no further event after the third answer.
  EXPECT_EQ(events_.size(), 3u);
}

// Without a tail this streams 20,000 and then 13,000 characters of reasoning, which reaches the
// 33,000 limit only with the second chunk.
Reply long_reasoning_then(std::optional<Reply> tail) {
  const std::string reasoning(33000, 'r');
  std::vector<Json> events{chunk_event(Json{{"reasoning", reasoning.substr(0, 20000)}}),
                           chunk_event(Json{{"reasoning", reasoning.substr(20000)}})};
  if (!tail) {
    // The stream sends no end marker and then hangs, so the wake gets on only if it cuts the
    // stream itself.
    Reply reply = Reply::sse(events, /*done=*/false);
    reply.then_hang();
    return reply;
  }
  return *tail;
}

// A whole, unstreamed completion that answers the forced bailout tool. The arguments are a string
// holding JSON, as in a real tool call, and not a nested object.
Json structured(const std::string& arguments) {
  return Json{{"model", "cond/model"},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", "tool_calls"},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "b1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", "tavrin_reasoning_bailout"},
                                                        {"arguments", arguments}}}}})}}}}})}};
}

TEST_F(TavrinWakeIntegration, RunawayReasoningIsCutTwiceAtMost) {
  // Two rules match the same forced tool, each good for one use. The first bailout gets a usable
  // condensation, and the second gets a 400 and has to fall back to the generic nudge.
  server_.on(FakeModelServer::forced_tool("tavrin_reasoning_bailout"),
             Reply::whole(200, structured(R"({"decisions":"use the cart store","next_move":"hand off"})").dump()),
             1);
  server_.on(FakeModelServer::forced_tool("tavrin_reasoning_bailout"), error_reply(400), 1);
  server_.push(long_reasoning_then(std::nullopt));
  server_.push(long_reasoning_then(std::nullopt));
  // The third over-long reasoning is not cut: it streams to its tool call.
  const std::string reasoning(33000, 'r');
  // Just as long as the two that were cut, but both bailouts are spent, so the stream must be read
  // to its end for the tool call to be found.
  server_.push(Reply::sse({chunk_event(Json{{"reasoning", reasoning}}),
                           chunk_event(tool_call_delta(0, "c", "mark_outcome_as_fully_delivered", "{}")),
                           chunk_event(Json::object(), std::string("tool_calls"))}));

  const auto decision = wake();
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->action, "done");
  // The last summary is empty because the closing call was sent with {} as its arguments.
  EXPECT_EQ(summaries(), (std::vector<std::string>{"reasoning_bailout_condensed", "reasoning_bailout_generic", ""}));
  EXPECT_EQ(events_[0].reasoning.size(), 33000u);
  // The stream was cut before a usage chunk arrived, so there is nothing to count, although the
  // reasoning read so far is kept.
  EXPECT_TRUE(events_[0].usage.is_zero());

  std::vector<Json> wake_requests;
  for (const auto& request : server_.requests()) {
    // Condensing requests go to the same server and are told apart by their forced tool. Leaving
    // them out gives the three requests of the wake itself.
    if (!request.forced_tool()) wake_requests.push_back(request.body);
  }
  ASSERT_EQ(wake_requests.size(), 3u);
  // After a cut the next request ends with a message telling the model how to go on: built from
  // the condensed decisions and next move the first time, a fixed text the second.
  EXPECT_EQ(wake_requests[1]["messages"].back()["content"],
            tavrin::bailout::bailout_rewake_user_message("use the cart store", "hand off"));
  EXPECT_EQ(wake_requests[2]["messages"].back()["content"], std::string(tavrin::bailout::BAILOUT_NUDGE_TEXT));
  EXPECT_EQ(wake_requests[2]["messages"].back()["role"], "user");
}

TEST_F(TavrinWakeIntegration, ToolCallsLeakedAsMarkupAreRecoveredAndRun) {
  // The tool call arrives as plain text in markup whose bars are the fullwidth character U+FF5C,
  // not the ASCII one, with some ordinary prose in front.
  const std::string leaked =
      "Looking first.\n<\uFF5CDSML\uFF5Cfunction_calls>\n<\uFF5CDSML\uFF5Cinvoke name=\"search_repo\">"
      "<\uFF5CDSML\uFF5Cparameter name=\"query\" string=\"true\">cart total</\uFF5CDSML\uFF5Cparameter>"
      "</\uFF5CDSML\uFF5Cinvoke>\n</\uFF5CDSML\uFF5Cfunction_calls>";
  // The answer finishes with "stop" and holds no real tool call, so without the recovery it would
  // count as a tool choice miss.
  server_.push(text_reply(leaked));
  server_.push(done_reply());
  const auto decision = wake();
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->action, "done");
  ASSERT_EQ(events_.size(), 2u);
  // The summary gives the number of recovered calls and then their names.
  EXPECT_EQ(events_[0].result_summary, "dsml_recovered:1 search_repo");
  const auto calls = tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].detail["name"], "search_repo");
  EXPECT_EQ(calls[0].detail["arguments"]["query"], "cart total");
}

// One batch per case; a batch that does not decide is followed by a round
// that closes the job.
TEST_F(TavrinWakeIntegration, BatchRules) {
  // A case is one batch from the model together with what has to come of it at the backend, in the
  // feed and in the returned decision.
  struct Case {
    std::string name;
    std::vector<Call> calls;
    bool lookups_offered;
    // Answers are scripted for the backend in order. Where none is given, the scripted backend
    // answers with the tool's name followed by " result", which the expected texts rely on.
    std::vector<platform::Result<tavrin::backend::TavrinWorkspaceToolResult>> tool_answers;
    TavrinDecision decision;
    // Backend tool calls: name and thread.
    std::vector<std::pair<std::string, std::string>> backend_calls;
    // "tool_result" feed items: name, ok, text start.
    std::vector<std::tuple<std::string, bool, std::string>> results;
    // True when the batch decides nothing. The expected decision then comes from the closing reply
    // of the second round.
    bool next_round;
  };
  using Tool = tavrin::backend::TavrinWorkspaceToolResult;
  const TavrinDecision done{"done", std::nullopt, {}, "shipped", std::nullopt};
  // A handoff's decision keeps what it seated: its arguments with the slot.
  const auto message = [](std::string text) {
    Json seated = Json{{"instructions_to_coding_agent_this_turn", text}, {"slot", "a"}};
    return TavrinDecision{"message", text, {{"a", text}}, "", std::nullopt, {seated}};
  };
  const std::string handoff = "files_to_pass_coding_agent_this_turn";
  // Order and presence both matter. A close tool ahead of any handoff decides at once, and the
  // calls behind it never run. A close tool behind a handoff is refused, even if that handoff
  // failed. Only a handoff that succeeds uses up the one place in a batch: after a refused one, a
  // second may still run.
  const std::vector<Case> cases = {
      {"a handoff wins over a close tool in the same batch",
       {{"1", "inspect_file", R"({"path":"/a.ts"})"},
        {"2", handoff, handoff_args("Build it")},
        {"3", "mark_outcome_as_fully_delivered", R"({"summary":"x"})"}},
       true,
       {},
       message("Build it"),
       {{"inspect_file", "thread-a"}, {handoff, "thread-a"}},
       {{"inspect_file", true, "inspect_file result"},
        {handoff, true, handoff + " result"},
        {"mark_outcome_as_fully_delivered", false, "`mark_outcome_as_fully_delivered` is not valid in the same turn"}},
       false},
      {"a close tool first ends the batch",
       {{"1", "mark_outcome_as_fully_delivered", R"({"summary":" All set "})"}, {"2", "inspect_file", "{}"}},
       true,
       {},
       TavrinDecision{"done", std::nullopt, {}, "All set", std::nullopt},
       {},
       {},
       false},
      {"one handoff per batch",
       {{"1", handoff, handoff_args("first")}, {"2", handoff, handoff_args("second")}},
       true,
       {},
       message("first"),
       {{handoff, "thread-a"}},
       {{handoff, true, handoff + " result"}, {handoff, false, "`" + handoff + "` already filled this turn."}},
       false},
      {"a handoff without instructions is refused",
       {{"1", handoff, R"({"instructions_to_coding_agent_this_turn":"  "})"}},
       true,
       {},
       done,
       {},
       {{handoff, false, "`" + handoff + "` requires non-empty instructions"}},
       true},
      {"a failed handoff is not recorded and its close tool stays ignored",
       {{"1", handoff, handoff_args("Build it")}, {"2", "blocked", R"({"summary":"no"})"}},
       true,
       {platform::Result<Tool>(platform::fail(std::string("disk full")))},
       done,
       {{handoff, "thread-a"}},
       {{handoff, false, "Tool `" + handoff + "` failed: disk full"}, {"blocked", false, "`blocked` is not valid"}},
       true},
      {"a refused first handoff leaves room for a second",
       {{"1", handoff, "not json"}, {"2", handoff, handoff_args("second")}},
       true,
       {},
       message("second"),
       {{handoff, "thread-a"}},
       {{handoff, false, "`" + handoff + "` requires non-empty"}, {handoff, true, handoff + " result"}},
       false},
      {"lookups not offered",
       {{"1", "search_repo", R"({"query":"cart"})"}},
       false,
       {},
       done,
       {},
       {{"search_repo", false, "Tool `search_repo` is not available in the current catalog."}},
       true},
      {"the research tool runs under its house name",
       {{"1", " research_codebase ", R"({"question":"where?"})"}},
       true,
       {},
       done,
       {{"research.codebase", "thread-a"}},
       {{"research.codebase", true, "research.codebase result"}},
       true},
      {"an unknown tool is answered without a feed item",
       {{"1", "deploy", "{}"}},
       false,
       {},
       done,
       {},
       {},
       true},
      {"blocked with a blank blocker and a numeric summary",
       {{"1", "blocked", R"({"summary":5,"blocker":"   "})"}},
       true,
       {},
       TavrinDecision{"blocked", std::nullopt, {}, "", std::nullopt},
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and backend are new for each case, so request and call counts start from zero. The
    // session and prep receipt are the fixture's and carry over.
    FakeModelServer server;
    server.push(tool_calls_reply(c.calls));
    // Queued for every case, but asked for only when the batch did not decide. The request count
    // below tells the two apart.
    server.push(done_reply());
    support::ScriptedCodingBackend backend;
    for (const auto& answer : c.tool_answers) backend.script_tool(answer);
    prep_.workspace_had_source_files = c.lookups_offered;
    const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server.endpoint());
    events_.clear();
    const auto decision = tavrin::wake::wake_tavrin(
        backend, driver, brief_, session_, prep_, [this](AutopilotWakeEvent e) { events_.push_back(std::move(e)); },
        cancel_, "job-1", 2, tuning_);
    ASSERT_TRUE(decision) << decision.error();
    EXPECT_EQ(*decision, c.decision);
    EXPECT_EQ(server.requests().size(), c.next_round ? 2u : 1u);

    // Calls refused by the wake never reach the backend, so this list is shorter than the batch in
    // several cases.
    std::vector<std::pair<std::string, std::string>> backend_calls;
    for (const auto& call : backend.calls()) {
      if (call.operation == "tavrin_workspace_tool") backend_calls.emplace_back(call.detail["name"], call.thread_id);
    }
    EXPECT_EQ(backend_calls, c.backend_calls);

    std::vector<std::tuple<std::string, bool, std::string>> results;
    for (const auto& pushed : backend.feed()) {
      if (pushed.item.value("phase", "") != "tool_result") continue;
      const std::string text = pushed.item["resultText"];
      results.emplace_back(pushed.item["toolName"], pushed.item["ok"].get<bool>(), text);
      // A close tool only ever reaches the feed as one the handoff beside it
      // overrode, and the chat must be able to tell that from a failure.
      const std::string tool = pushed.item["toolName"];
      if (tool == "mark_outcome_as_fully_delivered" || tool == "blocked") {
        // A missing key gives null here, so the check fails with the item printed instead of
        // throwing.
        EXPECT_EQ(pushed.item.value("ignored", Json()), true) << pushed.item.dump();
        EXPECT_EQ(pushed.item.value("reason", Json()), "handoff_in_same_batch") << pushed.item.dump();
      } else {
        EXPECT_FALSE(pushed.item.contains("ignored") || pushed.item.contains("reason")) << pushed.item.dump();
      }
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(results.size(), c.results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(std::get<0>(results[i]), std::get<0>(c.results[i]));
      EXPECT_EQ(std::get<1>(results[i]), std::get<1>(c.results[i]));
      // Only the start is compared, since refusals go on with further advice to the model.
      EXPECT_TRUE(std::get<2>(results[i]).starts_with(std::get<2>(c.results[i]))) << std::get<2>(results[i]);
    }

    // What the model sees next: one tool message per answered call, after
    // its own assistant message.
    if (c.next_round) {
      const Json next = server.requests().at(1).body["messages"];
      const Json& last = next.back();
      EXPECT_EQ(last["role"], "tool");
      // Refused and unknown calls are answered too, so the last message belongs to the last call
      // of the batch whatever became of it.
      EXPECT_EQ(last["tool_call_id"], c.calls.back().id);
      if (c.calls.back().name == "deploy") {
        EXPECT_EQ(last["content"],
                  "Unknown tool `deploy`. Available: files_to_pass_coding_agent_this_turn, "
                  "mark_outcome_as_fully_delivered, or blocked.");
      }
      // The event lists each call the model made, including those that were refused.
      EXPECT_EQ(events_.front().tool_calls.size(), c.calls.size());
      EXPECT_EQ(events_.front().decision_action, std::nullopt);
    }
    ASSERT_FALSE(events_.empty());
    // When the batch decides, the first event is also the last. Otherwise the action sits on the
    // event of the closing round.
    EXPECT_EQ(events_.back().decision_action, c.decision.action);
  }
}

TEST_F(TavrinWakeIntegration, HandoffGoesToSlotAWithItsCoverage) {
  // A second thread exists and the model asks for slot "b", so the handoff has a real choice that
  // the wake must override with "a".
  session_.coding_thread_id_b = "thread-b";
  session_.current_versions_deposit = tavrin::current_versions::empty_deposit();
  // Seats one complete file in the deposit, which gives the coverage below a path to report.
  tavrin::current_versions::merge_blocks_into_deposit(
      *session_.current_versions_deposit, {Json{{"path", "/a.ts"}, {"content", "x\n"}, {"completeFile", true}}});
  server_.push(tool_calls_reply({{"1", "files_to_pass_coding_agent_this_turn",
                                  R"({"instructions_to_coding_agent_this_turn":"go","slot":"b"})"},
                                 {"2", "inspect_file", R"({"path":"/a.ts"})"},
                                 {"3", "search_repo", R"(["raw"])"}}));
  ASSERT_TRUE(wake());
  const auto calls = tool_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].detail["arguments"]["slot"], "a");
  EXPECT_TRUE(calls[0].detail["arguments"]["hostPathCoverage"].contains("/a.ts"));
  // Coverage is added to a lookup's arguments as well as to the handoff's.
  EXPECT_TRUE(calls[1].detail["arguments"]["hostPathCoverage"].contains("/a.ts"));
  // Arguments that are not an object have no place for the coverage key and are passed on
  // unchanged.
  EXPECT_EQ(calls[2].detail["arguments"], Json::array({"raw"}));
}

TEST_F(TavrinWakeIntegration, LookupFactsRefreshCurrentVersionsForTheNextRound) {
  // Besides its text the tool result carries the file it read. That block is what the wake has to
  // merge into the current versions.
  tavrin::backend::TavrinWorkspaceToolResult seated{
      "seated /cart.ts", {Json{{"path", "/cart.ts"}, {"content", "export const cart = 1;\n"}, {"completeFile", true}}},
      std::nullopt, false};
  backend_.script_tool(seated);
  server_.push(tool_calls_reply({{"1", "inspect_file", R"({"path":"/cart.ts"})"}}, 10));
  server_.push(tool_calls_reply({{"2", "search_repo", R"({"query":"x"})"}}, 7));
  // A 401 is not retried, so the wake ends here with two answered rounds behind it.
  server_.push(error_reply(401));
  const auto result = wake();
  ASSERT_FALSE(result);

  EXPECT_NE(session_.latest_current_versions_content.find("export const cart = 1;"), std::string::npos);
  // The file shows up in the first message of the very next request, so the refresh takes effect
  // between rounds and not only at the end of the wake.
  const Json second = sent_messages(1);
  EXPECT_NE(second[0]["content"].get<std::string>().find("export const cart = 1;"), std::string::npos);

  // Each answered round records its own usage; the failure records the sum.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].usage.prompt_tokens, 10u);
  EXPECT_EQ(events_[1].usage.prompt_tokens, 7u);
  // The sum over the answered rounds: 10 + 7 = 17.
  EXPECT_EQ(events_[2].usage.prompt_tokens, 17u);
  EXPECT_EQ(events_[2].result, WakeResult::Failed);
}

// Stops the job from inside a workspace tool, as a pause arriving mid-call.
class StoppingBackend : public support::ScriptedCodingBackend {
 public:
  // Has to be given the token the wake runs under, since cancelling any other would leave the wake
  // going.
  StoppingBackend(CancellationToken job, bool fail) : job_(std::move(job)), fail_(fail) {}
  Future<ToolResult> tavrin_workspace_tool(std::string job_id, std::string thread_id, std::string name,
                                           Json arguments, std::string call_id, BackendModelConfig model,
                                           CancellationToken work) const override {
    // Cancelled before answering, so the job is already stopped when the wake gets the result,
    // whether that is a failure or a success.
    job_.cancel();
    if (fail_) return Future<ToolResult>::ready(platform::fail(std::string("cancelled")));
    // The base class still records the call and answers it normally, which gives the case of a
    // tool that finishes although the job was stopped.
    return ScriptedCodingBackend::tavrin_workspace_tool(job_id, thread_id, name, arguments, call_id, model, work);
  }

 private:
  CancellationToken job_;
  bool fail_;
};

TEST_F(TavrinWakeIntegration, AStoppedJobEndsTheWakeWithOneCancelledEvent) {
  // The two passes stop the wake at different points: inside the batch when the tool fails, and
  // after the batch when it succeeds.
  for (bool tool_fails : {true, false}) {
    SCOPED_TRACE(tool_fails ? "the tool failed while stopping" : "stopped between rounds");
    FakeModelServer server;
    // Only one reply is queued, because a stopped wake must not ask the model again.
    server.push(tool_calls_reply({{"1", "search_repo", "{}"}, {"2", "inspect_file", "{}"}}));
    CancellationToken job;
    StoppingBackend backend(job, tool_fails);
    events_.clear();
    const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server.endpoint());
    const auto result = tavrin::wake::wake_tavrin(
        backend, driver, brief_, session_, prep_, [this](AutopilotWakeEvent e) { events_.push_back(std::move(e)); },
        job, "job-1", 1, tuning_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Tavrin decision failed: stopped");
    EXPECT_EQ(server.requests().size(), 1u);
    const AutopilotWakeEvent& last = events_.back();
    EXPECT_EQ(last.result, WakeResult::Cancelled);
    EXPECT_EQ(last.error, "stopped");
    // A tool that fails while stopping ends the batch's own round, so the single cancelled event
    // carries that round's call names.
    if (tool_fails) {
      ASSERT_EQ(events_.size(), 1u);
      EXPECT_EQ(last.result_summary, "search_repo, inspect_file");
    } else {
      // Here the batch was completed and recorded first. The cancelled event belongs to a round
      // that never got an answer, so it has no usage and names the requested model.
      ASSERT_EQ(events_.size(), 2u);
      EXPECT_TRUE(last.usage.is_zero());
      EXPECT_EQ(last.model, "orch/model");
    }
  }
}

}  // namespace
