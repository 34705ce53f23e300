// Interjections into a running Lite takeover, through the command route the
// window calls, with the real controller, chat lanes, turn bus and brain,
// and the fake model server answering the reply call.

#include "tavrin_host/lite/interjections.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/lite/job_loop.hpp"
#include "tavrin_host/lite/proxy_context.hpp"
#include "tavrin_host/lite/lite_commands.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace lite_interject_test {

using platform::Json;
using support::FakeModelServer;
namespace lite = tavrin_host::lite;

// The sentence that closes each block packaged for the loop. It is spelled out here, so a change
// to the wording the loop receives fails the tests that compare against it.
constexpr const char* GUIDANCE = "Prioritize incorporating this guidance into the remainder of the task.";

// Registers the Lite commands alone, which is enough to invoke the interject route. It throws on
// failure because it runs while the fixture's members are being built.
std::shared_ptr<const app_shell::CommandTable> talk_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!lite::register_lite_commands(*table)) throw std::runtime_error("lite commands");
  return table;
}

// Builds the model's answer with `address_immediately` as the first parameter, since many tests
// fill nothing else. The other three keys are still sent as empty strings, because the reader
// refuses an answer with a missing field.
Json mint(std::string address, std::string why = "", std::string process = "", std::string added = "") {
  return Json{{"why", why}, {"process_change", process}, {"added_knowledge", added}, {"address_immediately", address}};
}

// The reply call of the interjection whose text holds `note`.
FakeModelServer::Matcher reply_call_for(std::string note) {
  // The note is captured by value because the matcher is called long after this function has
  // returned. It is searched for in the raw JSON body, so a note should be plain text without
  // characters that JSON escapes, and distinct enough not to occur in another test call's body.
  return [note](const FakeModelServer::Request& r) {
    return r.forced_tool() == lite::INTERJECT_SCHEMA_NAME && r.raw.body.find(note) != std::string::npos;
  };
}

// The same whole reply, held back for `delay` first.
FakeModelServer::Reply delayed(FakeModelServer::Reply reply, std::chrono::milliseconds delay) {
  // Joins the bytes of the reply's steps into one body, so the answer arrives in one piece after
  // the delay. Any waits between the original steps are not carried over.
  std::string body;
  for (const auto& step : reply.steps) body += step.bytes;
  FakeModelServer::Reply out = FakeModelServer::Reply::chunks({});
  out.headers = reply.headers;
  out.then_delay(delay).then_bytes(body);
  return out;
}

