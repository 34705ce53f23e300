// The dispatch-join gate: the judge's message sections, the reading of its
// answer, and whole gate calls against the scripted model server on
// 127.0.0.1 (answered, failed, stopped, the layout audit's part).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/cancellation_token.hpp"
#include "platform/text/chars.hpp"
#include "support/fake_model_server.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_host/dispatch_join/join_gate.hpp"

namespace {

namespace dj = tavrin_host::dispatch_join;
using namespace std::chrono_literals;
using platform::Json;
using platform::runtime::CancellationToken;
using support::FakeModelServer;
using tavrin::ledger::AutopilotWakeEvent;
using Reply = FakeModelServer::Reply;

// ---------------------------------------------------------------------------
// The user message

TEST(JoinUser, AllSectionsInOrderEachTrimmed) {
  // Argument order is not section order: what landed is passed fourth but printed sixth, after the
  // contract and the next step. The arguments are all text, so a swapped pair would compile and
  // show up only here.
  EXPECT_EQ(dj::join_user(" Ship a timer \n", " starts at zero ", "\tquiet type ", " /src/app.tsx landed ",
                          " build the dial ", " paint the dial ", " ━━━ LAYOUT ━━━ \n"),
            "Outcome intent:\nShip a timer\n\n"
            "Must be true:\nstarts at zero\n\n"
            "Craft:\nquiet type\n\n"
            "In-flight contract (what coding was asked to build):\nbuild the dial\n\n"
            "Proposed next step(s):\npaint the dial\n\n"
            "CURRENT VERSIONS (what landed):\n/src/app.tsx landed\n\n"
            "Layout audit (deterministic CDP):\n━━━ LAYOUT ━━━");
}

TEST(JoinUser, BlankOptionalSectionsAreNoneOrLeftOut) {
  // An empty intent keeps its heading; blank must-be-true and craft read
  // "(none)"; blank CURRENT VERSIONS and layout audit are left out.
  EXPECT_EQ(dj::join_user("", "  ", "\n", " \t ", "round", "next", ""),
            "Outcome intent:\n\n\n"
            "Must be true:\n(none)\n\n"
            "Craft:\n(none)\n\n"
            "In-flight contract (what coding was asked to build):\nround\n\n"
            "Proposed next step(s):\nnext");
}

TEST(JoinSystemPrompt, SevenLinesTheFourthEmpty) {
  const std::string prompt = dj::join_system_prompt();
  std::vector<std::string> lines;
  // Splits at line feeds and keeps empty pieces, for the fourth line is one. The text after the
  // last line feed is added separately, so a prompt ending in a line feed would count eight lines
  // and fail.
  std::size_t from = 0;
  for (std::size_t at; (at = prompt.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(prompt.substr(from, at - from));
  }
  lines.push_back(prompt.substr(from));
  // Stops the test here, as the indexes below need all seven lines.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "You gate dispatch only. You do not write a new plan.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[6],
            "If the chassis is a generic AI shell, that is blocking — the next step would paint on a failed language.");
}

// ---------------------------------------------------------------------------
// The judge's answer

TEST(JoinArtifactRead, ObjectAndArrayFormsWithDefaults) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<std::string> blockers;
  };
  // An absent verdict reads as false and absent blockers as an empty list. The array form goes by
  // position, verdict first, and may stop early. The two values are independent: a true verdict
  // may still carry blockers.
  const Case cases[] = {
      {R"({})", false, {}},
      {R"({"lookaheadStillValid":true})", true, {}},
      {R"({"mustResolveFirst":["a","b"]})", false, {"a", "b"}},
      {R"({"lookaheadStillValid":true,"mustResolveFirst":["x"],"note":"ignored"})", true, {"x"}},
      // Other spellings are not the keys: skipped like any unknown key.
      {R"({"lookahead_still_valid":true,"must_resolve_first":["x"]})", false, {}},
      {R"([])", false, {}},
      {R"([true])", true, {}},
      {R"([true,["a"]])", true, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The explicit view picks the reader of raw text; the parsed value below goes to the other
    // one. Both must give the same record.
    auto from_text = dj::read_join_artifact(std::string_view(c.text));
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(from_text->lookahead_still_valid, c.valid);
    EXPECT_EQ(from_text->must_resolve_first, c.blockers);
    auto from_value = dj::read_join_artifact(Json::parse(c.text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, *from_text);
  }
}

TEST(JoinArtifactRead, WrongShapesAreRefused) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Missing keys fall back to defaults, but a present value of the wrong type is refused instead
  // of converted: "yes" is no boolean, and a single text is no list of one.
  const Case cases[] = {
      {R"({"lookaheadStillValid":"yes"})", "expected a boolean"},
      {R"({"mustResolveFirst":"fix it"})", "invalid type"},
      {R"({"mustResolveFirst":[1]})", "invalid type"},
      {R"({"lookaheadStillValid":true,"lookaheadStillValid":false})", "duplicate field `lookaheadStillValid`"},
      // A third element: a text stops at it, a parsed value counts it.
      {R"([true,["a"],3])", "trailing characters"},
      {R"("valid")", "expected struct JoinArtifact"},
      {R"(true)", "expected struct JoinArtifact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = dj::read_join_artifact(std::string_view(c.text));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
  // The same input fails in both readers with different messages, since the parsed value knows its
  // length of 3 before reading an element.
  auto three = dj::read_join_artifact(Json::parse(R"([true,["a"],3])"));
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().find("invalid length 3"), std::string::npos) << three.error();
}

TEST(JoinArtifactWrite, KeysInDeclaredOrderAndReadsBack) {
  const dj::JoinArtifact artifact{true, {"fix nav"}};
  EXPECT_EQ(artifact.to_json().dump(), R"({"lookaheadStillValid":true,"mustResolveFirst":["fix nav"]})");
  // Writing and then reading must return an equal record; a failed read would compare unequal here
  // as well.
  EXPECT_EQ(dj::read_join_artifact(std::string_view(artifact.to_json().dump())), artifact);
  // Defaults are written out too, so a reader finds both keys even in an empty record.
  EXPECT_EQ(dj::JoinArtifact{}.to_json().dump(), R"({"lookaheadStillValid":false,"mustResolveFirst":[]})");
}

TEST(JoinBlockers, TrimmedBlankOnesDroppedOrderKept) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // The pair z, y comes back as it went in, which shows that nothing is sorted.
  const Case cases[] = {
      {{"  a  ", "", "   ", "b"}, {"a", "b"}},
      {{"\n z \t", "y"}, {"z", "y"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dj::trimmed_blockers(c.in), c.out);
}

// The schema asks the model for more than the reader insists on: both keys are required here,
// while the reader fills in missing ones. A minimum length of 1 still admits a single space, so
// blank blockers have to be dropped after reading.
TEST(JoinSchema, ForcesBothKeysAndNonEmptyBlockers) {
  const Json schema = dj::join_schema();
  EXPECT_EQ(schema["required"], Json::array({"lookaheadStillValid", "mustResolveFirst"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["lookaheadStillValid"]["type"], "boolean");
  EXPECT_EQ(schema["properties"]["mustResolveFirst"]["items"], (Json{{"type", "string"}, {"minLength", 1}}));
}

// ---------------------------------------------------------------------------
// Whole gate calls

std::string tool_reply(const Json& arguments, std::string finish = "tool_calls") {
  // A complete, unstreamed chat answer with one tool call. The arguments are dumped to text first
  // and then embedded as a string, the form in which the wire format carries them. The served
  // model name differs from the requested one, so a test can tell which of them was recorded.
  return Json{{"id", "cmpl-1"},
              {"model", "judge/served"},
              {"usage", {{"prompt_tokens", 21}, {"completion_tokens", 4}, {"total_tokens", 25}}},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", finish},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"content", nullptr},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", std::string(dj::JOIN_SCHEMA_NAME)},
                                                        {"arguments", arguments.dump()}}}}})}}}}})}}
      .dump();
}

