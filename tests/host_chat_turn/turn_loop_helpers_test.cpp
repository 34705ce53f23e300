// The loop's payload builders, stream callback, card bookkeeping, early
// endings, catalogue and overlay rules, and the entry's refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "host_chat_turn/loop/stream_delta.hpp"
#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/loop/turn_notify.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/loop/wake_projection.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"

namespace {

using namespace host_chat_turn::loop;
using platform::Json;

// The positional arguments are job id, thread id, the tavrin flag, window label and slot. The
// thread id is written twice, as threadId and chatId. The label of two spaces is blank after
// trimming, so the whole-object comparison has no windowLabel key at all, while " B " is trimmed
// and lowercased to "b".
TEST(LoopPayloads, BaseBodyTrimsLabelAndSlot) {
  EXPECT_EQ(base_body("", "thread-1", false, std::string("  "), std::string(" B ")), (Json{{"jobId", ""},
                                                                                           {"threadId", "thread-1"},
                                                                                           {"chatId", "thread-1"},
                                                                                           {"mode", "human"},
                                                                                           {"tavrinDriven", false},
                                                                                           {"tavrinSlot", "b"}}));
  // The flag alone switches mode from "human" to "tavrin", and an absent slot leaves its key out
  // instead of writing a null.
  const Json tavrin = base_body("job", "t", true, std::string(" main "), std::nullopt);
  EXPECT_EQ(tavrin.value("mode", ""), "tavrin");
  EXPECT_EQ(tavrin.value("windowLabel", ""), "main");
  EXPECT_FALSE(tavrin.contains("tavrinSlot"));

  // One payload goes through both calls: a blank root must add no key, and the padded root after
  // it is stored trimmed, as "/w".
  Json payload = Json::object();
  stamp_workspace_root(payload, std::string("   "));
  EXPECT_FALSE(payload.contains("workspaceRoot"));
  stamp_workspace_root(payload, std::string(" /w "));
  EXPECT_EQ(payload.value("workspaceRoot", ""), "/w");
}

TEST(LoopPayloads, MintedRequestDelta) {
  // Extras that are not an object, here an array, add nothing to the delta.
  EXPECT_EQ(minted_request_delta("m", Json::array({1})), (Json{{"kind", "minted_request"}, {"model", "m"}}));
  // Fields of an object are merged in, but its own kind must not win: "x" gives way to
  // "minted_request", while providerWait survives.
  EXPECT_EQ(minted_request_delta("m", Json{{"kind", "x"}, {"providerWait", true}}),
            (Json{{"kind", "minted_request"}, {"model", "m"}, {"providerWait", true}}));

}

TEST(LoopPayloads, NotifyRoutesByKindAndNeverCarriesAKey) {
  turn_test::TurnApp app;
  // Both events are looked up under the window "main", and this binding is what ties the thread
  // "t" to that window.
  app.bus->bind_chat_window("t", "main");
  HostTurnLlmOverlay overlay;
  overlay.provider = "openrouter";
  overlay.model = "m";
  overlay.api_key = "sk-secret";
  overlay.byok_key = "sk-own";
  // A blank endpoint counts as none, so the llm object expected below holds just provider and
  // model.
  overlay.endpoint = "  ";
  // The two kinds differ by one missing letter, which shows that the feed route needs the exact
  // name and not a prefix. The shorter kind goes out as a plain notification, with the kind as its
  // action.
  for (std::string_view kind : {"project_host_feed", "project_host_fee"}) {
    dispatch_notify(app.handle(), *app.bus, kind, base_body("", "t", false, std::nullopt, std::nullopt), overlay);
  }
  const auto feed = app.events_named("main", turn_bus::FEED_EVENT);
  const auto notes = app.events_named("main", turn_bus::NOTIFY_EVENT);
  ASSERT_EQ(feed.size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].value("action", ""), "project_host_fee");
  EXPECT_EQ(feed[0]["llm"], (Json{{"provider", "openrouter"}, {"model", "m"}}));
  // Both key values start with "sk-", so one search through the whole serialized event catches
  // either of them in any field, not only under llm.
  for (const Json& event : {feed[0], notes[0]}) {
    EXPECT_EQ(event.dump().find("sk-"), std::string::npos) << event.dump();
  }
}

// Holds what a stream handler shares with its wake, so a test can look at it from outside. The
// cells are built from the budget, so budget has to be declared before them. Cancelling through
// the handler shows up in the rig's own token, because copies of a token share their state.
struct HandlerRig {
  host_chat_turn::side_calls::BailoutBudget budget;
  std::shared_ptr<WakeCells> cells = std::make_shared<WakeCells>(budget);
  platform::runtime::CancellationToken token;
  std::vector<Json> items;