// Runs the interject command against real parts, with only the model faked. The command stores the
// turn and returns, the reply is minted in the background, and the loop's side is played by
// `drain()`. Five jobs stand ready: `lite-1` accepts interjections and the other four each stand
// for a reason to refuse one.
class LiteInterjections : public ::testing::Test {
 public:
  LiteInterjections() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    lanes_ = chat_lanes::ChatLaneHost::create();
    app_.state->manage(lanes_);
    // The app holds the same tuning object as the fixture, so a test can change a bound through
    // `tuning_` after setup, as long as it does so before the call that reads it.
    app_.state->manage(tuning_);
    bus_ = app_.state->get<turn_bus::HostTurnDispatch>();
    // Ties the chat to the window whose events the tests read. The kill event of a cut turn is
    // looked for in that window.
    bus_->bind_chat_window("thread-A", "main");
    start_job("lite-1", "lite", "thread-A");
    start_job("design-1", "design", "thread-D");
    start_job("full-1", "full", "thread-F");
    // The empty thread id makes `start_job` skip `set_thread_id`, which leaves a running takeover
    // without a chat.
    start_job("nochat-1", "lite", "");
    start_job("paused-1", "lite", "thread-P");
    // Parking comes after the start because the job must exist first. It turns `paused-1` into a
    // takeover that is known but not running.
    controller_->park_in_place(app(), "paused-1", "Paused. Model provider error.", "provider", std::nullopt, 1);
  }

  app_shell::AppHandle app() const { return app_.handle(); }

  void start_job(const std::string& id, const std::string& kind, const std::string& thread) {
    controller_->upsert_running(app(), id, "Ship the login page", root_.text(), "main", "virelo_host", kind);
    (void)controller_->set_lite_briefing(app(), id, "Ship the login page", std::nullopt);
    if (!thread.empty()) controller_->set_thread_id(app(), id, thread);
  }

  // A complete, acceptable request for the fake model. Refusal tests start from it and spoil one
  // thing, so that the error can be traced to that one change.
  Json request(std::string job, std::string text, bool now = false) {
    return Json{{"jobId", job}, {"text", text}, {"now", now}, {"model", "test/model"},
                {"provider", "openai_compatible"}, {"endpoint", model_.endpoint()}};
  }

  // Goes through the window's command route rather than calling the handler, so reading the
  // request record is tested as well.
  app_shell::CommandReply interject(Json request_record) {
    return app_.shell->invoke("main", "virelo_tavrin_lite_interject", {{"request", std::move(request_record)}});
  }

  // Returns the events of one name that the main window has received since the app started.
  // Nothing is consumed, so later calls see earlier events again and counts keep growing through a
  // test.
  std::vector<Json> events(std::string_view name) {
    // Lets pending deliveries finish before the list is read; otherwise an event already sent
    // could be missed.
    app_.shell->settle();
    std::vector<Json> out;
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // Waits for the reply events of `count` interjections.
  std::vector<Json> replies(std::size_t count) {
    // On a timeout the function returns whatever it has instead of failing, so callers check the
    // size before they use an entry. `count` is the total since the test began: a loop on its
    // third interjection asks for 3, not 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<Json> out;
      for (const Json& e : events(lite::LITE_INTERJECT_EVENT)) {
        if (e["phase"] == "reply") out.push_back(e);
      }
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<Json> stored_turns() {
    // A chat that cannot be loaded counts as having no turns, which is what the refusal test
    // expects when nothing was stored.
    auto thread = lite::load_thread_json(root_.text(), "thread-A");
    if (!thread) return {};
    return (*thread)["turns"].get<std::vector<Json>>();
  }

  std::vector<tavrin::ledger::AutopilotWakeEvent> wakes(const std::string& id) {
    return controller_->wakes_for_job(id).value_or(std::vector<tavrin::ledger::AutopilotWakeEvent>{});
  }

  // Drains as the loop does, with the tuned bound.
  void drain(lite::LiteSession& session, const platform::runtime::CancellationToken& cancel = {}) {
    // Without an argument the token is a new one that nobody cancels, so the drain ends only when
    // the replies are ready or the gather bound passes.
    lite::drain_lite_interjects(*controller_, "lite-1", cancel, session, tuning_->interject_gather_bound);
  }

  // A drain that must end by itself within `limit`; past it the drain is
  // cancelled so that a fault fails the test rather than hanging it.
  std::chrono::steady_clock::duration timed_drain(lite::LiteSession& session, std::chrono::seconds limit) {
    const platform::runtime::CancellationToken give_up;
    const platform::runtime::CancellationToken finished;
    std::thread watchdog([&] {
      // The wait returns true when `finished` is cancelled in time, and then the watchdog leaves
      // the drain alone. Only a full timeout cancels the drain.
      if (!finished.wait_for(limit)) give_up.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    drain(session, give_up);
    const auto took = std::chrono::steady_clock::now() - started;
    // Must come before the join: the watchdog would otherwise sleep through the whole limit, and
    // each call would take that long. The time was taken beforehand, so it measures the drain
    // alone.
    finished.cancel();
    watchdog.join();
    return took;
  }

  // Every wait at its production length but the pause between attempts.
  std::shared_ptr<lite::LiteTuning> tuning_ =
      std::make_shared<lite::LiteTuning>(lite::LiteTuning{std::chrono::milliseconds(5)});
  support::TempHome home_;
  support::TempDir root_{"vv-lite-interject"};
  // Declared before `app_` and so destroyed after it. A reply call still running while the app
  // shuts down therefore has a server to talk to.
  FakeModelServer model_;
  support::RecordingApp app_ = support::RecordingApp::start(talk_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
};

TEST_F(LiteInterjections, RefusalsStoreAnnounceAndQueueNothing) {
  struct Case {
    const char* name;
    Json request;
    const char* error;  // the whole error, or a part of a reader's error
  };
  // The job and the text are valid here, so the request gets past those checks and fails on the
  // missing model.
  Json no_model = request("lite-1", "x");
  no_model.erase("model");
  Json null_now = request("lite-1", "x");
  // An explicit null is refused as a wrong type; it does not count as leaving `now` out.
  null_now["now"] = nullptr;
  const Case cases[] = {
      {"blank job id", request("  ", "x"), "jobId is required."},
      {"blank text, checked before the job", request("nobody", " \n "), "Interject text is required."},
      {"unknown job", request("nobody", "x"), "Tavrin job is not live."},
      {"a Designer job", request("design-1", "x"), "Not a Lite takeover."},
      {"a full job", request("full-1", "x"), "Not a Lite takeover."},
      {"a paused takeover", request("paused-1", "x"), "Tavrin is not running."},
      {"a takeover without a chat", request("nochat-1", "x"), "This takeover has no chat."},
      {"no model", no_model, "Tavrin requires a selected model."},
      {"now given as null", null_now, "expected a boolean"},
      {"an array of one", Json::array({"lite-1"}), "expected struct InterjectTavrinLiteRequest with 8 elements"},
      {"two spellings of the endpoint",
       [&] {
         // `baseUrl` is a second spelling of `endpoint`. Giving both is refused as a duplicate
         // even though they hold the same address, so neither quietly wins.
         Json both = request("lite-1", "x");
         both["baseUrl"] = model_.endpoint();
         return both;
       }(),
       "duplicate field `endpoint`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = interject(c.request);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
  }
  // Checked once after all the cases, so a trace left by any of them shows. Several refused
  // requests name `lite-1`, which is why its queue and its chat are the ones inspected.
  EXPECT_TRUE(events(lite::LITE_INTERJECT_EVENT).empty());
  EXPECT_TRUE(stored_turns().empty());
  EXPECT_FALSE(*controller_->lite_interjects().waiting("lite-1"));
  EXPECT_TRUE(model_.requests().empty());
}

TEST_F(LiteInterjections, TheTurnIsStoredTwiceAnnouncedTwiceAndPackagedForTheLoop) {
  model_.on(reply_call_for("use blue"),
            support::whole_tool_call_reply("tavrin_lite_interject",
                                           mint(" Switching the buttons to blue. ", "They dislike the red.", "",
                                                "Brand colour is blue.")));
  // The array form, fields in their declared order.
  auto reply = interject(Json::array({"lite-1", "  use blue  ", false, "", "test/model", "openai_compatible",
                                      model_.endpoint()}));
  ASSERT_TRUE(reply) << reply.error();
  // The command answers null at once. The reply travels separately, in the event awaited next.
  EXPECT_TRUE(reply->is_null());

  // Waiting for the reply first means that both events have arrived when the full list is read
  // below, so the count of two is settled.
  const auto announced = replies(1);
  ASSERT_EQ(announced.size(), 1u);
  const auto all = events(lite::LITE_INTERJECT_EVENT);
  ASSERT_EQ(all.size(), 2u);
  const Json& user = all[0];
  EXPECT_EQ(user["phase"], "user");
  EXPECT_EQ(user["jobId"], "lite-1");
  EXPECT_EQ(user["threadId"], "thread-A");
  EXPECT_EQ(user["note"], "use blue");
  EXPECT_EQ(user["speech"], "");
  EXPECT_EQ(user["now"], false);
  const std::string turn_id = user["turnId"];
  // `rfind` with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(turn_id.rfind("lite-interject-", 0), 0u);
  // The speech starts with what is addressed immediately, then the reason, then the added
  // knowledge. The blank `process_change` leaves no gap, and the spaces around the first part are
  // trimmed.
  const std::string speech = "Switching the buttons to blue.\n\nThey dislike the red.\n\nBrand colour is blue.";
  EXPECT_EQ(announced[0]["turnId"], turn_id);
  EXPECT_EQ(announced[0]["speech"], speech);

  // One turn, replaced in place: the user's message and then the reply.
  const auto turns = stored_turns();
  ASSERT_EQ(turns.size(), 1u);
  const Json& turn = turns[0];
  EXPECT_EQ(model_.requests().size(), 1u);
  EXPECT_EQ(turn["id"], turn_id);
  EXPECT_EQ(turn["userMessage"]["metadata"]["liteInterject"], true);
  EXPECT_EQ(turn["userMessage"]["content"], "use blue");
  EXPECT_TRUE(turn["completedAt"].is_string());
  // The first event is the user's own message and the second is the reply, so a count of two shows
  // that the reply was added to the turn instead of replacing its events.
  ASSERT_EQ(turn["rawEvents"].size(), 2u) << turn.dump();
  EXPECT_EQ(turn["rawEvents"][1]["role"], "assistant");
  EXPECT_EQ(turn["rawEvents"][1]["content"], speech);
  EXPECT_EQ(turn["rawEvents"][1]["metadata"]["viaTavrin"], true);
  // The proxy's own view of the conversation leaves it out.
  EXPECT_TRUE(lite::lite_thread_blocks(*lite::load_thread_json(root_.text(), "thread-A")).empty());

  // The reply call's wake, closed with the speech.
  const auto ledger = wakes("lite-1");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].actor, tavrin::ledger::WakeActor::LiteInterject);
  EXPECT_EQ(ledger[0].result, tavrin::ledger::WakeResult::Ok);
  EXPECT_EQ(ledger[0].result_summary, speech);
  EXPECT_EQ(ledger[0].usage.total_tokens, 16u);

  lite::LiteSession session;
  // The session already holds text from an earlier drain. The new block has to be appended after a
  // blank line, since overwriting would lose an interjection the loop has not yet used.
  session.pending_interjections = "[USER]\nearlier";
  drain(session);
  EXPECT_EQ(session.pending_interjections, "[USER]\nearlier\n\n[USER]\n" + speech + "\n\n" + GUIDANCE);
  // The drain took the packaged block out of the queue, so a second drain cannot hand the same
  // words to the loop again.
  EXPECT_TRUE(controller_->lite_interjects().take_ready("lite-1")->empty());
}

TEST_F(LiteInterjections, TheStoredTurnBeforeItsReplyHasOnlyTheUsersMessage) {
  // The 400 ms delay keeps the reply open long enough to inspect the state in between. The command
  // returns without waiting for it.
  model_.on(reply_call_for("hold on"),
            delayed(support::whole_tool_call_reply("tavrin_lite_interject", mint("Holding.")),
                    std::chrono::milliseconds(400)));
  ASSERT_TRUE(interject(request("lite-1", "hold on")));
  auto turns = stored_turns();
  ASSERT_EQ(turns.size(), 1u);
  // `turns` is not const, so reading an absent key gives null. The check therefore holds whether
  // `completedAt` is missing or stored as null.
  EXPECT_TRUE(turns[0]["completedAt"].is_null());
  EXPECT_EQ(turns[0]["rawEvents"].size(), 1u);
  // The interjection counts as waiting from the moment it is accepted, not from when its reply is
  // ready. That is what makes a drain wait for it.
  EXPECT_TRUE(*controller_->lite_interjects().waiting("lite-1"));
  ASSERT_EQ(replies(1).size(), 1u);
  turns = stored_turns();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["rawEvents"].size(), 2u);
}

TEST_F(LiteInterjections, RepliesFinishingOutOfOrderReachTheLoopInTheOrderSent) {
  // The first answer takes 500 ms and the second comes at once, so the replies finish in the
  // reverse of the order in which they were sent.
  model_.on(reply_call_for("first note"),
            delayed(support::whole_tool_call_reply("tavrin_lite_interject", mint("Answer one.")),
                    std::chrono::milliseconds(500)));
  model_.on(reply_call_for("second note"),
            support::whole_tool_call_reply("tavrin_lite_interject", mint("Answer two.")));
  ASSERT_TRUE(interject(request("lite-1", "first note")));
  ASSERT_TRUE(interject(request("lite-1", "second note")));

  // The loop's drain waits while a reply is still being minted.
  lite::LiteSession session;
  drain(session);
  // The loop receives the blocks in the order sent, each with its own guidance line, although the
  // second was ready long before the first.
  EXPECT_EQ(session.pending_interjections,
            std::string("[USER]\nAnswer one.\n\n") + GUIDANCE + "\n\n[USER]\nAnswer two.\n\n" + GUIDANCE);

  const auto announced = replies(2);
  ASSERT_EQ(announced.size(), 2u);
  // The window, in contrast, hears each reply as it finishes, so answer two is announced before
  // answer one.
  EXPECT_EQ(announced[0]["speech"], "Answer two.");
  EXPECT_EQ(announced[1]["speech"], "Answer one.");
  const auto turns = stored_turns();
  ASSERT_EQ(turns.size(), 2u);
  // The stored order follows the sending, because a turn is written before its reply is minted and
  // the reply later updates that turn in place.
  EXPECT_EQ(turns[0]["userMessage"]["content"], "first note");
  EXPECT_EQ(turns[1]["userMessage"]["content"], "second note");
}

TEST_F(LiteInterjections, ADrainEndsWhenTheJobIsCancelledWhileAReplyIsMinted) {
  // The model never answers, so within this test's short time the cancel after 50 ms is what ends
  // the drain.
  model_.on(reply_call_for("slow"), FakeModelServer::Reply::chunks({}).then_hang());
  ASSERT_TRUE(interject(request("lite-1", "slow")));
  platform::runtime::CancellationToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  lite::LiteSession session;
  drain(session, cancel);
  // The thread refers to `cancel` by reference and must be joined before it goes out of scope;
  // destroying a joinable `std::thread` ends the program.
  canceller.join();
  // A cancelled drain hands over nothing. It does not fall back to the user's own words, as it
  // does when the gather bound passes.
  EXPECT_EQ(session.pending_interjections, "");
}

TEST_F(LiteInterjections, AFailedOrEmptyReplyAnswersWithTheUsersOwnWords) {
  struct Case {
    const char* name;
    FakeModelServer::Reply reply;
    const char* wake_error;
    std::size_t calls;
  };
  // A reply with four blank fields can be read, so it is not retried, but it still counts as a
  // failure. The 401 also stops after one call, and the 503 uses up three attempts.
  const Case cases[] = {
      {"all four fields blank", support::whole_tool_call_reply("tavrin_lite_interject", mint("  ", " ", "", "\n")),
       "Empty interject reply.", 1},
      {"a refused key is not tried again",
       FakeModelServer::Reply::whole(401, R"({"error":{"message":"bad key"}})"), "error (401", 1},
      {"a provider error is tried three times", FakeModelServer::Reply::whole(503, R"({"error":{"message":"down"}})"),
       "error (503", 3},
  };
  std::size_t seen_calls = 0;
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index is raised here, so from this line on it equals the number of interjections sent.
    // That is the total that `replies()` and the ledger are compared with.
    const std::string note = "note " + std::to_string(index++);
    model_.on(reply_call_for(note), c.reply);
    ASSERT_TRUE(interject(request("lite-1", note)));
    const auto announced = replies(index);
    ASSERT_EQ(announced.size(), index);
    // After a failure the user's own note is announced as the speech, so the chat still gets an
    // answer to each interjection.
    EXPECT_EQ(announced.back()["speech"], note);
    const auto ledger = wakes("lite-1");
    ASSERT_EQ(ledger.size(), index);
    EXPECT_EQ(ledger.back().result, tavrin::ledger::WakeResult::Failed);
    ASSERT_TRUE(ledger.back().error);
    EXPECT_NE(ledger.back().error->find(c.wake_error), std::string::npos) << *ledger.back().error;
    // The cases share one server, so the calls of a case are the growth since the last one. For
    // the 503 case the total goes from 2 to 5, which gives 3.
    EXPECT_EQ(model_.requests().size() - seen_calls, c.calls);
    seen_calls = model_.requests().size();
  }
  lite::LiteSession session;
  drain(session);
  // The drain collects the blocks of all three cases at once. Looking for the last one shows that
  // the fallback words also reach the loop, with the guidance attached.
  EXPECT_NE(session.pending_interjections.find(std::string("[USER]\nnote 2\n\n") + GUIDANCE), std::string::npos);
}

// A reply call that hangs or fails hands the loop the user's own words as
// soon as the call gives up: long before the loop's own bound.
TEST_F(LiteInterjections, AReplyCallThatHangsOrFailsHandsTheLoopTheUsersWords) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    FakeModelServer::Reply reply;
    std::chrono::milliseconds reply_deadline;
    const char* wake_error;
  };
  // The hanging model is ended by a deadline cut to 200 ms. The failing one keeps the production
  // deadline, so a quick end there has to come from the failure itself.
  const Case cases[] = {
      {"a model that never answers, past the reply's deadline", FakeModelServer::Reply::chunks({}).then_hang(),
       200ms, "Interject reply timed out."},
      {"a model that fails, at once", FakeModelServer::Reply::whole(500, R"({"error":{"message":"boom"}})"),
       lite::INTERJECT_REPLY_DEADLINE, "error (500"},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the interjection is sent, since the reply call it starts is the one that works
    // under this deadline.
    tuning_->interject_reply_deadline = c.reply_deadline;
    const std::string note = "hurry note " + std::to_string(index++);
    model_.on(reply_call_for(note), c.reply);
    ASSERT_TRUE(interject(request("lite-1", note)));

    lite::LiteSession session;
    const auto took = timed_drain(session, 20s);
    // The session is new for each case, so an exact match also shows that nothing from the case
    // before was left in the queue.
    EXPECT_EQ(session.pending_interjections, "[USER]\n" + note + "\n\n" + GUIDANCE);
    // The bounds that would otherwise end the wait are 45 s and 60 s.
    EXPECT_LT(took, 10s);

    const auto announced = replies(index);
    ASSERT_EQ(announced.size(), index);
    EXPECT_EQ(announced.back()["speech"], note);
    const auto ledger = wakes("lite-1");
    ASSERT_EQ(ledger.size(), index);
    EXPECT_EQ(ledger.back().result, tavrin::ledger::WakeResult::Failed);
    ASSERT_TRUE(ledger.back().error);
    EXPECT_NE(ledger.back().error->find(c.wake_error), std::string::npos) << *ledger.back().error;
  }
}

