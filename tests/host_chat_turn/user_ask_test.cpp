// The question to the user: how the window's answers read as text for the
// model, the records of later wakes, and the route's wait on the real turn
// bus (the window's answer, a stop that wins over a late answer, the limit,
// refusals); then whole scripted turns that ask, keep snippets and draw on
// the whiteboard.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "house_tools/user/ask.hpp"
#include "house_tools/user/ask_run.hpp"
#include "llm/service_endpoints.hpp"
#include "loop_harness.hpp"
#include "support/loopback_http_server.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_fixture.hpp"

namespace {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

// The receipt and whole-turn tests compare against these exact ids, prompts and labels, so a
// change here has to be carried into their expected strings too. The second question alone sets
// allow_multiple, a key that the replayed arguments further down do not have.
const Json TWO_QUESTIONS = Json::parse(R"([
  {"id": "q1", "prompt": "Which database?", "options": [{"id": "pg", "label": "Postgres"}, {"id": "sq", "label": "SQLite"}]},
  {"id": "q2", "prompt": "Which tests?", "allow_multiple": true,
   "options": [{"id": "u", "label": "Unit"}, {"id": "i", "label": "Integration"}]}
])");

// Each row checks two results of one call. The text holds just the answers given, while the
// records keep one entry for each question that has an id and leave the "answer" key out where
// none was given.
TEST(AskAnswers, TextAndRecordsForTheModel) {
  struct Case {
    const char* what;
    Json questions;
    // Keyed by question id. An entry is either type "option" with optionIds or type "other" with
    // free text.
    Json answers;
    std::string text;
    Json records;
  };
  // The blanks around the id and the prompt are deliberate: the answers below are keyed "q" and
  // still match " q ", and the record shows "Pick". Option "c" has no label, so it can be shown by
  // its id alone.
  const Json one = Json::parse(R"([{"id": " q ", "prompt": " Pick ", "options": [{"id": "a", "label": "Alpha"},
                                    {"id": "b", "label": "Beta"}, {"id": "c"}]}])");
  // Question ids appear in the text once more than one question is answered: "q1: SQLite; q2:
  // none", but plain "Unit, Integration" when q1 holds just blanks. In the first row " b " is
  // trimmed to find Beta and the empty id is dropped. In the null-prompt row a prompt that is
  // present but null gives the id "q", not "Shown?"; the "question" text steps in only where the
  // prompt key is missing, as for "r".
  const std::vector<Case> cases = {
      {"two options of one question: labels alone", one,
       Json::parse(R"({"q": {"type": "option", "optionIds": ["a", " b ", ""]}})"), "Alpha, Beta",
       Json::parse(R"([{"id": "q", "prompt": "Pick", "answer": "Alpha, Beta"}])")},
      {"an unknown option id and a label-less option stand as ids", one,
       Json::parse(R"({"q": {"type": "option", "optionIds": ["zz", "c"]}})"), "zz, c",
       Json::parse(R"([{"id": "q", "prompt": "Pick", "answer": "zz, c"}])")},
      {"two answered: named by id", TWO_QUESTIONS,
       Json::parse(R"({"q1": {"type": "option", "optionIds": ["sq"]}, "q2": {"type": "other", "text": " none "}})"),
       "q1: SQLite; q2: none",
       Json::parse(R"([{"id": "q1", "prompt": "Which database?", "answer": "SQLite"},
                       {"id": "q2", "prompt": "Which tests?", "answer": "none"}])")},
      {"only the second answered: alone, both recorded", TWO_QUESTIONS,
       Json::parse(R"({"q1": {"type": "other", "text": "  "}, "q2": {"type": "option", "optionIds": ["u", "i"]}})"),
       "Unit, Integration",
       Json::parse(R"([{"id": "q1", "prompt": "Which database?"},
                       {"id": "q2", "prompt": "Which tests?", "answer": "Unit, Integration"}])")},
      {"dismissed", TWO_QUESTIONS, Json::object(), "",
       Json::parse(R"([{"id": "q1", "prompt": "Which database?"}, {"id": "q2", "prompt": "Which tests?"}])")},
      {"an unknown type is no answer", one, Json::parse(R"({"q": {"type": "both", "text": "x"}})"), "",
       Json::parse(R"([{"id": "q", "prompt": "Pick"}])")},
      {"a null prompt labels by id; a question without id is skipped",
       Json::parse(R"([{"id": "q", "prompt": null, "question": "Shown?"}, {"prompt": "No id"}, {"id": "r", "question": "Fallback"}])"),
       Json::parse(R"({"": {"type": "other", "text": "x"}, "r": {"type": "other", "text": "yes"}})"), "yes",
       Json::parse(R"([{"id": "q", "prompt": "q"}, {"id": "r", "prompt": "Fallback", "answer": "yes"}])")},
      {"questions that are no list", Json("Which?"), Json::object(), "", Json::array()},
  };
  for (const auto& c : cases) {
    auto formatted = house_tools::user::format_answers(c.questions, c.answers);
    EXPECT_EQ(formatted.text, c.text) << c.what;
    EXPECT_EQ(formatted.records, c.records) << c.what;
  }
}