// Runs whole gate calls against a scripted local server and collects what the gate hands out: the
// wake events and the lane it had audited. A test adjusts a copy of the standard request or
// services and leaves the rest as given here.
class JoinGateIntegration : public ::testing::Test {
 protected:
  dj::JoinRequest request() const {
    tavrin::backend::BackendModelConfig model;
    model.provider = "openai_compatible";
    // Key and model are padded with blanks, so the tests can see that they are trimmed before they
    // are sent.
    model.api_key = " sk-test ";
    model.model = " judge/model ";
    model.endpoint = server_.endpoint();
    // Filled by position: job, coding thread, intent, must-be-true, craft, what landed, the
    // running contract, the next step, the model settings.
    return dj::JoinRequest{"job-9",   "thread-a",      "Ship a timer", "starts at zero", "quiet",
                           "/src/app.tsx", "build the dial", "paint the dial", model};
  }
  // Both callbacks point back into the fixture, so the services must not outlive it.
  dj::JoinServices services() {
    dj::JoinServices out;
    out.sink = [this](AutopilotWakeEvent event) {
      // Guards the list shared with events(), in case the sink runs on another thread than the
      // test.
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
    out.layout_auditor = [this](std::string_view lane) -> platform::Result<std::string> {
      audited_lane_ = std::string(lane);
      return std::string("━━━ LAYOUT AUDIT ━━━\nok");
    };
    // Short enough that the three attempts of a retried call do not slow the tests.
    out.retry_pause = 1ms;
    return out;
  }
  std::vector<AutopilotWakeEvent> events() {
    // Hands out a copy made under the lock, so a test can walk it without holding the lock.
    std::lock_guard lock(mutex_);
    return events_;
  }

  FakeModelServer server_;
  std::mutex mutex_;
  std::vector<AutopilotWakeEvent> events_;
  // Stays empty until the auditor runs, which is how tests prove that no audit took place.
  std::string audited_lane_;
};

TEST_F(JoinGateIntegration, AnsweredGateGivesTrimmedBlockersAndOneWake) {
  const Json answer{{"lookaheadStillValid", true}, {"mustResolveFirst", {"  fix the nav  ", "", "   ", "one language"}}};
  // A pushed reply is queued for one request, unlike on(), which below answers repeated requests.
  server_.push(Reply::whole(200, tool_reply(answer)));

  auto receipt = dj::run_dispatch_join(request(), CancellationToken(), services());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_TRUE(receipt->lookahead_still_valid);
  // Four blockers went in; the empty one and the blank one are dropped, and the others lose their
  // outer spaces.
  EXPECT_EQ(receipt->must_resolve_first, (std::vector<std::string>{"fix the nav", "one language"}));
  EXPECT_EQ(audited_lane_, "thread-a");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  // The name is written out rather than taken from the constant, so a change of the constant's
  // value is noticed here.
  EXPECT_EQ(requests[0].forced_tool(), "tavrin_dispatch_join");
  EXPECT_EQ(body["model"], "judge/model");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  EXPECT_FALSE(requests[0].streamed());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  ASSERT_EQ(body["messages"].size(), 2u);
  // Compares the whole message, so an extra field in it would fail as well.
  EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", dj::join_system_prompt()}}));
  const std::string user = body["messages"][1]["content"];
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // Built with join_user, whose exact text is pinned further up; what counts here is that each
  // request field and the audit text reach the right argument.
  EXPECT_EQ(user, dj::join_user("Ship a timer", "starts at zero", "quiet", "/src/app.tsx", "build the dial",
                                "paint the dial", "━━━ LAYOUT AUDIT ━━━\nok"));

  const auto wakes = events();
  ASSERT_EQ(wakes.size(), 1u);
  const AutopilotWakeEvent& wake = wakes[0];
  EXPECT_EQ(wake.actor, tavrin::ledger::WakeActor::DispatchJoin);
  EXPECT_EQ(wake.job_id, "job-9");
  // The wake names the model that the server says has answered, not the one asked for.
  EXPECT_EQ(wake.model, "judge/served");
  EXPECT_EQ(wake.coding_thread_id, "thread-a");
  EXPECT_EQ(wake.result, tavrin::ledger::WakeResult::Ok);
  EXPECT_FALSE(wake.error);
  ASSERT_EQ(wake.messages.size(), 2u);
  EXPECT_EQ(wake.messages[1].content, user);
  // The answer is far below the summary's limit of 500 characters, so the raw text and the summary
  // are the same.
  EXPECT_EQ(wake.raw_structured_content, answer.dump());
  EXPECT_EQ(wake.result_summary, answer.dump());
  // The stored verdict is the record as read, blockers untrimmed.
  EXPECT_EQ(wake.structured_output, answer);
  EXPECT_EQ(wake.usage.prompt_tokens, 21u);
}

TEST_F(JoinGateIntegration, MissingKeysAreNoFailureAndLongAnswersAreSummarised) {
  // A verdict left out reads as "not valid"; the summary keeps 500
  // characters, never half a character.
  std::string long_note;
  // Each letter takes two bytes, so a limit counted in bytes would give a different result from
  // one counted in characters.
  for (int i = 0; i < 600; ++i) long_note += "é";
  server_.push(Reply::whole(200, tool_reply(Json{{"note", long_note}})));
  auto receipt = dj::run_dispatch_join(request(), CancellationToken(), services());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_FALSE(receipt->lookahead_still_valid);
  EXPECT_TRUE(receipt->must_resolve_first.empty());
  const auto wakes = events();
  ASSERT_EQ(wakes.size(), 1u);
  const std::string raw = Json{{"note", long_note}}.dump();
  EXPECT_EQ(wakes[0].raw_structured_content, raw);
  // Nine characters of JSON come before the note's text, so 491 letters fit: 500 characters in 9 +
  // 982 = 991 bytes.
  EXPECT_EQ(platform::text::count_chars(wakes[0].result_summary), 500u);
  // The summary has to be an exact prefix of the raw answer, with no ellipsis or other mark added.
  EXPECT_EQ(wakes[0].result_summary, raw.substr(0, wakes[0].result_summary.size()));
}

TEST_F(JoinGateIntegration, FailedCallsRetryAsTheirErrorAllowsAndLeaveNoWake) {
  struct Case {
    const char* name;
    Reply reply;
    std::size_t attempts;
    const char* error_part;
  };
  // Three outcomes: a 500 is tried three times, a 400 once, and a 200 whose arguments cannot be
  // read counts as a failed attempt and is tried three times too. The last error also names the
  // finish reason, which tells a maintainer how the model ended.
  const Case cases[] = {
      {"server error retried three times", Reply::whole(500, R"({"error":{"message":"boom"}})"), 3, "500"},
      {"client error not retried", Reply::whole(400, R"({"error":{"message":"bad"}})"), 1, "400"},
      {"unreadable answer", Reply::whole(200, tool_reply(Json{{"lookaheadStillValid", "yes"}}, "stop")), 3,
       "(finish_reason=stop)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case, so the request count starts at zero.
    FakeModelServer server;
    server.on(FakeModelServer::any(), c.reply);
    auto req = request();
    req.model->endpoint = server.endpoint();
    auto receipt = dj::run_dispatch_join(req, CancellationToken(), services());
    ASSERT_FALSE(receipt);
    EXPECT_NE(receipt.error().find(c.error_part), std::string::npos) << receipt.error();
    // The key must not leak into an error text that may be shown or logged.
    EXPECT_EQ(receipt.error().find("sk-test"), std::string::npos);
    EXPECT_EQ(server.requests().size(), c.attempts);
  }
  // Checked after the loop because all the cases share the fixture's event list: no failed call
  // may have added a wake.
  EXPECT_TRUE(events().empty());
}

TEST_F(JoinGateIntegration, StoppedBeforeTheCallOrDuringTheRetryPause) {
  {
    CancellationToken cancelled;
    cancelled.cancel();
    // The server stands ready to answer, so an empty request list means that no call was made, not
    // that one failed.
    server_.on(FakeModelServer::any(), Reply::whole(200, tool_reply(Json::object())));
    auto receipt = dj::run_dispatch_join(request(), cancelled, services());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error(), "stopped");
    EXPECT_TRUE(server_.requests().empty());
    // A cancelled job is not audited either.
    EXPECT_EQ(audited_lane_, "");
  }
  {
    FakeModelServer failing;
    failing.on(FakeModelServer::any(), Reply::whole(503, R"({"error":{"message":"overloaded"}})"));
    auto req = request();
    req.model->endpoint = failing.endpoint();
    auto slow = services();
    // Far longer than the time bound below, so the test passes only if cancelling cuts the pause
    // short.
    slow.retry_pause = 30s;
    CancellationToken work;
    std::thread stopper([&] {
      // Gives the first attempt time to fail, so that the cancel falls into the pause before the
      // second.
      std::this_thread::sleep_for(150ms);
      work.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto receipt = dj::run_dispatch_join(req, work, slow);
    // Joined before any assertion can return, since destroying a thread that is still joinable
    // ends the whole process. It also ends the thread's use of the local token.
    stopper.join();
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error(), "stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // One request means that the stop came after the first attempt and that no second one was
    // started.
    EXPECT_EQ(failing.requests().size(), 1u);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(JoinGateIntegration, UnusableSettingsFailAtOnceWithoutACall) {
  struct Case {
    const char* name;
    std::optional<tavrin::backend::BackendModelConfig> model;
    const char* error;
  };
  // Copies the standard settings, applies one change and wraps the result, so that a case states
  // only what differs.
  auto with = [this](auto change) {
    auto model = *request().model;
    change(model);
    return std::optional(model);
  };
  // Blank text counts as absent for the key, the endpoint and the model alike. A missing key is
  // refused only when there is no usable endpoint either.
  const Case cases[] = {
      {"no settings", std::nullopt, "dispatch join requires a backend model config"},
      {"blank key, no endpoint",
       with([](auto& m) {
         m.api_key = "  ";
         m.endpoint = std::nullopt;
       }),
       "dispatch join requires an api key or an openai-compatible endpoint"},
      {"blank key, blank endpoint",
       with([](auto& m) {
         m.api_key = "";
         m.endpoint = " ";
       }),
       "dispatch join requires an api key or an openai-compatible endpoint"},
      {"blank model", with([](auto& m) { m.model = " \n"; }), "dispatch join requires a model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = request();
    req.model = c.model;
    auto receipt = dj::run_dispatch_join(req, CancellationToken(), services());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error(), c.error);
  }
  // The settings are checked ahead of everything else: no request, no wake and no audit follow
  // from unusable ones.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(audited_lane_, "");
}

TEST_F(JoinGateIntegration, AKeylessEndpointIsEnoughAndSendsNoAuthorization) {
  server_.push(Reply::whole(200, tool_reply(Json{{"lookaheadStillValid", true}})));
  auto req = request();
  // The fixture's endpoint stays set, and that is enough to pass the settings check without a key.
  req.model->api_key = "";
  auto receipt = dj::run_dispatch_join(req, CancellationToken(), services());
  ASSERT_TRUE(receipt) << receipt.error();
  ASSERT_EQ(server_.requests().size(), 1u);
  // The header has to be absent altogether; an empty "Bearer " would fail here.
  EXPECT_FALSE(server_.requests()[0].header("Authorization"));
}

TEST_F(JoinGateIntegration, AFailedAuditLeavesTheLayoutSectionOut) {
  server_.push(Reply::whole(200, tool_reply(Json{{"lookaheadStillValid", true}})));
  auto svc = services();
  // A failed audit does not fail the gate: the call goes ahead and the user message lacks that
  // section.
  svc.layout_auditor = [](std::string_view) -> platform::Result<std::string> {
    return platform::fail("No browser tab is open for this chat.");
  };
  auto req = request();
  req.coding_thread_id = "  ";
  auto receipt = dj::run_dispatch_join(req, CancellationToken(), svc);
  ASSERT_TRUE(receipt) << receipt.error();
  const std::string user = server_.requests().at(0).body["messages"][1]["content"];
  // Searches for the heading, so a heading left standing without text would be caught too.
  EXPECT_EQ(user.find("Layout audit"), std::string::npos);
  const auto wakes = events();
  ASSERT_EQ(wakes.size(), 1u);
  // A blank coding thread is not recorded on the wake.
  EXPECT_FALSE(wakes[0].coding_thread_id);
}

}  // namespace