// The loop's own bound: a reply still not packaged when it passes is handed
// on as the user's words, and the reply that comes later reaches the chat
// but not the loop a second time.
TEST_F(LiteInterjections, TheLoopStopsWaitingForAnOverdueReplyAndDropsItWhenItComes) {
  using namespace std::chrono_literals;
  // The loop waits 150 ms and the reply takes 2500 ms, so the bound passes well before the answer
  // exists. The 20 s limit of the timed drain is only a stop for a test that hangs.
  tuning_->interject_gather_bound = 150ms;
  model_.on(reply_call_for("too slow"),
            delayed(support::whole_tool_call_reply("tavrin_lite_interject", mint("Late answer.")), 2500ms));
  ASSERT_TRUE(interject(request("lite-1", "too slow")));

  // The words, not the reply: the drain did not wait for it.
  lite::LiteSession session;
  (void)timed_drain(session, 20s);
  EXPECT_EQ(session.pending_interjections, std::string("[USER]\ntoo slow\n\n") + GUIDANCE);

  // The late reply is not thrown away for the chat: it is still announced and written into the
  // stored turn, with the model's answer rather than the fallback words.
  const auto announced = replies(1);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["speech"], "Late answer.");
  EXPECT_EQ(stored_turns().at(0)["rawEvents"].at(1)["content"], "Late answer.");
  // A new session shows what a later drain would receive. The interjection was already handed over
  // as the user's words, so the late answer must add nothing, and the queue must no longer be
  // waiting.
  lite::LiteSession next;
  drain(next);
  EXPECT_EQ(next.pending_interjections, "");
  EXPECT_FALSE(*controller_->lite_interjects().waiting("lite-1"));
}

