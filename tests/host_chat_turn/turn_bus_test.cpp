/*
 * Drives the host-turn bus through a test app with fake windows and a recording gateway. A
 * dispatch runs on its own thread, finds its window from the request body, emits a request event
 * there and blocks until that window's reply command, the timeout or a cancel ends the wait. The
 * tests then compare the events each window received with the copies mirrored to the gateway.
 * Later tests cover the resume command, which gives a page loaded mid-turn the kept feed items and
 * the open requests of its own window. A window needs an announced worker before a dispatch
 * reaches it, so most dispatching tests begin with that step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "host_chat_turn/loop/turn_notify.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_fixture.hpp"

namespace {

using turn_bus::ReplyOrigin;
using platform::Json;

constexpr const char* BUS_WORKSPACE = "workspace-0123456789abcdef0123456789abcdef";

// Shared setup: one app with one extra window that owns chat "thread-a". No worker is announced
// here, so a test that expects a request to go out has to announce one itself, while the feed and
// notify tests can do without.
class TurnBus : public ::testing::Test {
 protected:
  // The clock is a parameter so that a derived fixture can replace system time. Timings come from
  // the fast test set, which keeps the waits for a missing worker short.
  explicit TurnBus(const platform::time::Clock& clock = platform::time::system_clock())
      : app_({}, turn_test::fast_timings(), clock) {
    app_.open_window(BUS_WORKSPACE);
    bus().bind_chat_window("thread-a", BUS_WORKSPACE);
  }

  turn_bus::HostTurnDispatch& bus() { return *app_.bus; }

  // Starts a dispatch on its own thread and returns its future and the
  // request event the window received.
  std::pair<std::future<platform::Result<Json>>, Json> send(
      const Json& body, std::uint64_t timeout_ms, const platform::runtime::CancellationToken* cancel = nullptr) {
    // Counted before the dispatch starts, so a second send in the same test waits for its own
    // event and doesn't pick up the earlier one. With one request already recorded, before is 1
    // and the loop returns at size 2.
    const auto before = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-request").size();
    // The body is copied into the task, but cancel is a bare pointer, so the token must outlive
    // the dispatch. A future from std::async also waits in its destructor: a test that leaves
    // early still blocks until the dispatch ends by answer, cancel or timeout.
    auto future = std::async(std::launch::async, [this, body, timeout_ms, cancel] {
      return bus().dispatch(app_.handle(), "host_turn_ask", body, timeout_ms, cancel);
    });
    // Wall time on purpose: this guards the test itself and must run out even when the bus is on a
    // manual clock.
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    for (;;) {
      auto requests = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-request");
      // Takes the newest event, which is the right one as long as no other dispatch to this window
      // runs at the same moment.
      if (requests.size() > before) return {std::move(future), requests.back()};
      if (std::chrono::steady_clock::now() > deadline) {
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and the caller gets a null request with the still running future.
        ADD_FAILURE() << "no request event";
        return {std::move(future), Json()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Replies through the app command rather than the bus, so the calling window's label takes part
  // in deciding whether the answer is accepted.
  app_shell::CommandReply answer(std::string_view from, const std::string& request_id, Json payload) {
    return app_.invoke(from, "virelo_host_turn_reply",
                       Json{{"request", {{"requestId", request_id}, {"payload", std::move(payload)}}}});
  }

  turn_test::TurnApp app_;
};

TEST_F(TurnBus, RequestGoesOutAndTheOwningWindowsAnswerComesBack) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  // The padded thread id still has to find the window bound to "thread-a". The request event
  // echoes the body with its spaces, while the settled notice further down carries the trimmed id.
  Json body{{"threadId", " thread-a "}, {"turnId", "turn_1"}, {"question", "Proceed?"}};
  auto [result, request] = send(body, 5'000);

  const std::string id = request["requestId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(request, (Json{{"requestId", id}, {"action", "host_turn_ask"}, {"body", body}, {"windowLabel", BUS_WORKSPACE}}));

  // The reply pads the request id too, and it must still match the pending entry.
  ASSERT_TRUE(answer(BUS_WORKSPACE, " " + id + " ", Json{{"choice", "yes"}}).has_value());
  auto value = result.get();
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, (Json{{"choice", "yes"}}));

  // Settling produces one small body, used for both the window's notify event and the gateway
  // copy. The gateway gets that body bare, whereas the window gets it wrapped with an action and
  // its label.
  Json settled{{"requestId", id}, {"threadId", "thread-a"}, {"turnId", "turn_1"}};
  auto notifies = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify");
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(notifies[0],
            (Json{{"action", "host_turn_gate_settled"}, {"body", settled}, {"windowLabel", BUS_WORKSPACE}}));
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-notify").empty());
  auto mirrored = app_.gateway->mirrored();
  // Order matters here: the request is mirrored first and its settlement second.
  ASSERT_EQ(mirrored.size(), 2u);
  EXPECT_EQ(mirrored[0].action, "host_turn_request");
  EXPECT_EQ(mirrored[0].body, request);
  EXPECT_EQ(mirrored[1].action, "host_turn_gate_settled");
  EXPECT_EQ(mirrored[1].body, settled);

  // The first answer removed the pending entry, so a repeat is refused like an unknown id. A blank
  // id gets a different error.
  auto again = answer(BUS_WORKSPACE, id, Json(1));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No pending host turn request `" + id + "`.");
  EXPECT_EQ(answer(BUS_WORKSPACE, "  ", Json(1)).error(), "requestId is required.");
}

TEST_F(TurnBus, AnotherWindowCannotAnswerARequestItWasNotSent) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  // The body names the window directly and has no thread or job, so routing here doesn't depend on
  // the chat binding.
  auto [result, request] = send(Json{{"windowLabel", BUS_WORKSPACE}}, 5'000);
  const std::string id = request["requestId"];
  EXPECT_EQ(request["windowLabel"], BUS_WORKSPACE);
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-request").empty());

  // A reply from the wrong window reads the same as one for an unknown id, and it must not use up
  // the entry: the count stays at 1 and the owner can still answer.
  auto wrong = answer("main", id, Json("from main"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "No pending host turn request `" + id + "`.");
  EXPECT_EQ(bus().pending_count(), 1u);

  ASSERT_TRUE(answer(BUS_WORKSPACE, id, Json("from owner")).has_value());
  EXPECT_EQ(result.get(), Json("from owner"));
  // Without a thread the gate settles remotely only.
  EXPECT_TRUE(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify").empty());
  // Missing ids are mirrored as empty strings, not left out.
  EXPECT_EQ(app_.gateway->mirrored().back().body, (Json{{"requestId", id}, {"threadId", ""}, {"turnId", ""}}));
}

TEST_F(TurnBus, UnansweredRequestTimesOutAndALateAnswerIsRefused) {
  // A worker announced without a workspace root still counts as ready. The request below names its
  // chat by chatId instead of threadId.
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, std::nullopt);
  auto [result, request] = send(Json{{"chatId", "thread-a"}}, 40);
  // Waiting for the result first means the timeout has already removed the entry when the count is
  // read. The recorded event outlives it, so the id is still at hand for the late answer.
  auto value = result.get();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "Host turn request timed out after 40ms (host_turn_ask).");
  EXPECT_EQ(bus().pending_count(), 0u);
  const std::string id = request["requestId"];
  EXPECT_EQ(answer(BUS_WORKSPACE, id, Json(true)).error(), "No pending host turn request `" + id + "`.");
}

TEST_F(TurnBus, DispatchFailuresLeaveNothingPendingAndEmitNothing) {
  struct Case {
    Json body;
    std::string error;
  };
  // "ghost" has a ready worker and a bound job but was never opened as a window, which takes the
  // dispatch past the worker check to the window check.
  bus().set_window_ready("ghost", "/g");
  bus().bind_job_window("job-1", "ghost");
  // The rows also fix the order of lookup. A numeric threadId ends the search even though chatId
  // names a bound chat; an unbound thread is reported before the job is tried; a blank windowLabel
  // is skipped, and the job is then found under the job_id spelling.
  const Case cases[] = {
      // Never announced: the worker wait runs out (scaled down here).
      {Json{{"windowLabel", "  silent  "}}, "Virelo window `silent` has no host-turn worker ready."},
      {Json{{"jobId", "job-1"}}, "Virelo window `ghost` is not available for host turn."},
      {Json{{"threadId", 5}, {"chatId", "thread-a"}},
       "Host turn request has no windowLabel / chatId / jobId owning window."},
      {Json{{"threadId", "thread-x"}, {"jobId", "job-x"}}, "No Virelo window is bound to chat `thread-x`."},
      {Json{{"windowLabel", " "}, {"job_id", "job-x"}}, "No Virelo window is bound to Tavrin job `job-x`."},
      {Json("not an object"), "Host turn request has no windowLabel / chatId / jobId owning window."},
  };
  for (const auto& c : cases) {
    // The 30 second limit is for the answer. These cases fail before a request exists, so none of
    // them should come near it.
    auto value = bus().dispatch(app_.handle(), "cancel", c.body, 30'000);
    ASSERT_FALSE(value.has_value()) << c.body;
    EXPECT_EQ(value.error(), c.error) << c.body;
  }
  EXPECT_EQ(bus().pending_count(), 0u);
  // The gateway must stay empty as well, which shows that mirroring happens only after the target
  // window has been accepted.
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-request").empty());
  EXPECT_TRUE(app_.gateway->mirrored().empty());
}

TEST_F(TurnBus, WorkerThatAnnouncesItselfDuringTheWaitGetsTheRequest) {
  // Can't use send(), because the announcement has to come between starting the dispatch and
  // waiting for its event.
  auto [result, request] = [&] {
    auto future = std::async(std::launch::async, [&] {
      return bus().dispatch(app_.handle(), "begin_prep", Json{{"threadId", "thread-a"}}, 5'000);
    });
    // Gives the dispatch time to begin waiting for a worker. If it is slower than this, it finds
    // the worker ready and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Through the command, ready set to true is enough even with a blank workspace root.
    EXPECT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", "  "}}}})
                    .has_value());
    auto requests = app_.shell().wait_for_events(BUS_WORKSPACE, 1);
    return std::make_pair(std::move(future), requests.empty() ? Json() : requests.back().payload);
  }();
  ASSERT_EQ(request["action"], "begin_prep");
  // A JSON null is a real answer: the result must hold a value that is null, not an error.
  ASSERT_TRUE(answer(BUS_WORKSPACE, request["requestId"], Json(nullptr)).has_value());
  auto value = result.get();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_null());
}

TEST_F(TurnBus, ReadinessFollowsTheAnnouncedRoot) {
  // The two setters treat a blank root differently. This one marks the window ready regardless,
  // whereas set_window_ready takes a blank root as the worker having gone. Labels are trimmed both
  // when stored and when looked up.
  bus().set_window_ready_for_workspace(" w1 ", "  ");
  EXPECT_TRUE(bus().window_has_worker("w1"));
  bus().set_window_ready("w1", " ");
  EXPECT_FALSE(bus().window_has_worker("w1"));
  bus().set_window_ready("w1", "/root");
  EXPECT_TRUE(bus().window_has_worker(" w1"));
  ASSERT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready",
                          Json{{"request", {{"ready", true}, {"workspaceRoot", "/w"}}}})
                  .has_value());
  EXPECT_TRUE(bus().window_has_worker(BUS_WORKSPACE));
  // The request may also come as an array, read by position: ready first, then the root. Here
  // false wins although a root is given.
  ASSERT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready", Json{{"request", Json::array({false, "/w"})}})
                  .has_value());
  EXPECT_FALSE(bus().window_has_worker(BUS_WORKSPACE));
  EXPECT_FALSE(bus().window_has_worker(""));
}

TEST_F(TurnBus, NotifyFeedAndKillsCarryTheirTargetAndMirrorAsTheyShould) {
  bus().bind_job_window("job-1", BUS_WORKSPACE);
  bus().bind_job_window("job-2", BUS_WORKSPACE);
  // The calls below mix bound, unbound and missing targets. The expectations after them list the
  // full event and mirror contents, so an extra delivery fails the test just as a lost one does.
  bus().notify(app_.handle(), "prep_activity", Json{{"threadId", "thread-a"}, {"step", 1}});
  bus().notify(app_.handle(), "prep_activity", Json{{"threadId", "thread-unbound"}});
  // An explicit label is enough for the gateway even when no such window exists, and the body is
  // mirrored with its spaces. The unbound thread above has no target at all and is neither
  // delivered nor mirrored.
  bus().notify(app_.handle(), "to_ghost", Json{{"windowLabel", " ghost "}});
  bus().emit_feed_push(app_.handle(), Json{{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}});
  // The label already in the item wins over the window job-1 is bound to, so this item doesn't
  // reach the workspace window.
  bus().emit_feed_push(app_.handle(), Json{{"jobId", "job-1"}, {"windowLabel", "kept"}});
  bus().emit_feed_push(app_.handle(), Json::array({"no target"}));
  bus().emit_chat_kill(app_.handle(), " thread-a ", " turn_9 ");
  bus().emit_chat_kill(app_.handle(), "thread-unbound", std::nullopt);
  // One padded id, one plain and one unbound. The first two resolve to the same window, and the
  // emitted list keeps the ids exactly as passed.
  bus().emit_kill(app_.handle(), {" job-1", "job-2", "job-none"}, Json::array({{{"jobId", "job-1"}}}));
  // An object body gains the window label on its way out; the bare string below can't hold one and
  // goes out unchanged.
  bus().emit_to_job(app_.handle(), "job-2", "virelo://tavrin-job-feed", Json{{"n", 1}});
  bus().emit_to_job(app_.handle(), "job-2", "virelo://tavrin-job-feed", Json("bare"));

  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify"),
            (std::vector<Json>{{{"action", "prep_activity"},
                                {"body", {{"threadId", "thread-a"}, {"step", 1}}},
                                {"windowLabel", BUS_WORKSPACE}}}));
  // The second feed item names a window that does not exist: mirrored only.
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-feed"),
            (std::vector<Json>{{{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}, {"windowLabel", BUS_WORKSPACE}}}));
  // The chat kill carries trimmed ids, each under two key names.
  Json chat_kill{{"chatIds", {"thread-a"}}, {"threadIds", {"thread-a"}}, {"turnId", "turn_9"}, {"turn_id", "turn_9"}};
  Json job_kill{{"jobIds", {" job-1", "job-2", "job-none"}}, {"targets", Json::array({{{"jobId", "job-1"}}})}};
  // Two jobs of one window: one job kill.
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-kill"), (std::vector<Json>{chat_kill, job_kill}));
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://tavrin-job-feed"),
            (std::vector<Json>{{{"n", 1}, {"windowLabel", BUS_WORKSPACE}}, Json("bare")}));

  std::vector<std::pair<std::string, Json>> mirrored;
  for (const auto& m : app_.gateway->mirrored()) mirrored.emplace_back(m.action, m.body);
  // The job kill and the job feed events are missing from this list because they go to windows
  // only; the chat kill is mirrored.
  EXPECT_EQ(mirrored, (std::vector<std::pair<std::string, Json>>{
                          {"prep_activity", {{"threadId", "thread-a"}, {"step", 1}}},
                          {"to_ghost", {{"windowLabel", " ghost "}}},
                          {"project_host_feed",
                           {{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}, {"windowLabel", BUS_WORKSPACE}}},
                          {"project_host_feed", {{"jobId", "job-1"}, {"windowLabel", "kept"}}},
                          {"host_turn_kill", chat_kill},
                      }));
}

// Lets a test move past the abandoned-reply grace without sleeping.
class TurnBusOnManualClock : public TurnBus {
 protected:
  TurnBusOnManualClock() : TurnBus(clock_) {}
  // Static because the base constructor receives the clock before any member of this class would
  // exist. Its time carries over between tests of this fixture, so move it by relative steps and
  // don't assume it starts at 0.
  static inline platform::time::ManualClock clock_{0};
};

TEST_F(TurnBusOnManualClock, StoppedWaiterLeavesItsRequestAnswerableOnlyForTheGrace) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  // Declared before the future, so on an early return the future is destroyed first and waits for
  // the dispatch while the token still exists.
  platform::runtime::CancellationToken first_token;
  auto [first, first_request] = send(Json{{"threadId", "thread-a"}}, 60'000, &first_token);
  first_token.cancel();
  // Waiting for the result before moving the clock makes sure the waiter has given up at the
  // current manual time, from which the grace is counted.
  EXPECT_EQ(first.get().error(), "stopped");
  EXPECT_EQ(bus().pending_count(), 1u);
  // Inside the grace a late answer still settles the gate.
  clock_.advance(turn_test::fast_timings().abandoned_reply_grace - std::chrono::milliseconds(1));
  ASSERT_TRUE(answer(BUS_WORKSPACE, first_request["requestId"], Json(1)).has_value());
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify").size(), 1u);

  platform::runtime::CancellationToken second_token;
  auto [second, second_request] = send(Json{{"threadId", "thread-a"}}, 60'000, &second_token);
  second_token.cancel();
  EXPECT_EQ(second.get().error(), "stopped");
  // Exactly the full grace is already too late, while one millisecond less was accepted above. The
  // limit itself is therefore outside.
  clock_.advance(turn_test::fast_timings().abandoned_reply_grace);
  EXPECT_EQ(bus().pending_count(), 0u);
  const std::string id = second_request["requestId"];
  EXPECT_EQ(answer(BUS_WORKSPACE, id, Json(1)).error(), "No pending host turn request `" + id + "`.");
}

// ---- what a page loaded while turns run reads back ------------------------

Json fragment(const std::string& turn, const std::string& words) {
  return Json{{"threadId", "thread-a"},
              {"turnId", turn},
              {"wakeIndex", 1},
              {"delta", {{"kind", "assistant"}, {"content", words}, {"fragment", true}, {"reveal", true}}}};
}

Json face(const std::string& turn, const std::string& id) {
  return Json{{"threadId", "thread-a"}, {"turnId", turn}, {"delta", {{"kind", "paint_face"}, {"face", {{"id", id}}}}}};
}

// The words and card ids of a list of feed items, in order.
std::pair<std::string, std::vector<std::string>> drawn(const std::vector<Json>& items) {
  std::pair<std::string, std::vector<std::string>> out;
  for (const auto& item : items) {
    const Json& delta = item["delta"];
    // Words are joined into one string and card ids are listed apart, so a comparison checks the
    // order within each kind but not how the two kinds interleave.
    if (delta["kind"] == "assistant") out.first += delta["content"].get<std::string>();
    if (delta["kind"] == "paint_face") out.second.push_back(delta["face"]["id"]);
  }
  return out;
}

TEST_F(TurnBus, AResumedPageHasEachKeptItemOnceWhileTheTurnStreams) {
  // Has to stay alive for the whole test: the feed of turn_1 is kept, and its items numbered,
  // while this object exists.
  auto keep = turn_bus::LiveFeedKeep(app_.bus, "thread-a", "turn_1");
  // Items stream from two producers while the page reads back several
  // times: what it read plus the live items numbered after it is always
  // the whole stream, with nothing twice.
  auto producer = [this](const std::string& kind) {
    for (int i = 0; i < 300; ++i) {
      bus().emit_feed_push(app_.handle(), kind == "words" ? fragment("turn_1", " w" + std::to_string(i))
                                                          : face("turn_1", "card-" + std::to_string(i)));
    }
  };
  std::thread words(producer, "words");
  std::thread cards(producer, "cards");
  std::vector<Json> reads;
  for (int read = 0; read < 40; ++read) {
    auto resumed = app_.invoke(BUS_WORKSPACE, "virelo_host_turn_resume", Json::object());
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    reads.push_back(*resumed);
  }
  words.join();
  cards.join();

  const auto live = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-feed");
  // Two producers with 300 items each. Nothing may be lost on the live side, since this list is
  // the yardstick for the reads.
  ASSERT_EQ(live.size(), 600u);
  const auto whole = drawn(live);
  for (const Json& read : reads) {
    // The number up to which the read is complete. A read at 120 is extended with the live items
    // numbered 121 and up.
    const std::uint64_t seq = read["feedSeq"];
    std::vector<Json> page;
    if (!read["turns"].empty()) {
      ASSERT_EQ(read["turns"].size(), 1u);
      EXPECT_EQ(read["turns"][0]["turnId"], "turn_1");
      EXPECT_EQ(read["turns"][0]["threadId"], "thread-a");
      // The kept feed must be complete from its first item, or the page couldn't be rebuilt from
      // it.
      EXPECT_EQ(read["turns"][0]["cut"], false);
      for (const auto& item : read["turns"][0]["items"]) page.push_back(item);
    }
    for (const auto& item : live) {
      // Strictly greater: the item numbered seq is already in the read and would otherwise appear
      // twice.
      if (item["feedSeq"].get<std::uint64_t>() > seq) page.push_back(item);
    }
    const auto resumed = drawn(page);
    // Each producer's own items keep their order.
    EXPECT_EQ(resumed.first, whole.first) << "read at " << seq;
    EXPECT_EQ(resumed.second, whole.second) << "read at " << seq;
  }
}

TEST_F(TurnBus, AKeptFeedEndsAtTheSealOrWithItsKeepAndGoesOnlyToItsWindow) {
  bus().bind_chat_window("thread-b", "main");
  // Ids are sorted so the expectations don't depend on the order of turns in the reply. A failed
  // command comes back as a list entry, which makes the comparison fail with its error text
  // visible.
  auto kept_turns = [this](const std::string& label) {
    std::vector<std::string> ids;
    auto resumed = app_.invoke(label, "virelo_host_turn_resume", Json::object());
    if (!resumed) return std::vector<std::string>{"error: " + resumed.error()};
    for (const auto& turn : (*resumed)["turns"]) ids.push_back(turn["turnId"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Held in an optional so the test can end this keep early with reset(), while the other two last
  // until the end of the test.
  std::optional<turn_bus::LiveFeedKeep> first(std::in_place, app_.bus, "thread-a", "turn_1");
  auto second = turn_bus::LiveFeedKeep(app_.bus, "thread-a", "turn_2");
  auto other = turn_bus::LiveFeedKeep(app_.bus, "thread-b", "turn_3");
  // A turn that has sent nothing yet shows in its chat's window.
  EXPECT_EQ(kept_turns(BUS_WORKSPACE), (std::vector<std::string>{"turn_1", "turn_2"}));
  EXPECT_EQ(kept_turns("main"), (std::vector<std::string>{"turn_3"}));
  bus().emit_feed_push(app_.handle(), fragment("turn_1", "one"));
  bus().emit_feed_push(app_.handle(), fragment("turn_2", "two"));
  // An item of a turn whose feed is not kept is sent as it was.
  bus().emit_feed_push(app_.handle(), fragment("turn_9", "nine"));
  EXPECT_FALSE(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-feed").back().contains("feedSeq"));

  // Sealing turn_2 drops its feed although its keep object is still alive.
  host_chat_turn::loop::dispatch_notify(app_.handle(), bus(), host_chat_turn::loop::SEAL_KIND,
                                        Json{{"threadId", "thread-a"}, {"turnId", "turn_2"}, {"status", "complete"}},
                                        std::nullopt);
  EXPECT_EQ(kept_turns(BUS_WORKSPACE), (std::vector<std::string>{"turn_1"}));
  // The other way to end: destroying the keep drops the feed without any seal.
  first.reset();
  EXPECT_EQ(kept_turns(BUS_WORKSPACE), std::vector<std::string>{});
  // Items after the end are not kept again.
  bus().emit_feed_push(app_.handle(), fragment("turn_1", "late"));
  EXPECT_EQ(kept_turns(BUS_WORKSPACE), std::vector<std::string>{});
  EXPECT_EQ(kept_turns("main"), (std::vector<std::string>{"turn_3"}));
}

TEST_F(TurnBus, AResumedPageGetsTheOpenRequestsOfItsWindowAndAnswersEachOnce) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  bus().set_window_ready_for_workspace("main", "/m");
  bus().bind_chat_window("thread-b", "main");
  auto open_requests = [this](const std::string& label) {
    auto resumed = app_.invoke(label, "virelo_host_turn_resume", Json::object());
    return resumed ? (*resumed)["requests"] : Json("error: " + resumed.error());
  };
  Json approval{{"threadId", "thread-a"}, {"turnId", "turn_1"}, {"toolName", "files_make_edits"}};
  auto [waiting, request] = send(approval, 30'000);
  // send() watches only the workspace window, so the request for main is started by hand and
  // awaited in the loop below.
  auto elsewhere = std::async(std::launch::async, [this] {
    return bus().dispatch(app_.handle(), "host_turn_ask", Json{{"threadId", "thread-b"}}, 30'000);
  });
  platform::runtime::CancellationToken stopped;
  auto [given_up, abandoned] = send(Json{{"threadId", "thread-a"}, {"turnId", "turn_0"}}, 30'000, &stopped);
  stopped.cancel();
  // Once this returns the dispatch has finished with the token, and its request has no waiter
  // left.
  ASSERT_EQ(given_up.get().error(), "stopped");
  const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
  while (app_.events_named("main", "virelo://host-turn-request").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no request reached main";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The request as the window was first sent it; the one its turn stopped
  // waiting for is not shown again, nor another window's.
  EXPECT_EQ(open_requests(BUS_WORKSPACE), Json::array({request}));
  const std::string id = request["requestId"];
  ASSERT_TRUE(answer(BUS_WORKSPACE, id, Json{{"ok", true}, {"approved", true}}).has_value());
  // The second answer says the opposite of the first. It is refused, and the waiting turn below
  // still gets the approval.
  EXPECT_EQ(answer(BUS_WORKSPACE, id, Json{{"ok", true}, {"approved", false}}).error(),
            "No pending host turn request `" + id + "`.");
  auto value = waiting.get();
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, (Json{{"ok", true}, {"approved", true}}));
  EXPECT_EQ(open_requests(BUS_WORKSPACE), Json::array());

  // Answering in one window must leave the other's request open, and the id read back on resume
  // has to work for a reply just as the one from the event does.
  const Json main_open = open_requests("main");
  ASSERT_EQ(main_open.size(), 1u);
  EXPECT_EQ(main_open[0]["action"], "host_turn_ask");
  ASSERT_TRUE(answer("main", main_open[0]["requestId"], Json("done")).has_value());
  EXPECT_EQ(elsewhere.get(), platform::Result<Json>(Json("done")));
}

}  // namespace