// What an orchestrator reads of the questions put to it.
TEST(AskAnswers, ProseForTheOrchestrator) {
  struct Case {
    const char* what;
    const char* questions;
    std::string prose;
  };
  // A missing label and a blank one differ: " b " has no label and shows as "- b", while option
  // "c" has a label of blanks and gets no line. The number 4 is no usable prompt, so that block
  // starts at its options. A blank line parts the blocks, and the fixed sentence covers input that
  // yields no block at all.
  const std::vector<Case> cases = {
      {"prompts and labels trimmed; an option without a label shows its id",
       R"([{"prompt": " Pick one ", "options": [{"id": "a", "label": " Alpha "}, {"id": " b "}, {"id": "c", "label": "  "}]}])",
       "Pick one\n- Alpha\n- b"},
      {"\"question\" stands in for a missing prompt; a question of blanks is skipped",
       R"([{"question": "Why?"}, {"prompt": " ", "options": []}, {"prompt": "How?", "options": [{"label": "Fast"}]}])",
       "Why?\n\nHow?\n- Fast"},
      {"options without a text start the block", R"([{"prompt": 4, "options": [{"label": "Yes"}, {"label": "No"}]}])",
       "- Yes\n- No"},
      {"nothing to show", R"([{"id": "q"}, "text"])", "The coding agent asked a question."},
      {"questions that are no list", R"("Which?")", "The coding agent asked a question."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(house_tools::user::format_questions_as_prose(Json::parse(c.questions)), c.prose) << c.what;
  }
}

TEST(AskAnswers, ReceiptsOfLaterWakes) {
  // A finished ask keeps the questions twice: emittedArguments holds them as the model sent them,
  // with options, and "questions" holds the records, where q2 has no answer.
  const Json answered{{"wireKind", "ask"},
                      {"emittedArguments", {{"questions", TWO_QUESTIONS}}},
                      {"questions", Json::parse(R"([{"id": "q1", "prompt": "Which database?", "answer": "SQLite"},
                                                    {"id": "q2", "prompt": "Which tests?"}])")},
                      {"content", "SQLite"}};
  // The tip is built from the records: q1 has an answer and gets two lines, q2 has none and gets
  // just its "Asked" line.
  EXPECT_EQ(house_tools::user::mint_ask_tip(answered), "✓ Asked: Which database?\nAnswer: SQLite\n✓ Asked: Which tests?");
  EXPECT_EQ(house_tools::user::mint_ask_result(answered), "USER ANSWERED: SQLite");
  // The name is given with blanks and without its "user_" prefix, and still comes out as the full
  // tool name. The empty name in the failed case below ends at the same one.
  auto fired = house_tools::user::mint_ask_confirmation_fire(answered, " ask_question ");
  EXPECT_EQ(fired.name, "user_ask_question");
  EXPECT_FALSE(fired.keep_live_arguments);
  // This is a comparison of serialized text, so key order counts: "id", "options", "prompt", in
  // alphabetical order. The questions come from emittedArguments, since the records have no
  // options.
  EXPECT_EQ(fired.arguments,
            R"({"questions":[{"id":"q1","options":[{"id":"pg","label":"Postgres"},{"id":"sq","label":"SQLite"}],)"
            R"("prompt":"Which database?"},{"id":"q2","options":[{"id":"u","label":"Unit"},{"id":"i","label":"Integration"}],)"
            R"("prompt":"Which tests?"}]})");

  // Every failed ask: no records, no content.
  const Json failed{{"wireKind", "ask"}, {"emittedArguments", Json::object()}, {"questions", Json::array()},
                    {"error", "cancelled"}};
  // With no records there is nothing to list, and the result is an absent tip rather than an empty
  // string.
  EXPECT_EQ(house_tools::user::mint_ask_tip(failed), std::nullopt);
  EXPECT_EQ(house_tools::user::mint_ask_result(failed), "USER ANSWERED: (no answer)");
  // Content that already reads "(no answer)" gives the same line as content that is missing, so a
  // dismissed ask and a failed one look alike in this receipt.
  EXPECT_EQ(house_tools::user::mint_ask_result(Json{{"content", "(no answer)"}}), "USER ANSWERED: (no answer)");
  // A failed ask has no questions to replay: the arguments are an empty string, and the flag is
  // true where the answered ask had false.
  EXPECT_EQ(house_tools::user::mint_ask_confirmation_fire(failed, ""),
            (house_tools::receipts::ToolFireReceipt{"user_ask_question", "", true}));
}

constexpr const char* ASK_WINDOW = "main";
constexpr const char* ASK_THREAD = "thread-ask";

// The route on the real turn bus, with the window's side played here.
class AskRoute : public ::testing::Test {
 protected:
  // The thread is tied to the window and the window marked ready before any ask runs, so that the
  // request events the tests wait for have a window to go to.
  AskRoute() {
    app_.bus->bind_chat_window(ASK_THREAD, ASK_WINDOW);
    app_.bus->set_window_ready_for_workspace(ASK_WINDOW, "/w");
  }

  // Runs the call on its own thread, as the turn's task would.
  std::future<HouseExecuteOut> ask(Json arguments, Json turn_context = Json::object(),
                                   house_tools::user::AskSettings settings = {}) {
    // The worker thread reads call_ and cancel_ through `this`, so a test has to collect one ask
    // with get() before it starts the next, which overwrites call_. The context and settings are
    // copied into the task. A future from std::async also waits in its destructor, so a test that
    // returns early does not destroy the fixture under a running ask.
    call_ = ExpandedToolCall{"call_ask", "user_ask_question", "call_ask", std::move(arguments)};
    return std::async(std::launch::async, [this, turn_context, settings] {
      HouseExecuteOut out;
      house_tools::user::execute_ask(app_.handle(), app_.bus, turn_context, ASK_THREAD, "turn-1", cancel_, call_,
                                     out, settings);
      return out;
    });
  }

  // The `index`th request the window got, once it came.
  Json request(std::size_t index = 0) {
    // The wait polls because the request is sent from the ask's thread. After ten seconds without
    // it the result is a null Json, which is why callers check is_object(). The index counts
    // requests over the whole life of the fixture, not per ask.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = app_.events_named(ASK_WINDOW, turn_bus::REQUEST_EVENT);
      if (got.size() > index) return got[index];
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Json();
  }

  // Replies the way the window does, through the command. The requestId copied from the request is
  // what pairs the payload with the ask that waits for it.
  app_shell::CommandReply answer(const Json& request, Json payload) {
    return app_.invoke(ASK_WINDOW, "virelo_host_turn_reply",
                       Json{{"request", {{"requestId", request.value("requestId", "")}, {"payload", std::move(payload)}}}});
  }

  turn_test::TurnApp app_;
  platform::runtime::CancellationToken cancel_;
  ExpandedToolCall call_;
};

TEST_F(AskRoute, TheWindowsAnswerGoesToTheModel) {
  // The context brings a toolId of its own, "stale". The body expected below has "call_ask"
  // instead, so the call's own fields win over the context's, while a key the call does not set,
  // such as "mode", passes through.
  auto running = ask(Json{{"questions", TWO_QUESTIONS}}, Json{{"mode", "human"}, {"toolId", "stale"}});
  const Json sent = request();
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["action"], "host_turn_ask");
  EXPECT_EQ(sent["body"], (Json{{"mode", "human"}, {"questions", TWO_QUESTIONS}, {"toolId", "call_ask"},
                               {"toolName", "user_ask_question"}, {"threadId", ASK_THREAD}, {"turnId", "turn-1"}}));
  // Just q1 is answered, so the text is the bare label "Postgres" with no "q1:" before it.
  ASSERT_TRUE(answer(sent, Json::parse(R"({"ok": true, "answers": {"q1": {"type": "option", "optionIds": ["pg"]}}})")));
  HouseExecuteOut out = running.get();
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["content"], "Postgres");
  EXPECT_FALSE(out.results[0].contains("error"));
  const Json& event = out.tool_events[0];
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["label"], "Answered Question");
  EXPECT_EQ(event["result"], "Postgres");
  EXPECT_EQ(event["observation"]["summary"], "User answered clarifying questions.");
  // The observation keeps the answers as the window sent them, by question id and with option ids,
  // next to the text made for the model.
  EXPECT_EQ(event["observation"]["structuredAnswers"]["q1"]["optionIds"], Json::array({"pg"}));
}