// Sends three interjections in a row to one chat: one that can wait, one that cuts a running turn,
// and one that finds no turn to cut. The final wait lets the three replies finish before the
// fixture is torn down.
TEST_F(LiteInterjections, NowCutsOnlyARunningTurnOfTheChat) {
  model_.on(FakeModelServer::forced_tool("tavrin_lite_interject"),
            support::whole_tool_call_reply("tavrin_lite_interject", mint("Noted.")));
  // Counts kill events since the start of the test, so the third step expects the count to stay at
  // 1, not to fall back to 0.
  const auto kills = [&] { return events("virelo://host-turn-kill").size(); };

  // Not now: the running turn goes on.
  auto turn = lanes_->reclaim_chat_turn("thread-A", std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  ASSERT_TRUE(interject(request("lite-1", "later is fine", false)));
  EXPECT_FALSE(turn->token.is_cancelled());
  EXPECT_EQ(kills(), 0u);
  // `now` was false, so the loop has no cut to act on, even though a turn was running that could
  // have been stopped.
  EXPECT_FALSE(*controller_->lite_interjects().take_cut("lite-1"));

  // Now: the turn is stopped, the chat's window told, the loop's cut set.
  ASSERT_TRUE(interject(request("lite-1", "stop, use blue", true)));
  EXPECT_TRUE(turn->token.is_cancelled());
  EXPECT_EQ(kills(), 1u);
  EXPECT_EQ(events("virelo://host-turn-kill")[0]["chatIds"], Json::array({"thread-A"}));
  // Taking the cut also clears it. The last step relies on this: its false result would otherwise
  // be hidden by the cut left from here.
  EXPECT_TRUE(*controller_->lite_interjects().take_cut("lite-1"));

  // Now, with no turn running (the proxy is thinking): nothing is cut.
  ASSERT_TRUE(interject(request("lite-1", "and no footer", true)));
  EXPECT_EQ(kills(), 1u);
  EXPECT_FALSE(*controller_->lite_interjects().take_cut("lite-1"));
  (void)replies(3);
}

TEST(InterjectMint, SpeechAndReading) {
  // The fields are given in declared order: why, process change, added knowledge, address
  // immediately. The speech puts the last one first, so " A " leads, " B " follows, the empty
  // field is skipped and "C" ends it.
  lite::InterjectMint mint{" B ", "", " C\n", " A "};
  EXPECT_EQ(mint.trimmed().speech(), "A\n\nB\n\nC");
  EXPECT_EQ(lite::InterjectMint{}.speech(), "");

  // The array form follows the declared order too, so the fourth entry is the one read as
  // `address_immediately`.
  auto from_array = lite::InterjectMint::json_reader().read_value(Json::array({"w", "p", "k", "a"}));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->address_immediately, "a");
  auto short_array = lite::InterjectMint::json_reader().read_value(Json::array({"w", "p", "k"}));
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("struct InterjectMint with 4 elements"), std::string::npos);
  // The other three fields are present, so the error has to name the one that is missing.
  auto missing = lite::InterjectMint::json_reader().read_value(Json{{"why", "w"}, {"process_change", "p"},
                                                                    {"added_knowledge", "k"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `address_immediately`"), std::string::npos);
}

TEST(InterjectRecentPayload, ShowsTheLastTwelveBlocksOrSaysThereAreNone) {
  lite::LiteSession session;
  session.outcome_intent = "A working login";
  session.briefing = "login";
  // No thread is passed, which gives the line about no recent beats instead of an empty section.
  // The note is trimmed here as well, from "  use blue " to "use blue".
  const std::string empty = lite::interject_recent_payload(session, std::nullopt, "  use blue ");
  EXPECT_NE(empty.find("\n\n\u2501\u2501\u2501 RECENT \u2501\u2501\u2501\n\n(no recent beats yet)\n\n"
                       "\u2501\u2501\u2501 INTERJECT \u2501\u2501\u2501\n\n[USER]\nuse blue"),
            std::string::npos)
      << empty;
  // The payload begins with the standing seat text for this session, so the recent blocks and the
  // interjection come after it.
  EXPECT_EQ(empty.rfind(lite::standing_seat(session), 0), 0u);

  Json thread{{"id", "t"}, {"turns", Json::array()}};
  for (int i = 0; i < 20; ++i) {
    // Padding to two digits gives the messages equal length, so no message is the beginning of
    // another and the searches below cannot match the wrong one.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    thread["turns"].push_back(Json{{"id", "turn-" + n},
                                   {"userMessage", {{"content", "message " + n}}},
                                   {"completedAt", "2026-03-14T09:15:02+00:00"},
                                   {"rawEvents", Json::array()}});
  }
  const std::string full = lite::interject_recent_payload(session, thread, "x");
  // Twenty turns without raw events give one user block each, numbered 00 to 19. Keeping the last
  // twelve leaves 08 to 19, so 07 is the newest one dropped and 08 the oldest one shown.
  EXPECT_EQ(full.find("message 07"), std::string::npos);
  EXPECT_NE(full.find("[USER]\nmessage 08"), std::string::npos);
  // The newest block stands directly before the interjection heading, so the blocks run from
  // oldest to newest.
  EXPECT_NE(full.find("[USER]\nmessage 19\n\n\u2501\u2501\u2501 INTERJECT"), std::string::npos);
}

}  // namespace lite_interject_test
