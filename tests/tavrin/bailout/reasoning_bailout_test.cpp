// The condensing call that turns an orchestrator's runaway reasoning into
// decisions and a next move: what it accepts, what it sends, and that every
// failure, a slow provider included, ends in the fixed nudge rather than an
// error.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_model_server.hpp"
#include "tavrin/bailout/reasoning_bailout.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::runtime::CancellationToken;
using support::FakeModelServer;
using tavrin::bailout::BailoutPair;
using tavrin::bailout::bailout_rewake_user_message;
using tavrin::bailout::read_bailout_json;
using tavrin::bailout::run_reasoning_bailout;
using Reply = FakeModelServer::Reply;

// An object may carry extra keys, but a missing key, a repeated key or a value that is not a
// string refuses it, and an array needs both of its strings.
TEST(TavrinBailoutJson, ReadsTheObjectAndArrayFormsOnly) {
  struct Case {
    std::string text;
    bool ok;
    std::string decisions;
    std::string next_move;
  };
  const std::vector<Case> cases = {
      {R"({"decisions":"d","next_move":"n","extra":1})", true, "d", "n"},
      {R"(["d","n"])", true, "d", "n"},
      {R"(["d"])", false, "", ""},
      {R"({"decisions":"d"})", false, "", ""},
      {R"({"decisions":"d","decisions":"e","next_move":"n"})", false, "", ""},
      {R"({"decisions":3,"next_move":"n"})", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text_form = read_bailout_json(std::string_view(c.text));
    ASSERT_EQ(text_form.has_value(), c.ok) << (text_form ? "" : text_form.error());
    // Refused texts stop here, so the overload that takes parsed Json is compared on the accepted
    // ones only.
    if (!c.ok) continue;
    EXPECT_EQ(text_form->decisions, c.decisions);
    EXPECT_EQ(text_form->next_move, c.next_move);
    EXPECT_EQ(read_bailout_json(Json::parse(c.text)), text_form);
  }
}

// Wraps `arguments` in a chat completion holding one tool call. The arguments travel as a string
// inside the JSON, so a test can send a payload the reader refuses while the reply around it stays
// well formed.
Json structured_reply(const std::string& arguments) {
  return Json{{"id", "cmpl-1"},
              {"model", "cond/model"},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", "tool_calls"},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"content", nullptr},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", "tavrin_reasoning_bailout"},
                                                        {"arguments", arguments}}}}})}}}}})}};
}

// gtest builds a new fixture for each test, so server_ starts with no requests and driver() points
// at that test's own server.
class TavrinBailoutIntegration : public ::testing::Test {
 protected:
  tavrin::brief::DriverLlm driver() const {
    return tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server_.endpoint());
  }
  // The 5s timeout leaves room for a quick local reply, and the 1ms pause keeps retries from
  // stretching the test.
  tavrin::bailout::BailoutTuning fast() const {
    tavrin::bailout::BailoutTuning tuning;
    tuning.timeout = 5s;
    tuning.completion.retry_pause = 1ms;
    return tuning;
  }

  FakeModelServer server_;
};