TEST_F(AskRoute, RepliesThatAreNoAnswer) {
  struct Case {
    Json reply;
    std::string content_or_error;
    std::string label;
  };
  // Only the boolean true in "ok" makes a reply a success; the string "true" and a payload that is
  // no object both fail. A success with missing or empty answers is a dismissal, not an error. An
  // error text is passed on unchanged, blanks included, yet " Cancelled " still gets the label of
  // a stop, so the label is chosen without regard to case and outer blanks.
  const std::vector<Case> cases = {
      {Json{{"ok", true}}, "(no answer)", "Answered Question"},
      {Json{{"ok", true}, {"answers", Json::object()}}, "(no answer)", "Answered Question"},
      {Json{{"ok", false}}, "Ask failed.", "Ask failed"},
      {Json{{"ok", "true"}}, "Ask failed.", "Ask failed"},
      {Json("yes"), "Ask failed.", "Ask failed"},
      {Json{{"ok", false}, {"error", "ask_question requires at least one question."}, {"status", "failed"}},
       "ask_question requires at least one question.", "Ask failed"},
      {Json{{"ok", false}, {"error", " Cancelled "}}, " Cancelled ", "Ask stopped"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto running = ask(Json::object());
    // Requests of earlier rounds stay in the window's event list, so round i finds its own at
    // index i. With a fixed 0, the second round would answer the first round's request.
    const Json sent = request(i);
    EXPECT_EQ(sent["body"]["questions"], Json::array()) << "a call without questions sends an empty list";
    ASSERT_TRUE(answer(sent, c.reply));
    HouseExecuteOut out = running.get();
    ASSERT_EQ(out.results.size(), 1u);
    const Json& courier = out.results[0];
    // A failed result has "error" and an answered one has "content"; reading them in this order
    // lets one column of the table cover both.
    EXPECT_EQ(courier.value("error", courier.value("content", "")), c.content_or_error) << c.reply.dump();
    EXPECT_EQ(out.tool_events[0]["label"], c.label) << c.reply.dump();
    if (c.label == "Answered Question") {
      EXPECT_EQ(out.tool_events[0]["observation"]["summary"], "User dismissed the clarifying questions.");
      EXPECT_EQ(out.tool_events[0]["observation"]["structuredAnswers"], Json::object());
    }
  }
}

TEST_F(AskRoute, AStopWinsOverALateAnswer) {
  auto running = ask(Json{{"questions", TWO_QUESTIONS}});
  const Json sent = request();
  // The request has to arrive before the cancel, so that the stop meets an ask that is already
  // waiting and not one that has yet to start.
  ASSERT_TRUE(sent.is_object());
  cancel_.cancel();
  HouseExecuteOut out = running.get();
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], "cancelled");
  // The call had two questions, but a stopped ask records none of them, the same shape the failed
  // receipt test above starts from.
  EXPECT_EQ(out.results[0]["questions"], Json::array());
  EXPECT_EQ(out.tool_events[0]["status"], "error");
  EXPECT_EQ(out.tool_events[0]["label"], "Ask stopped");
  // The card answered after the stop changes nothing the model sees.
  (void)answer(sent, Json::parse(R"({"ok": true, "answers": {"q1": {"type": "option", "optionIds": ["pg"]}}})"));
  EXPECT_EQ(out.results.size(), 1u);
}

