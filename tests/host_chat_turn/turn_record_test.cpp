/*
 * Pins the record a chat turn leaves behind, from the in-memory TurnState to what the brain's
 * SQLite file gives back. The fixture tests build a two-wake turn on a hand-set clock, finish it
 * with a status, and compare the JSON with one golden text that the failed and cancelled cases
 * patch in a few places. Wake traces and usage counters are checked without a store. The
 * persistence tests follow a live turn's order: create, checkpoint after new wakes, persist at the
 * end, with the stored thread read back in between. Finishing moves the call traces out of the
 * state, so a second record from the same state would lack them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/turn_record/turn_state.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/clock.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_upsert.hpp"
#include "support/parsed_json.hpp"

namespace {

using host_chat_turn::turn_record::build_failed_wake_trace;
using host_chat_turn::turn_record::build_wake_trace;
using host_chat_turn::turn_record::finish_turn_record;
using host_chat_turn::turn_record::traces_already_have_error;
using host_chat_turn::turn_record::TurnState;
using host_chat_turn::turn_record::WakeRecord;
using platform::Json;

constexpr std::int64_t START_MS = 1797501600000;  // 2026-12-17T10:00:00Z
// Both texts are in the form the record writes: offset spelled +00:00, and no fraction when the
// milliseconds are zero. END lies 5000 ms after START, which is the step the fixture's clock
// makes.
const std::string START = "2026-12-17T10:00:00+00:00";
const std::string END = "2026-12-17T10:00:05+00:00";

// Holds the manual clock that every time in the expected records comes from. A test that builds
// its state itself passes this clock too.
struct TurnRecordTest : ::testing::Test {
  platform::time::ManualClock clock{START_MS};

  // Sets the clock back to START_MS before it creates the state, so a test can call it once per
  // table row and still get the same start time. It leaves the clock at START_MS + 5000, so a
  // finish right after the call stamps END as the completion time.
  TurnState two_wake_turn() {
    clock.set_ms(START_MS);
    // The fourth argument equals the message text apart from its outer spaces. The golden record
    // therefore has null metadata on the user message, by the rule UserRowMetadataTable checks.
    TurnState state = TurnState::create(std::nullopt, "thread-1", "Fix the bug", std::string("  Fix the bug  "),
                                        std::nullopt, "m/coder", "turn_abc", clock);
    // One wake with text, reasoning and a finished tool call becomes three rows: the assistant
    // message, the tool_call row and the tool_result row. The second wake has text alone and
    // becomes one row without a reasoning key.
    state.wakes.push_back(WakeRecord{"Looking.", "think", {support::parsed_json(R"({"id":"c1","name":"read_file","args":{"path":"a"},"status":"done","result":"ok"})")}});
    state.wakes.push_back(WakeRecord{"Done.", "", {}});
    // The cached count is above the prompt count on purpose. Fresh prompt tokens are the prompt
    // minus the cached ones, which here would be 100 - 150 = -50, and the record has to show 0.
    state.usage.add({.prompt_tokens = 100, .completion_tokens = 20, .total_tokens = 120, .cached_tokens = 150, .cost = 0.25});
    state.tool_count = 1;
    state.model_call_traces.push_back(Json{{"actor", "coding"}, {"iteration", 1}});
    clock.set_ms(START_MS + 5000);
    return state;
  }
};

// Row ids follow fixed patterns: the first assistant row is assistant_ plus the turn id, the
// second wake's row is turn id, wake number and role, and a tool result adds :result to its call
// id. Only the last assistant row carries metadata with the model, the completion time and the
// usage, so anything that changes which row is last also moves that block. All rows carry the
// turn's start time, not the time of their wake.
const char* const FINISHED_GOLDEN = R"({
  "id": "turn_abc",
  "userMessage": {"id": "turn_abc:user", "content": "Fix the bug", "createdAt": "2026-12-17T10:00:00+00:00", "metadata": null},
  "startedAt": "2026-12-17T10:00:00+00:00",
  "completedAt": "2026-12-17T10:00:05+00:00",
  "model": "m/coder",
  "toolCount": 1,
  "tokenUsage": {"prompt": 100, "completion": 20, "total": 120, "cached": 150, "freshPrompt": 0, "cost": 0.25},
  "rawEvents": [
    {"id": "turn_abc:user", "type": "message", "role": "user", "content": "Fix the bug", "createdAt": "2026-12-17T10:00:00+00:00"},
    {"id": "assistant_turn_abc", "type": "message", "role": "assistant", "content": "Looking.", "createdAt": "2026-12-17T10:00:00+00:00", "reasoning": "think"},
    {"id": "c1", "type": "tool_call", "toolCallId": "c1", "name": "read_file", "args": {"path": "a"}, "status": "done", "createdAt": "2026-12-17T10:00:00+00:00"},
    {"id": "c1:result", "type": "tool_result", "toolCallId": "c1", "name": "read_file", "status": "done", "createdAt": "2026-12-17T10:00:00+00:00", "result": "ok"},
    {"id": "turn_abc:wake:2:assistant", "type": "message", "role": "assistant", "content": "Done.", "createdAt": "2026-12-17T10:00:00+00:00",
     "metadata": {"feedLane": "durable", "streaming": false, "pending": false, "model": "m/coder", "turnCompletedAt": "2026-12-17T10:00:05+00:00",
                  "usage": {"prompt_tokens": 100, "completion_tokens": 20, "total_tokens": 120, "cached_tokens": 150, "fresh_prompt_tokens": 0, "cost": 0.25}}}
  ],
  "modelCallTraces": [{"actor": "coding", "iteration": 1}],
  "metadata": {"status": "turn_complete"}
})";

// The record has to hold the trace while the state no longer does: finishing takes the traces out
// instead of copying them. Code that needs both the record and the traces has to copy the state
// first, as the last test of this suite does.
TEST_F(TurnRecordTest, FinishedTurnMatchesGoldenAndMovesTracesOut) {
  TurnState state = two_wake_turn();
  EXPECT_EQ(finish_turn_record(state, "turn_complete", std::nullopt), support::parsed_json(FINISHED_GOLDEN));
  EXPECT_TRUE(state.model_call_traces.empty());
}

// Only the record's own metadata differs from the golden text. The error keeps its outer spaces,
// and the last assistant row gets no error or stopped mark, unlike in a cancelled turn.
TEST_F(TurnRecordTest, FailedTurnKeepsErrorUntrimmedAndRowsUntouched) {
  TurnState state = two_wake_turn();
  Json expected = support::parsed_json(FINISHED_GOLDEN);
  expected["metadata"] = Json{{"status", "failed"}, {"error", " boom "}};
  EXPECT_EQ(finish_turn_record(state, "failed", std::string(" boom ")), expected);
}

// A stop writes the error in two places by two rules. The record's metadata keeps the text as
// given and has no error key when none was given; the row gets the trimmed text, or the default
// sentence when nothing is left. So " net down " stays as it is in the record and becomes "net
// down" in the row, while three spaces stay in the record and give "Stopped by you." in the row.
TEST_F(TurnRecordTest, CancelledTurnMarksLastAssistantRow) {
  struct Case {
    std::optional<std::string> error;
    Json record_metadata;
    std::string row_error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Json{{"status", "cancelled"}, {"stopped", true}}, "Stopped by you."},
      {std::string("   "), Json{{"status", "cancelled"}, {"stopped", true}, {"error", "   "}}, "Stopped by you."},
      {std::string(" net down "), Json{{"status", "cancelled"}, {"stopped", true}, {"error", " net down "}}, "net down"},
  };
  for (const Case& c : cases) {
    // Each case needs a new state, since finishing the previous one emptied its traces and the
    // golden record expects one.
    TurnState state = two_wake_turn();
    Json expected = support::parsed_json(FINISHED_GOLDEN);
    expected["metadata"] = c.record_metadata;
    // Index 4 is the "Done." message, after the user row, the first assistant row and the tool
    // call with its result. The reference points into expected, so the two assignments below
    // change the record that is compared.
    Json& row_metadata = expected["rawEvents"][4]["metadata"];
    row_metadata["stopped"] = true;
    row_metadata["error"] = c.row_error;
    EXPECT_EQ(finish_turn_record(state, "cancelled", c.error), expected) << c.row_error;
  }
}

// Covers a stop before the model said anything: there is no assistant row to mark, so none may be
// made up for the purpose and the user row must not get the mark instead.
TEST_F(TurnRecordTest, CancelledTurnWithoutAssistantRowOnlyChangesMetadata) {
  TurnState state = TurnState::create(std::nullopt, "t", "hi", std::nullopt, Json::array({"data:x"}), "m", "turn_x", clock);
  // A wake with neither text nor tool calls adds no row, even with reasoning. The record is left
  // with the user row alone.
  state.wakes.push_back(WakeRecord{"", "only thinking", {}});
  const Json record = finish_turn_record(state, "cancelled", std::nullopt);
  ASSERT_EQ(record["rawEvents"].size(), 1u);
  EXPECT_FALSE(record["rawEvents"][0].contains("metadata"));
  EXPECT_EQ(record["rawEvents"][0]["images"], Json::array({"data:x"}));
  EXPECT_EQ(record["metadata"], (Json{{"status", "cancelled"}, {"stopped", true}}));
  // Another case of the word is just another status.
  TurnState other = TurnState::create(std::nullopt, "t", "hi", std::nullopt, std::nullopt, "m", "turn_y", clock);
  other.wakes.push_back(WakeRecord{"text", "", {}});
  const Json upper = finish_turn_record(other, "Cancelled", std::nullopt);
  EXPECT_EQ(upper["metadata"], (Json{{"status", "Cancelled"}}));
  EXPECT_FALSE(upper["rawEvents"][1]["metadata"].contains("stopped"));
}

// The model content counts only when it says something the visible text does not. It is trimmed
// first, so " hi " equals "hi" and blanks count as absent, and both give no metadata at all rather
// than an empty object.
TEST_F(TurnRecordTest, UserRowMetadataTable) {
  using host_chat_turn::turn_record::user_row_metadata;
  EXPECT_EQ(user_row_metadata("hi", std::string(" hi "), false), std::nullopt);
  EXPECT_EQ(user_row_metadata("hi", std::string("   "), false), std::nullopt);
  EXPECT_EQ(user_row_metadata("hi", std::string(" expanded "), false), (Json{{"modelContent", "expanded"}}));
  // The flag alone is enough for metadata, and it always writes its three keys together.
  EXPECT_EQ(user_row_metadata("hi", std::nullopt, true),
            (Json{{"viaTavrin", true}, {"humanProxy", true}, {"actor", "tavrin"}}));
}

TEST_F(TurnRecordTest, WakeTraceOfACompletion) {
  llm::ToolsCompletion completion;
  completion.content = "héllo";
  completion.reasoning = "r";
  completion.finish_reason = "tool_calls";
  completion.raw_finish_reason = "TOOL_CALLS";
  completion.raw_request_body = Json{{"model", "m"}};
  completion.tool_calls.push_back(llm::ToolCall{.id = "c1", .function = {"read_file", "{}"}});
  // JSON has no number for infinity, so the trace has to turn this cost into null. Passing it on
  // as a number would leave a trace that cannot be written and read back faithfully.
  completion.usage = {.prompt_tokens = 5, .cost = std::numeric_limits<double>::infinity()};
  clock.set_ms(START_MS + 1500);
  // The duration is not handed in: it is the clock's present time minus the parsed start text,
  // here 1500 ms. The end time shows a fraction because its milliseconds are not zero.
  const Json trace = build_wake_trace(completion, 2, 7, {"read_file"}, "m", START, clock);
  EXPECT_EQ(trace["durationMs"], 1500);
  EXPECT_EQ(trace["endedAt"], "2026-12-17T10:00:01.500+00:00");
  // The length counts characters, not bytes: "héllo" is five characters but six bytes in UTF-8.
  EXPECT_EQ(trace["response"]["assistantChars"], 5);
  EXPECT_EQ(trace["response"]["hadToolCalls"], true);
  EXPECT_EQ(trace["response"]["usage"]["cost"], nullptr);
  EXPECT_EQ(trace["response"]["toolCalls"][0]["id"], "c1");
  EXPECT_EQ(trace["rawFinishReason"], "TOOL_CALLS");
  EXPECT_EQ(trace["rawRequestBody"], (Json{{"model", "m"}}));
  // A start time that cannot be parsed gives a duration of 0 and still a trace, so a bad time does
  // not lose the rest of the data.
  EXPECT_EQ(build_wake_trace(completion, 2, 7, {}, "m", "not a time", clock)["durationMs"], 0);
  // A start later than the clock is held at 0 as well: END is 3500 ms ahead of the clock here, and
  // the trace must not show -3500.
  EXPECT_EQ(build_wake_trace(completion, 2, 7, {}, "m", END, clock)["durationMs"], 0);
}

// The diagnostic is worked out from the error text alone, since all other arguments stay the same
// from row to row. The text is trimmed before it is matched, so " cancelled " is still a user
// stop. An unlisted text such as "HTTP 502" falls to the transport kind, which counts as having
// left the machine; a user stop and the missing provider do not.
TEST_F(TurnRecordTest, FailedWakeDiagnosticTable) {
  struct Case {
    std::string error, stop_kind, phase;
    bool left_machine;
  };
  for (const Case& c : std::vector<Case>{
           {" cancelled ", "user_stop", "failed", false},
           {"stopped", "user_stop", "failed", false},
           {"No runnable LLM provider for host chat turn.", "local_gate", "failed", false},
           {"reasoning_bailout", "reasoning_bailout", "reasoning_bailout", true},
           {"HTTP 502", "transport", "failed", true},
       }) {
    const Json trace = build_failed_wake_trace(3, 4, {"a"}, "m", START, c.error, Json{{"x", 1}}, clock);
    // The reason is the trimmed error, while the two error fields below keep the text as it came.
    // For " cancelled " the trace thus holds both forms.
    EXPECT_EQ(trace["wakeDiagnostic"], (Json{{"stopKind", c.stop_kind}, {"phase", c.phase},
                                             {"leftMachine", c.left_machine},
                                             {"reason", std::string(platform::text::trim(c.error))}}));
    EXPECT_EQ(trace["error"], c.error);
    EXPECT_EQ(trace["response"]["error"], c.error);
    EXPECT_EQ(trace["finishReason"], nullptr);
    EXPECT_EQ(trace["requestBody"], (Json{{"x", 1}}));
  }
}

// An error may sit at the top of a trace or inside its response, and blanks in either place do not
// count. The array in the last line stands for a trace that is no object: it has to be skipped
// without hiding the error in the trace after it.
TEST(TurnRecordTraces, AlreadyHaveErrorIgnoresBlankErrors) {
  EXPECT_FALSE(traces_already_have_error({Json{{"error", "  "}}, Json{{"response", {{"error", ""}}}}}));
  EXPECT_TRUE(traces_already_have_error({Json{{"response", {{"error", "x"}}}}}));
  EXPECT_TRUE(traces_already_have_error({Json::array(), Json{{"error", "y"}}}));
}

// The counters stop at the largest 32-bit value. Plain unsigned addition would wrap: 4294967294 +
// 5 gives 3, and a very long turn would look nearly free.
TEST(TurnRecordUsage, CountersSaturate) {
  host_chat_turn::turn_record::TurnUsage usage;
  usage.add({.prompt_tokens = std::numeric_limits<std::uint32_t>::max() - 1});
  usage.add({.prompt_tokens = 5});
  EXPECT_EQ(usage.prompt_tokens, std::numeric_limits<std::uint32_t>::max());
  // The other counters add up on their own, the costs as floats.
  usage.cost = 0.25;
  // This add names no cost, so it must leave the 0.25 alone. The next one brings 0.5, which makes
  // the 0.75 checked below.
  usage.add({.completion_tokens = 1});
  usage.add({.completion_tokens = 2, .cached_tokens = 3, .cost = 0.5});
  EXPECT_EQ(usage.completion_tokens, 3u);
  EXPECT_EQ(usage.cached_tokens, 3u);
  EXPECT_DOUBLE_EQ(usage.cost, 0.75);
}

// The turn is on disk from its start, after every wake and at its end, so a
// crash mid-turn keeps what the turn did.
TEST(TurnRecordPersistenceIntegration, CheckpointsThenFinalRecordInTheBrain) {
  support::TempHome home("turn-record");
  TurnState state = TurnState::create(std::nullopt, "thread-p", "Say hi", std::nullopt, std::nullopt, "m", "turn_p");
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_unbound();
  ASSERT_TRUE(database);
  // Reads the thread anew on each call, so the checks see what was stored and not what the state
  // holds. It uses EXPECT because ASSERT returns without a value and cannot stand in a function
  // that returns Json. A failed read gives a null value back.
  auto turn_on_disk = [&]() -> Json {
    auto thread = workspace_brain::load_thread(*database, "thread-p");
    EXPECT_TRUE(thread && *thread);
    // Two layers have to be checked before the thread is used: the load can fail, and a load that
    // worked can find no such thread.
    if (!thread || !*thread) return Json();
    const Json& turns = (**thread)["turns"];
    EXPECT_EQ(turns.size(), 1u);
    return turns.empty() ? Json() : turns[0];
  };

  // The first checkpoint comes before any wake, so the stored turn has the user's row and no
  // completion time.
  ASSERT_TRUE(state.checkpoint());
  EXPECT_EQ(turn_on_disk().value("rawEvents", Json::array()).size(), 1u);
  EXPECT_FALSE(turn_on_disk().value("completedAt", Json()).is_string());

  state.wakes.push_back(WakeRecord{"Hi there", "", {}});
  state.model_call_traces.push_back(Json{{"actor", "coding"}, {"iteration", 1}});
  ASSERT_TRUE(state.checkpoint());
  EXPECT_EQ(turn_on_disk().value("rawEvents", Json::array()).size(), 2u);
  // Unlike a finish, a checkpoint leaves the traces in the state. Later checkpoints and the final
  // record are built from the same list and would lack them otherwise.
  EXPECT_EQ(state.model_call_traces.size(), 1u);

  // A blank first argument adds nothing to the turn: there are still two rows after it, and the
  // last one has the wake's own text.
  ASSERT_TRUE(state.persist("  ", "turn_complete", std::nullopt));
  const Json final_turn = turn_on_disk();
  EXPECT_TRUE(final_turn.value("completedAt", Json()).is_string());
  ASSERT_EQ(final_turn.value("rawEvents", Json::array()).size(), 2u);
  EXPECT_EQ(final_turn["rawEvents"][1].value("content", ""), "Hi there");
}

// Two ways of storing nothing that the caller must be able to tell apart: a turn without an id
// counts as success and is skipped, a store that fails gives an error and one notice.
TEST(TurnRecordPersistenceIntegration, BlankTurnIdWritesNothingAndStoreFailureIsReported) {
  support::TempHome home("turn-record");
  TurnState blank = TurnState::create(std::nullopt, "thread-q", "x", std::nullopt, std::nullopt, "m", "  ");
  EXPECT_TRUE(blank.persist("", "turn_complete", std::nullopt));
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_unbound();
  ASSERT_TRUE(database);
  auto thread = workspace_brain::load_thread(*database, "thread-q");
  EXPECT_TRUE(!thread || !*thread);

  // A brain that cannot be created: the refusal reaches the sink.
  const std::string blocker = (home.root() / "not-a-folder").string();
  { std::ofstream(blocker) << "x"; }
  support::ScopedEnv env;
  // Both variables point below a regular file, where no folder can be created, so opening the
  // store fails whatever the user's rights are. The blocker had to be written and closed first,
  // which the braces around its stream see to.
  env.set("XDG_DATA_HOME", blocker + "/data");
  env.set("XDG_CACHE_HOME", blocker + "/cache");
  // The thread id is blank here, but the turn id is not, and it is the turn id that decides
  // whether a store is tried.
  TurnState orphan = TurnState::create(std::nullopt, " ", "x", std::nullopt, std::nullopt, "m", "turn_q");
  std::vector<std::string> notices;
  orphan.on_persist_failure = [&](const std::string& message) { notices.push_back(message); };
  auto stored = orphan.persist("", "turn_complete", std::nullopt);
  EXPECT_FALSE(stored);
  ASSERT_EQ(notices.size(), 1u);
  // Only the start of the message is fixed; what follows the colon is the reason the store gave.
  EXPECT_TRUE(notices[0].starts_with("Could not save turn turn_q: ")) << notices[0];
}

}  // namespace

namespace {

// The sink is made with a chat id, not a window, so the chat has to be bound to a window before
// the notice can arrive. The notice carries the save-failed action and the message unchanged.
TEST(TurnRecordNotice, SaveFailureReachesTheChatsWindow) {
  turn_test::TurnApp app;
  app.open_window("w1");
  app.bus->bind_chat_window("chat-1", "w1");
  auto sink = host_chat_turn::turn_record::window_notice_sink(app.handle(), "chat-1");
  sink("Could not save turn turn_1: disk full");
  const auto notices = app.events_named("w1", turn_bus::NOTIFY_EVENT);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["action"], host_chat_turn::turn_record::SAVE_FAILED_ACTION);
  EXPECT_EQ(notices[0]["body"]["message"], "Could not save turn turn_1: disk full");
}

}  // namespace

namespace host_store {

// A live turn is stored after every wake with only its new rows compared;
// whatever happened to the turn in between (wakes with and without text, the
// last wake refolded or emptied, traces appended, a stop), each store must
// leave what a whole write of the same record into a fresh file leaves.
TEST(TurnRecordPersistenceIntegration, EveryStoreReadsBackAsAWholeWriteOfItsRecord) {
  support::TempHome home("turn-record");
  // The state and the whole writes in compare share this clock, and it is not moved during the
  // test. With different clocks the two stores could differ in times alone.
  platform::time::ManualClock clock{START_MS};
  TurnState state = TurnState::create(std::nullopt, "thread-s", "Fix it", std::nullopt, std::nullopt, "m", "turn_s",
                                      clock);
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_unbound();
  ASSERT_TRUE(database);
  // Makes a finished call whose path and result come from its id, so a row stored under the wrong
  // call shows up in the comparison.
  auto tool = [](const std::string& id) {
    return Json{{"id", id}, {"name", "read_file"}, {"args", {{"path", id + ".cpp"}}}, {"status", "done"},
                {"result", "text of " + id}};
  };
  using Step = std::function<void(TurnState&)>;
  // The steps build on one another in one state and one database file, so their order matters:
  // each store starts from the rows the step before it left.
  const std::vector<std::pair<const char*, Step>> steps = {
      {"start", [](TurnState&) {}},
      {"wake with text and tools",
       [&](TurnState& s) {
         s.wakes.push_back(WakeRecord{"Looking.", "", {tool("c1"), tool("c2")}});
         s.model_call_traces.push_back(Json{{"iteration", 1}});
         s.usage.add({.prompt_tokens = 10, .total_tokens = 10});
       }},
      {"wake of tools alone",
       [&](TurnState& s) {
         // Without text this wake adds tool rows but no assistant row. The usage has to stay on
         // the "Looking." row, although newer rows now follow it.
         s.wakes.push_back(WakeRecord{"", "", {tool("c3")}});
         s.model_call_traces.push_back(Json{{"iteration", 2}});
       }},
      {"last wake refolded with text", [](TurnState& s) { s.wakes.back().text = "Found it."; }},
      {"wake with text takes the usage",
       [&](TurnState& s) {
         // This text makes the wake's row the last assistant row, so the usage block leaves the
         // "Found it." row, which is already on disk. The next step empties the text again: that
         // row has to vanish and the older one has to get the block back. A store that only
         // appended rows would fail both.
         s.wakes.push_back(WakeRecord{"Editing.", "", {tool("c4")}});
         s.model_call_traces.push_back(Json{{"iteration", 3}});
         s.usage.add({.prompt_tokens = 5, .total_tokens = 5});
       }},
      {"last wake emptied, the usage moves back", [](TurnState& s) { s.wakes.back().text.clear(); }},
      {"nothing new", [](TurnState&) {}},
      {"two wakes at once",
       [&](TurnState& s) {
         // One store has to take in two wakes: the first has a tool call and no text, the second
         // has text and reasoning and becomes the new last assistant row.
         s.wakes.push_back(WakeRecord{"", "", {tool("c5")}});
         s.wakes.push_back(WakeRecord{"Nearly.", "r", {}});
         s.model_call_traces.push_back(Json{{"iteration", 4}});
       }},
  };
  // Writes the record into a file that did not exist before, so nothing older can be mixed in,
  // then reads both files with the same loader and compares their turns. The ASSERT lines leave
  // only this lambda, not the test.
  auto compare = [&](const Json& record, const std::string& label, int n) {
    const auto fresh = home.root() / ("fresh-" + std::to_string(n) + ".sqlite");
    ASSERT_TRUE(workspace_brain::upsert_turn(fresh, "thread-s", record, clock));
    auto stored = workspace_brain::load_thread(*database, "thread-s");
    auto whole = workspace_brain::load_thread(fresh, "thread-s");
    ASSERT_TRUE(stored && *stored && whole && *whole) << label;
    EXPECT_EQ((**stored)["turns"], (**whole)["turns"]) << label;
  };
  int n = 0;
  for (const auto& [label, step] : steps) {
    step(state);
    // The expected record is built from the same state just before the checkpoint stores it. The
    // running status is put in by hand, as this builder is not told a status.
    Json expected = host_chat_turn::turn_record::build_turn_record(state, false);
    expected["metadata"] = Json{{"status", "running"}};
    ASSERT_TRUE(state.checkpoint()) << label;
    compare(expected, label, n++);
  }
  // Finishing takes the traces out of the state it is given. It works on a copy here, so that
  // persist below still has them and must arrive at the same record.
  TurnState copy = state;
  const Json expected = finish_turn_record(copy, "cancelled", std::nullopt);
  ASSERT_TRUE(state.persist("", "cancelled", std::nullopt));
  // After the loop n equals the number of steps, 8, so this last whole write goes to fresh-8 and
  // not to a file used before.
  compare(expected, "stopped", n);
}

}  // namespace host_store