TEST_F(TavrinBailoutIntegration, CondensesTheAnswerOrGivesNothing) {
  struct Case {
    std::string arguments;
    std::optional<BailoutPair> expected;
  };
  // Both halves are trimmed: "  use the store  " becomes "use the store", and the \n, a JSON
  // escape inside the raw string, goes as well. One blank half still gives a pair, as in {"",
  // "edit"}; two blank halves give nothing, as does an array of one.
  const std::vector<Case> cases = {
      {R"({"decisions":"  use the store  ","next_move":" edit src/a.ts\n"})",
       BailoutPair{"use the store", "edit src/a.ts"}},
      {R"({"decisions":"   ","next_move":"edit"})", BailoutPair{"", "edit"}},
      {R"(["settled","act"])", BailoutPair{"settled", "act"}},
      {R"({"decisions":" ","next_move":"\n"})", std::nullopt},
      {R"(["only one"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A server for each case, so that requests[0] below belongs to this case and not to an earlier
    // one.
    FakeModelServer server;
    server.on(FakeModelServer::any(), Reply::whole(200, structured_reply(c.arguments).dump()));
    const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server.endpoint());
    CancellationToken job;
    EXPECT_EQ(run_reasoning_bailout("I keep thinking", driver, "thread-a", job, fast()), c.expected);
    const auto requests = server.requests();
    // Stops the case before requests[0] is read from an empty list. The number of requests is left
    // open; only the first is looked at.
    ASSERT_FALSE(requests.empty());
    const Json& body = requests[0].body;
    EXPECT_EQ(requests[0].forced_tool(), "tavrin_reasoning_bailout");
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], std::string(tavrin::bailout::BAILOUT_CONDENSER_PROMPT));
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "I keep thinking"}}));
  }
}

TEST_F(TavrinBailoutIntegration, ASlowProviderIsCutAtTheDeadline) {
  FakeModelServer slow;
  // The reply never completes, so the call can end only through its own timeout.
  slow.on(FakeModelServer::any(), Reply::chunks({}).then_hang());
  const auto driver = tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", slow.endpoint());
  auto tuning = fast();
  tuning.timeout = 300ms;
  CancellationToken job;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(run_reasoning_bailout("loop", driver, "thread-a", job, tuning), std::nullopt);
  // The bound is far above the 300ms asked for, to allow for a slow machine, yet equals the
  // timeout of fast(): a call that ignored the shorter setting would run for 5s and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(slow.requests().size(), 1u);  // cancelled in flight, not retried
  // The deadline must end this one call without cancelling the caller's token, which the rest of
  // the job still runs on.
  EXPECT_FALSE(job.is_cancelled());
}

TEST_F(TavrinBailoutIntegration, SkipsTheCallWithoutKeyOrModelOrOnAStoppedJob) {
  // The server would give a usable answer, so a nullopt below can only come from the call being
  // skipped, which the empty request list then confirms.
  server_.on(FakeModelServer::any(), Reply::whole(200, structured_reply(R"(["d","n"])").dump()));
  CancellationToken running;
  CancellationToken stopped;
  stopped.cancel();
  auto no_key = driver();
  // A key of blanks counts as no key. driver() returns a new object each time, so this change does
  // not reach the other cases.
  no_key.api_key = " ";
  auto no_model = driver();
  no_model.model = "";
  EXPECT_EQ(run_reasoning_bailout("r", no_key, "t", running, fast()), std::nullopt);
  EXPECT_EQ(run_reasoning_bailout("r", no_model, "t", running, fast()), std::nullopt);
  EXPECT_EQ(run_reasoning_bailout("r", driver(), "t", stopped, fast()), std::nullopt);
  EXPECT_TRUE(server_.requests().empty());
}

TEST(TavrinBailout, RewakeMessageEndsWithTheNudge) {
  // The lengths pin both fixed texts, so an edit to either that changes its size has to be made
  // here too.
  EXPECT_EQ(std::string(tavrin::bailout::BAILOUT_NUDGE_TEXT).size(), 235u);
  EXPECT_EQ(std::string(tavrin::bailout::BAILOUT_CONDENSER_PROMPT).size(), 679u);
  // Empty decisions keep their heading: "DECISIONS:" is followed by three newlines and then "NEXT
  // MOVE:", so the message has the same shape whichever half is blank.
  EXPECT_EQ(bailout_rewake_user_message("", "edit a"),
            "Your reasoning was halted at the bailout threshold. Here is what you concluded:\n\nDECISIONS:\n\n\n"
            "NEXT MOVE:\nedit a\n\n" +
                std::string(tavrin::bailout::BAILOUT_NUDGE_TEXT));
}

}  // namespace