TEST_F(AskRoute, TheLimitEndsTheWaitAndAnOrchestratorGetsTheQuestionsAsTheTurnsResponse) {
  // Nobody answers here, so the 40 ms passed in are what ends the wait; the message then names
  // both that limit and the action. The constant checked below comes to 1,800,000 ms, half an
  // hour.
  auto running = ask(Json{{"questions", TWO_QUESTIONS}}, Json::object(), {.timeout_ms = 40});
  HouseExecuteOut out = running.get();
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], "Host turn request timed out after 40ms (host_turn_ask).");
  EXPECT_EQ(out.tool_events[0]["label"], "Ask failed");
  EXPECT_EQ(house_tools::user::ASK_TIMEOUT_MS, 30u * 60u * 1000u);

  // With viaTavrin set, the questions are turned into prose and the call returns by itself. That
  // is why get() can follow directly, with no request to wait for and no answer to send.
  HouseExecuteOut driven =
      ask(Json{{"questions", TWO_QUESTIONS}}, Json{{"viaTavrin", true}, {"assistantContent", "  Two forks. \n"}}).get();
  const std::string prose = "Which database?\n- Postgres\n- SQLite\n\nWhich tests?\n- Unit\n- Integration";
  ASSERT_EQ(driven.results.size(), 1u);
  EXPECT_FALSE(driven.results[0].contains("error")) << driven.results[0].dump();
  EXPECT_EQ(driven.results[0]["content"], prose);
  // The questions count as posed, not answered: the records have ids and prompts but no "answer",
  // although the content is filled and there is no error.
  EXPECT_EQ(driven.results[0]["questions"],
            Json::parse(R"([{"id": "q1", "prompt": "Which database?"}, {"id": "q2", "prompt": "Which tests?"}])"));
  ASSERT_EQ(driven.tool_events.size(), 1u);
  EXPECT_EQ(driven.tool_events[0]["label"], "Answered Question");
  EXPECT_EQ(driven.tool_events[0]["observation"],
            (Json{{"kind", "user_ask_question"}, {"summary", "Questions posed."}, {"posedToProxy", true},
                  {"questions", TWO_QUESTIONS}}));
  // The turn ends after this wake with the questions as its words to the
  // orchestrator, after what the agent said on the wake.
  EXPECT_TRUE(driven.seal_turn);
  // The agent's own words are trimmed before they are joined: "  Two forks. \n" becomes "Two
  // forks.", then a blank line, then the prose.
  EXPECT_EQ(driven.architecture_owned_response_to_user, "Two forks.\n\n" + prose);
  // The one request is from the 40 ms ask at the start of this test; the orchestrated ask added
  // none.
  EXPECT_EQ(app_.events_named(ASK_WINDOW, turn_bus::REQUEST_EVENT).size(), 1u) << "no window is asked";

  // Words made of blanks count as none, so the response is the prose alone, without a blank line
  // in front.
  HouseExecuteOut quiet = ask(Json{{"questions", TWO_QUESTIONS}}, Json{{"viaTavrin", true}, {"assistantContent", " "}}).get();
  EXPECT_EQ(quiet.architecture_owned_response_to_user, prose);
}