  // The push callback captures this, so the rig must outlive the handler and must not be moved
  // while one is in use.
  StreamDeltaHandler handler(std::uint32_t wake = 1, std::uint32_t reasoning_wake = 1) {
    DeltaHandlerSetup setup;
    setup.thread_id = "t";
    setup.turn_id = "turn_1";
    setup.mode = "human";
    setup.wake_index = wake;
    setup.reasoning_wake_index = reasoning_wake;
    setup.cells = cells;
    setup.stream_token = token;
    setup.push = [this](Json item) { items.push_back(std::move(item)); };
    return StreamDeltaHandler(std::move(setup));
  }
};

// The cut comes at 33,000 characters of reasoning within one wake: 32,998 plus one makes 32,999
// and the stream goes on, then the "x" reaches 33,000 and cancels it. A count in bytes would
// already stand at 33,000 after the two-byte character and cut too early.
TEST(LoopStreamDelta, ReasoningPastTheThresholdCutsTheStreamAtMostTwicePerTurn) {
  HandlerRig rig;
  auto handler = rig.handler();
  handler(llm::Reasoning{std::string(32'998, 'r')});
  handler(llm::Reasoning{"\xC3\xA9"});  // one character, two bytes: exactly 32,999
  EXPECT_FALSE(rig.token.is_cancelled());
  handler(llm::Reasoning{""});  // no item, still counted
  EXPECT_EQ(rig.items.size(), 2u);
  handler(llm::Reasoning{"x"});
  EXPECT_TRUE(rig.token.is_cancelled());
  EXPECT_TRUE(rig.cells->bailout_requested.load());
  EXPECT_EQ(rig.budget.used(), 1u);
  handler(llm::Reasoning{"more"});  // a wake is cut once
  EXPECT_EQ(rig.budget.used(), 1u);

  // Each later wake gets new cells and a new token but draws on the same budget. Wake 2 takes the
  // second and last cut. Wake 3 receives the same 40,000 characters and keeps streaming, because
  // nothing is left to spend.
  for (int wake = 2; wake <= 3; ++wake) {
    auto cells = std::make_shared<WakeCells>(rig.budget);
    platform::runtime::CancellationToken token;
    DeltaHandlerSetup setup;
    setup.cells = cells;
    setup.stream_token = token;
    StreamDeltaHandler next(std::move(setup));
    next(llm::Reasoning{std::string(40'000, 'r')});
    EXPECT_EQ(token.is_cancelled(), wake == 2) << wake;
  }
}

TEST(LoopStreamDelta, ItemsPerIncrement) {
  HandlerRig rig;
  // The wake and the reasoning wake differ on purpose, 2 and 1, so the checks below can tell which
  // index an item was stamped with: reasoning items carry 1, assistant items carry 2.
  auto handler = rig.handler(2, 1);
  handler(llm::ToolCallDelta{" call_1 ", "workspace_query", "{", 0});
  handler(llm::ToolCallDelta{"call_1", "workspace_query", "}", 0});
  // The padded and the plain id count as one card, since ids are trimmed before they are recorded.
  // The item sent out still carries the id as the model streamed it, spaces included.
  EXPECT_EQ(rig.cells->painted_copy(), std::vector<std::string>{"call_1"});
  handler(llm::AttemptStart{});
  EXPECT_TRUE(rig.cells->painted_copy().empty());
  handler(llm::Speech{"", false});
  handler(llm::Speech{"", true});
  handler(llm::Reasoning{"why"});
  // Five items come from six calls after the handler is made: two tool call deltas, the attempt
  // start, one assistant item and one reasoning item. Only one of the two empty speeches produces
  // an item.
  ASSERT_EQ(rig.items.size(), 5u);
  EXPECT_EQ(rig.items[0]["delta"], (Json{{"kind", "tool_call_delta"},
                                         {"id", " call_1 "},
                                         {"name", "workspace_query"},
                                         {"arguments", "{"},
                                         {"index", 0}}));
  EXPECT_EQ(rig.items[2]["delta"], (Json{{"kind", "attempt_start"}}));
  EXPECT_EQ(rig.items[3]["delta"], (Json{{"kind", "assistant"}, {"content", ""}, {"fragment", false}}));
  EXPECT_EQ(rig.items[4]["delta"], (Json{{"kind", "reasoning"}, {"content", "why"}, {"fragment", true}}));
  EXPECT_EQ(rig.items[4].value("wakeIndex", 0), 1);
  EXPECT_EQ(rig.items[3].value("wakeIndex", 0), 2);
  // The live id is put together from the turn id, the wake index and the role, so it changes with
  // each wake.
  EXPECT_EQ(rig.items[3].value("assistantLiveId", ""), "turn_1:wake:2:assistant");
  EXPECT_FALSE(rig.items[3].contains("viaTavrin"));
  // The new attempt lists its calls afresh, the last one before it too.
  handler(llm::ToolCallDelta{"call_1", "workspace_query", "{}", 0});
  EXPECT_EQ(rig.cells->painted_copy(), std::vector<std::string>{"call_1"});
}

TEST(LoopCards, SettledEventsCloseTheirCardsAndFlights) {
  // The list mixes card ids with one mutation flight id, and both kinds are closed by the same
  // call.
  std::vector<std::string> open{"a", "b", "c", "flight-1", "d"};
  const Json execute{
      {"toolEvents",
       Json::array({Json{{"id", "a"}, {"status", " done "}}, Json{{"id", "b"}, {"status", "Done"}},
                    Json{{"id", " c "}, {"status", "error"}, {"metadata", {{"mutationFlightId", "flight-1"}}}},
                    Json{{"id", "d"}, {"status", "running"}}})}};
  // "a" closes because its status is trimmed to "done". "b" stays, as the comparison is case
  // sensitive. "c" closes since an error also settles a call, and the flight id in its metadata
  // takes "flight-1" out with it. "d" is still running and stays.
  close_open_paints(open, execute);
  EXPECT_EQ(open, (std::vector<std::string>{"b", "d"}));
  // A toolEvents value that is not an array is ignored and leaves the list as it was.
  close_open_paints(open, Json{{"toolEvents", "nope"}});
  EXPECT_EQ(open.size(), 2u);
}

TEST(LoopEndings, PersistThenSealCompletesThePayloadAndAbandonsOpenCardsFirst) {
  turn_test::TurnApp app;
  app.bus->bind_chat_window("thread-e", "main");
  auto state = host_chat_turn::turn_record::TurnState::create(std::nullopt, "thread-e", "hi", std::nullopt,
                                                              std::nullopt, "m", "turn_e");
  // The counter ends up in the live id of the seal, which becomes "turn_e:wake:3:assistant"
  // because the payload brings no id of its own.
  state.wake_counter = 3;
  state.running_tool_card_ids = {"call_9"};
  // The padded turn id has to be trimmed before it goes into the payload and the live id, and an
  // error made of spaces is treated as no error.
  persist_then_seal(app.handle(), *app.bus, state, " turn_e ", "failed", std::string("  "),
                    base_body("", "thread-e", false, std::nullopt, std::nullopt), std::nullopt);
  // The state is changed in place: once the cards are reported as abandoned they no longer count
  // as running.
  EXPECT_TRUE(state.running_tool_card_ids.empty());
  const auto feed = app.events_named("main", turn_bus::FEED_EVENT);
  const auto notes = app.events_named("main", turn_bus::NOTIFY_EVENT);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["delta"], (Json{{"kind", "abandon_running_paints"}, {"ids", {"call_9"}}}));
  ASSERT_EQ(notes.size(), 1u);
  const Json& seal = notes[0]["body"];
  EXPECT_EQ(notes[0].value("action", ""), "seal_host_turn");
  EXPECT_EQ(seal.value("turnId", ""), "turn_e");
  EXPECT_EQ(seal.value("assistantLiveId", ""), "turn_e:wake:3:assistant");
  EXPECT_EQ(seal.value("status", ""), "failed");
  EXPECT_FALSE(seal.contains("error"));  // blank
  EXPECT_TRUE(seal.contains("aggregateUsage"));
}

TEST(LoopEndings, AGivenLiveIdStaysAndNoCardsMeansOnlyTheSeal) {
  turn_test::TurnApp app;
  app.bus->bind_chat_window("thread-f", "main");
  auto state = host_chat_turn::turn_record::TurnState::create(std::nullopt, "thread-f", "hi", std::nullopt,
                                                              std::nullopt, "m", "turn_f");
  // The trace holds an error different from the one passed in, so the check for "second" below
  // proves that the caller's error takes precedence over a recorded one.
  state.model_call_traces.push_back(Json{{"error", "first"}});
  Json payload = base_body("", "thread-f", false, std::nullopt, std::nullopt);
  // An id already in the payload must survive, or the seal would no longer match the live item
  // that the caller named.
  payload["assistantLiveId"] = "live-1";
  persist_then_seal(app.handle(), *app.bus, state, "turn_f", "failed", std::string("second"), payload, std::nullopt);
  const auto notes = app.events_named("main", turn_bus::NOTIFY_EVENT);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["body"].value("assistantLiveId", ""), "live-1");
  EXPECT_EQ(notes[0]["body"].value("error", ""), "second");
  EXPECT_TRUE(app.events_named("main", turn_bus::FEED_EVENT).empty());
}

// A stopped turn whose store outlasts the seal's wait and then fails (here
// the store waits for the seal, and the disk is full): the window gets the
// stopped seal, then a second one that says the turn failed and why, and
// the caller gets the same reason.
TEST(LoopEndings, AStoreThatFailsAfterTheSealSealsTheTurnAgainAsFailed) {
  turn_test::TurnApp app;
  app.bus->bind_chat_window("thread-g", "main");
  const auto root = app.home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root.string());
  ASSERT_TRUE(database);
  {
    // Opening the brain comes first because SQLite refuses a trigger on a table that does not
    // exist. The trigger is stored in the database file, so it also fires for the connection that
    // saves the turn later, and the inner scope lets go of this one before that.
    auto brain = workspace_brain::open(*database);
    ASSERT_TRUE(brain) << brain.error();
    // Only inserts into turns fail, with the message SQLite gives for a full disk. Opening and
    // reading the database still work, so the failure comes at the save itself.
    ASSERT_TRUE(brain->execute(
        "CREATE TRIGGER disk_full BEFORE INSERT ON turns BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  }
  auto state = host_chat_turn::turn_record::TurnState::create(root.string(), "thread-g", "hi", std::nullopt,
                                                              std::nullopt, "m", "turn_g");
  // Reads the events the shell has recorded so far and tells whether a seal has reached the
  // window.
  const auto sealed = [&] {
    for (const auto& event : app.shell().events("main")) {
      if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn") return true;
    }
    return false;
  };
  // Passed to persist_then_seal as its fold, this holds the store back until the seal is out,
  // which fixes the order without relying on timing. The ten-second deadline keeps a seal that
  // never comes from hanging the run; the checks below then report it.
  const RecordFold after_the_seal = [&](host_chat_turn::turn_record::TurnState&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sealed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  const auto unsaved = persist_then_seal(app.handle(), *app.bus, state, "turn_g", "cancelled", std::nullopt,
                                         base_body("", "thread-g", false, std::nullopt, std::nullopt), std::nullopt,
                                         after_the_seal, SEAL_WAITS_UNDER_BYTES);
  // A returned text means the turn was not saved. It names the turn and then carries the
  // database's own message, and the second seal must repeat it word for word.
  ASSERT_TRUE(unsaved);
  EXPECT_NE(unsaved->find("Could not save turn turn_g: "), std::string::npos) << *unsaved;
  EXPECT_NE(unsaved->find("database or disk is full"), std::string::npos) << *unsaved;
  const auto notes = app.events_named("main", turn_bus::NOTIFY_EVENT);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["body"].value("status", ""), "cancelled");
  EXPECT_EQ(notes[1].value("action", ""), "seal_host_turn");
  EXPECT_EQ(notes[1]["body"].value("turnId", ""), "turn_g");
  EXPECT_EQ(notes[1]["body"].value("status", ""), "failed");
  EXPECT_EQ(notes[1]["body"].value("error", ""), *unsaved);
}

TEST(LoopEndings, ResultRecords) {
  const TurnResult failed = failed_turn("t", std::string("turn_1"), "boom");
  EXPECT_EQ(failed.status, TurnStatus::failed);
  EXPECT_EQ(failed.message, std::optional<std::string>("boom"));
  // A blank turn id becomes no id, a missing message falls back to the fixed text, and without a
  // deposit both current-versions fields stay unset.
  const TurnResult bare = cancelled_turn("t", std::string(" "), std::nullopt);
  EXPECT_EQ(bare.message, std::optional<std::string>("Stopped by you."));
  EXPECT_FALSE(bare.turn_id);
  EXPECT_FALSE(bare.current_versions_text);
  // An empty object is still a deposit: it is kept as given and its text is an empty string, which
  // differs from the unset value above.
  const TurnResult kept = cancelled_turn("t", std::string("turn_2"), Json::object());
  EXPECT_EQ(kept.current_versions_text, std::optional<std::string>(""));
  EXPECT_EQ(kept.current_versions_deposit, std::optional<Json>(Json::object()));
}

TEST(LoopCatalog, OverlayWinsFieldByField) {
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> endpoint;
    std::string wanted;
  };
  // A provider name is lowercased and its hyphen becomes an underscore; a name that is not known
  // falls back to openrouter. With no provider, an endpoint alone selects openai_compatible. A
  // blank provider counts as absent, so the context keeps "before".
  const std::vector<Case> cases = {{"OpenAI-Compatible", std::nullopt, "openai_compatible"},
                                   {"anything", std::nullopt, "openrouter"},
                                   {std::nullopt, "http://127.0.0.1:1/v1", "openai_compatible"},
                                   {"  ", std::nullopt, "before"}};
  for (const auto& c : cases) {
    host_chat_turn::turn_context::CodingTurnContext context;
    context.provider = "before";
    context.model = "kept";
    context.open_router_provider = Json{{"order", {"x"}}};
    HostTurnLlmOverlay overlay;
    overlay.provider = c.provider;
    overlay.endpoint = c.endpoint;
    // A blank model must not erase the one in the context, and the routing object is likewise left
    // alone when the overlay sets none.
    overlay.model = "  ";
    apply_llm_overlay(context, overlay);
    EXPECT_EQ(context.provider, c.wanted);
    EXPECT_EQ(context.model, "kept");
    EXPECT_EQ(context.open_router_provider, std::optional<Json>(Json{{"order", {"x"}}}));
  }
}

TEST(LoopCatalog, ToolHideFollowsTheStepBudget) {
  struct Case {
    bool tavrin;
    std::uint32_t wake;
    std::uint32_t calls;
    bool hidden;
  };
  // The rows sit on either side of two separate limits. A tavrin turn is limited by wakes: 30 is
  // allowed even with 500 calls, 31 is not even with none. Any other turn is limited by calls: 149
  // is allowed even at wake 99, 150 is not even at wake 1.
  for (const Case& c :
       {Case{true, 30, 500, false}, Case{true, 31, 0, true}, Case{false, 99, 149, false}, Case{false, 1, 150, true}}) {
    host_chat_turn::turn_context::CodingTurnContext context;
    context.tools = {Json::object()};
    context.tool_names = {"workspace_query"};
    apply_coding_tool_hide(context, c.tavrin, c.wake, c.calls, std::string("(now)"));
    // The repeated call checks that the step is idempotent: the note must appear once, not twice.
    // Only a tavrin turn gets the note; the other kind loses its tools without one.
    apply_coding_tool_hide(context, c.tavrin, c.wake, c.calls, std::string("(now)"));
    EXPECT_EQ(context.tools.empty(), c.hidden);
    const auto notes = std::count_if(context.messages.begin(), context.messages.end(), [](const auto& m) {
      return m.content.find("--- Step budget exhausted ---") != std::string::npos;
    });
    EXPECT_EQ(notes, c.hidden && c.tavrin ? 1 : 0);
  }
}

TEST(LoopCatalog, TheAnalysisServerLeavesTheMcpList) {
  // The first entry is recognised by its id despite the padding, the third by the host in its url
  // although its id says nothing. The result tells whether something was removed, so a second pass
  // over the cleaned list returns false.
  std::vector<Json> servers{Json{{"id", " Quorvex "}}, Json{{"id", "fs"}},
                            Json{{"id", "q2"}, {"url", std::string("https://") + std::string(QUORVEX_SERVICE_HOST)}}};
  EXPECT_TRUE(finalize_wake_catalog(servers));
  EXPECT_EQ(servers, (std::vector<Json>{Json{{"id", "fs"}}}));
  EXPECT_FALSE(finalize_wake_catalog(servers));
}

TEST(LoopEntry, RefusalsBindNothing) {
  turn_test::TurnApp app;
  LoopServices services;
  host_chat_turn::turn_request::HostChatTurnRequest request;
  request.thread_id = "thread-x";
  request.text = "hi";
  request.window_label = "main";
  // The request itself is valid here, so the refusal can only come from the lane host that has not
  // been registered yet.
  auto no_lanes = run_host_chat_turn(app.handle(), request, services);
  ASSERT_FALSE(no_lanes);
  EXPECT_EQ(no_lanes.error(), NO_LANE_HOST_TEXT);

  app.app.state->manage(chat_lanes::ChatLaneHost::create());
  // Thread and text are both blank, which pins the order of the checks: the thread is reported
  // first, and the text only once the thread is filled in.
  request.thread_id = "  ";
  request.text = " ";
  auto blank = run_host_chat_turn(app.handle(), request, services);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), THREAD_REQUIRED_TEXT);
  request.thread_id = "thread-x";
  auto no_text = run_host_chat_turn(app.handle(), request, services);
  ASSERT_FALSE(no_text);
  EXPECT_EQ(no_text.error(), TEXT_REQUIRED_TEXT);
  // The request named a window, so a binding made before the checks had passed would show up here.
  EXPECT_FALSE(app.bus->window_for_chat("thread-x"));
}

}  // namespace