// Whole turns with the routes and receipt families the program binds.
class UserToolTurn : public ::testing::Test {
 protected:
  // The window reports ready with the harness's own root as its workspace before a test starts a
  // turn. gtest's ASSERT macros cannot be used in a constructor, hence EXPECT_TRUE.
  UserToolTurn() : h(services()) {
    EXPECT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                              Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));
  }

  // Static because it runs in the constructor's initializer list, before the member h exists.
  static host_chat_turn::loop::LoopServices services() {
    host_chat_turn::loop::LoopServices services;
    services.routes = house_tools::routes::live_dispatch_routes(
        {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
    services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
    return services;
  }

  // The first ask request the window got.
  Json ask_request() {
    // Each pass reads the event list from its beginning, so this returns the first ask even after
    // later ones. The action is checked as well as the event name, because the name alone does not
    // tell an ask from another request on the bus. A null Json means that ten seconds passed
    // without one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : h.events()) {
        if (event.name == turn_bus::REQUEST_EVENT && event.payload.value("action", "") == "host_turn_ask") {
          return event.payload;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Json();
  }

  // The message that answers tool call `id` in a request's messages.
  static std::string tool_answer(const Json& messages, const std::string& id) {
    for (const Json& message : messages) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
        return message.value("content", "");
      }
    }
    // A marker instead of an empty string, so that a missing tool message cannot be taken for one
    // with empty content.
    return "<none>";
  }

  LoopHarness h;
};

TEST_F(UserToolTurn, TheModelAsksAndTheNextRequestCarriesTheAnswer) {
  // Both model replies are queued before the turn starts: the first wake takes the tool call, and
  // the wake after the answer takes the closing speech.
  h.server.push(one_call("call_ask", "user_ask_question", Json{{"questions", TWO_QUESTIONS}}));
  h.server.push(loop_test::speech_reply("Postgres it is."));
  ASSERT_TRUE(h.start("Set up storage"));
  const Json request = ask_request();
  ASSERT_TRUE(request.is_object());
  EXPECT_EQ(request["body"]["questions"], TWO_QUESTIONS);
  EXPECT_EQ(request["body"]["threadId"], loop_test::THREAD);
  ASSERT_TRUE(h.turn.invoke(
      "main", "virelo_host_turn_reply",
      Json{{"request",
            {{"requestId", request["requestId"]},
             {"payload", Json::parse(R"({"ok": true, "answers": {"q1": {"type": "option", "optionIds": ["pg"]},
                                          "q2": {"type": "other", "text": "only unit"}}})")}}}}));
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);
  const auto requests = h.wake_requests();
  // One request per wake: the first shows which tools were offered, the second carries the tool
  // message with the answer.
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> offered;
  for (const Json& tool : requests[0].body.value("tools", Json::array())) offered.insert(tool["function"]["name"]);
  EXPECT_TRUE(offered.count("user_ask_question") && offered.count("user_snippets_stash") &&
              offered.count("user_snippets_search"));
  EXPECT_FALSE(offered.count("user_explain_with_whiteboard")) << "a custom endpoint's key is never the whiteboard's";
  // Two answers reach the model one per line and without ids here, unlike the "q1: ...; q2: ..."
  // text that format_answers gives for two answered questions.
  EXPECT_EQ(tool_answer(requests[1].body["messages"], "call_ask"), "USER ANSWERED: Postgres\nonly unit");
}

TEST_F(UserToolTurn, AStopWhileTheCardIsOpenEndsTheTurnAsStopped) {
  h.server.push(one_call("call_ask", "user_ask_question", Json{{"questions", TWO_QUESTIONS}}));
  ASSERT_TRUE(h.start("Set up storage"));
  // The stop is sent only once the ask has reached the window, so it meets a turn that is waiting
  // on the user. No second model reply is queued, as none should be asked for.
  const Json request = ask_request();
  ASSERT_TRUE(request.is_object());
  ASSERT_TRUE(h.stop());
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump(2);
  EXPECT_EQ(h.wake_requests().size(), 1u) << "the model is not asked again";
}

TEST_F(UserToolTurn, TheModelStashesASnippetAndLoadsItInTheNextTurn) {
  h.server.push(one_call("call_stash", "user_snippets_stash", Json{{"content", "git log --oneline -5"}, {"note", "recent"}}));
  h.server.push(loop_test::speech_reply("Kept."));
  ASSERT_TRUE(h.start("Keep that command"));
  auto first = h.seal(std::chrono::seconds(20), "turn_loop_1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("status", ""), "turn_complete") << first->dump(2);
  // The seal alone is not enough to go on: the second turn uses the same window, so the test waits
  // until the first has let go of it.
  ASSERT_TRUE(h.wait_window_unbound());
  const auto kept = h.wake_requests();
  ASSERT_EQ(kept.size(), 2u);
  const std::string stashed = tool_answer(kept[1].body["messages"], "call_stash");
  ASSERT_EQ(stashed.rfind("Stashed snippet `", 0), 0u) << stashed;
  // The prefix "Stashed snippet `" is 17 characters long, so the id starts at index 17 and runs to
  // the next backtick. The check above has to come first, since these offsets mean nothing in any
  // other text.
  const std::string id = stashed.substr(17, stashed.find('`', 17) - 17);

  h.server.push(one_call("call_load", "user_snippets_search", Json{{"id", id}}));
  h.server.push(loop_test::speech_reply("Loaded it."));
  ASSERT_TRUE(h.start("Show it again", Json{{"turnId", "turn_loop_2"}}));
  auto second = h.seal(std::chrono::seconds(20), "turn_loop_2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("status", ""), "turn_complete") << second->dump(2);
  const auto requests = h.wake_requests();
  // The harness keeps the requests of both turns, two wakes each, so the answer to the second
  // turn's call is in the last one, index 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(tool_answer(requests[3].body["messages"], "call_load"),
            "Snippet `" + id + "`\nNote: recent\ngit log --oneline -5");
}

// A turn on OpenRouter itself, whose key is the user's own: the model is
// offered the whiteboard, draws two scenes through the program's route, and
// the window gets the scene script while the model reads the outcome.
class WhiteboardTurn : public UserToolTurn {
 protected:
  // The base class has already built the harness, so its server's address is known here. The scene
  // server gives the same reply to every request. The current endpoints are saved first and
  // changed in a copy, so that just the two bases move and the destructor can put the rest back as
  // it was.
  WhiteboardTurn()
      : scenes([](const support::RecordedRequest&, support::ResponseWriter& writer) {
          writer.respond(200, R"({"ok": true, "sceneScript": {"frames": [{"draw": "queue"}]}, "sceneCount": 2})",
                         {{"Content-Type", "application/json"}});
        }) {
    saved = llm::current_endpoints();
    llm::Endpoints moved = saved;
    moved.openrouter_base = h.server.base_url();
    moved.scene_base = scenes.url("");
    llm::set_endpoints(moved);
  }
  // The body runs before the members and the base are destroyed, so the endpoints stop pointing at
  // the two local servers before those go away.
  ~WhiteboardTurn() override { llm::set_endpoints(saved); }

  // No "endpoint" is given, unlike in the last test of this file, so the turn uses the OpenRouter
  // base that the constructor pointed at the scripted server.
  static Json openrouter_llm() {
    return Json{{"provider", "openrouter"}, {"model", loop_test::MODEL}, {"apiKey", loop_test::API_KEY}};
  }

  support::LoopbackHttpServer scenes;
  llm::Endpoints saved;
};

TEST_F(WhiteboardTurn, TheModelDrawsAndTheWindowGetsTheScenes) {
  const Json arguments{{"title", "Job queue"},
                       {"scenes", {{{"scene", "Producer pushes jobs"}}, {{"scene", "Workers pull them"}, {"mode", "diagram"}}}}};
  h.server.push(one_call("call_wb", "user_explain_with_whiteboard", arguments));
  h.server.push(loop_test::speech_reply("See the whiteboard."));
  ASSERT_TRUE(h.start("Explain the queue", Json{{"llm", openrouter_llm()}}));
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> offered;
  for (const Json& tool : requests[0].body.value("tools", Json::array())) offered.insert(tool["function"]["name"]);
  EXPECT_TRUE(offered.count("user_explain_with_whiteboard"));
  // The scene script in the reply has a single frame, so the 2 is not a count of frames.
  EXPECT_EQ(tool_answer(requests[1].body["messages"], "call_wb"),
            "Whiteboard explanation generated and mounted in the side panel. Scene count: 2.");

  const auto posted = scenes.requests();
  // Both scenes travel in one request to the scene service, and the user's key goes in its body.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].target, "/drawScenes");
  EXPECT_EQ(Json::parse(posted[0].body)["openRouterKey"], loop_test::API_KEY);

  // The loop does not stop at a match, so a later event for the same call replaces an earlier one
  // and the checks below see the last state the window was given.
  std::optional<Json> card;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") != "tool_results") continue;
    for (const Json& event : delta.value("events", Json::array())) {
      if (event.value("id", "") == "call_wb") card = event;
    }
  }
  ASSERT_TRUE(card) << "the window got no whiteboard card";
  EXPECT_EQ((*card)["status"], "done");
  EXPECT_EQ((*card)["wireKind"], "whiteboard");
  EXPECT_EQ((*card)["observation"]["sceneScript"], (Json{{"frames", {{{"draw", "queue"}}}}}));
  EXPECT_EQ((*card)["observation"]["title"], "Job queue");
  EXPECT_EQ((*card)["observation"]["drawPlan"]["scenes"].size(), 2u);
  // The whole payload is searched as text, so the key would be found at any depth and under any
  // name.
  for (const auto& event : h.events()) {
    EXPECT_EQ(event.payload.dump().find(loop_test::API_KEY), std::string::npos) << "the key reached the window";
  }
}

// The hosted models turn the loop's switch for OpenRouter tools on, yet
// their token is not the user's OpenRouter key, and neither is a key for
// another endpoint: the whiteboard stays unoffered there.
TEST_F(WhiteboardTurn, ATurnWithoutTheUsersOpenRouterKeyIsNotOfferedTheWhiteboard) {
  // Both rows keep the provider and the model of openrouter_llm() and change the key and the
  // endpoint, so a decision made on the provider's name alone would fail here.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"the hosted models' own token",
       {{"provider", "openrouter"}, {"model", loop_test::MODEL}, {"apiKey", "house-token"},
        {"endpoint", h.server.house_endpoint()}}},
      {"OpenRouter's provider on another endpoint",
       {{"provider", "openrouter"}, {"model", loop_test::MODEL}, {"apiKey", "sk-elsewhere"},
        {"endpoint", h.server.endpoint()}}},
  };
  int turn = 0;
  for (const auto& [name, llm] : cases) {
    const std::string turn_id = "turn_wb_" + std::to_string(++turn);
    // The harness is shared by both rows and its request list keeps growing. The count taken
    // before the turn proves below that back() belongs to this turn and not to the one before.
    const std::size_t before = h.wake_requests().size();
    h.server.push(loop_test::speech_reply("Nothing to draw."));
    ASSERT_TRUE(h.start("Explain the queue", Json{{"llm", llm}, {"turnId", turn_id}}));
    ASSERT_TRUE(h.seal(std::chrono::seconds(20), turn_id)) << name;
    ASSERT_TRUE(h.wait_window_unbound()) << name;
    const auto requests = h.wake_requests();
    ASSERT_GT(requests.size(), before) << name;
    std::set<std::string> offered;
    for (const Json& tool : requests.back().body.value("tools", Json::array())) offered.insert(tool["function"]["name"]);
    // Shows that tools were offered at all; without it, an empty list would pass the whiteboard
    // check too.
    EXPECT_TRUE(offered.count("user_ask_question")) << name;
    EXPECT_FALSE(offered.count("user_explain_with_whiteboard")) << name;
  }
  EXPECT_TRUE(scenes.requests().empty());
}

}  // namespace
