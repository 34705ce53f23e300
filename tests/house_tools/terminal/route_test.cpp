// The agent terminal bound into the dispatcher as the program binds it: a
// wake's terminal calls go through execute_house_tools onto the chat
// window's real terminal core and real bash, and the terminal tool's side
// calls reach the fake model server, the round's ledger and the chat's feed.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/dispatch/execute_house_tools.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "house_tools/terminal/courier.hpp"
#include "house_tools/terminal/runner.hpp"
#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "support/test_endpoints.hpp"
#include "terminal/core/core.hpp"
#include "turn_bus/bus_texts.hpp"

namespace house_tools::terminal {
namespace {

using namespace std::chrono_literals;
using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using dispatch::fixture::call;
using platform::Json;
using support::FakeModelServer;

// The chat's id serves as the bind key in the host, as the lane of sessions started straight on
// the core, and as the `threadId` and `chatId` the feed event must carry.
constexpr std::string_view THREAD = "thread-x";

// Records what it was given, so a test sees which side calls were traced.
Json test_trace(std::string_view title, std::string_view schema_name, std::string_view model,
                const std::vector<llm::ChatMessage>& messages, std::string_view, const llm::LlmUsage& usage,
                std::string_view content, const std::optional<std::string>& error) {
  // Only the number of messages is kept, so a test compares a count. A call without an error gives
  // a JSON null rather than a missing key.
  return Json{{"title", std::string(title)},           {"schema", std::string(schema_name)},
              {"model", std::string(model)},           {"messages", messages.size()},
              {"tokens", usage.total_tokens},          {"content", std::string(content)},
              {"error", error ? Json(*error) : Json()}};
}

// The first event of that name the window received, waiting a little for
// events still on their way from the watcher threads and the main loop.
std::optional<Json> event_named(support::RecordingWindowShell& shell, std::string_view name) {
  // The loop tests its deadline after the body, so the events are looked at once at least. A name
  // that does not turn up costs the full five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    // The shell is settled again on each pass, before the events are read, so that what arrived
    // since the last pass is counted.
    shell.settle();
    for (const auto& event : shell.events("main")) {
      if (event.name == name) return event.payload;
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // Running out of time is reported as an empty optional and not as a failure here, so the caller
  // has to assert on the result.
  return std::nullopt;
}

// Builds an app with one window, "main", whose terminal core the fixture also holds. A test can
// therefore act through the routes with `run` and look at, or prepare, the same sessions directly
// on `core`.
class TerminalRouteIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests' commands use bash syntax, such as `read -n 1 -p`, so the shell is pinned instead
    // of taken from the machine.
    home.env().set("SHELL", "/bin/bash");
    host = chat_lanes::ChatLaneHost::create();
    // The app gets the same host object the fixture keeps. That is how a test can read back the
    // working directory a routed `cd` has moved.
    app.state->manage(host);
    project = home.root() / "project";
    std::filesystem::create_directories(project / "sub");
    ASSERT_TRUE(host->bind_chat(THREAD, project.string()));
    bus->bind_chat_window(THREAD, "main");

    // The window's core, with short waits and the test's PATH.
    ::terminal::config::TerminalConfig config;
    config.timings.quiet_for_input = 250ms;
    config.timings.stop_grace = 300ms;
    // The readers end at once when the shell exits; the long limit only
    // matters on a loaded machine, where the last output may come late.
    config.timings.reader_drain_limit = 3000ms;
    // `getenv` may return null, and building a string from null is undefined, hence the fallback
    // two lines below. The lambda holds its own copy of the text because it is called after SetUp
    // has returned.
    const char* path = std::getenv("PATH");
    config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
    core = ::terminal::core::make_shared_core(std::move(config));
    auto registry = app.state->get<app_shell::AppRegistry>();
    // A fatal assertion here leaves SetUp at once, and GoogleTest then skips the test body, so no
    // test runs against a window without its core.
    ASSERT_TRUE(registry);
    auto windows = registry->windows.lock();
    ASSERT_TRUE(windows);
    (**windows)["main"].terminal_core = core;
  }

  // Sends the calls as one round of the turn "turn-1". Passing `std::nullopt` as the label plays a
  // turn that has no window.
  HouseExecuteOut run(std::vector<ExpandedToolCall> calls, std::optional<std::string> label = "main") {
    // `model` is read afresh for each round, so a test that fills it in between two runs gets
    // first a turn without a model and then one with it.
    dispatch::HouseToolRound round{
        .app = app.handle(),
        .turn = {.thread_id = std::string(THREAD), .turn_id = "turn-1", .attached_paths = {}, .model = model},
        .turn_context = Json::object(),
        .cancel = {},
        .calls = std::move(calls),
        .bus = bus,
        .window_label = std::move(label),
        .hand_off = false,
        .orchestrated = false};
    // The streak is new for each run. The same command sent in two runs, as `seq 1 9000` is below,
    // therefore does not count as a repeat.
    wire::SameRequestStreak streak;
    return dispatch::execute_house_tools(round, routes, streak);
  }

  // A session of the chat's lane started straight on the core.
  std::string start_in_lane(const std::string& command, bool takes_input) {
    ::terminal::session::StartOptions options;
    options.lane = std::string(THREAD);
    // One flag drives both input settings: a prompting command gets them both, a plain one such as
    // `sleep 30` gets neither.
    options.stdin_policy = takes_input;
    options.spawn_modality = takes_input;
    options.long_running = false;
    // The prompt has to be still unanswered when the test's own `terminal_send` arrives.
    options.auto_confirm_on_block = false;
    auto locked = core->lock();
    auto started = (*locked)->start_and_watch(command, project.string(), options, {});
    EXPECT_TRUE(started) << started.error();
    // The check above does not end the function, since a fatal assertion cannot be used where a
    // value is returned. A failed start yields an empty id and a recorded failure.
    return started ? started->session_id : "";
  }

  // Members are destroyed in reverse order, so the home declared first outlives the app, the core
  // and the routes.
  support::TempHome home{"vv-term-route"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  ::terminal::core::SharedTerminalCore core;
  std::filesystem::path project;
  turn_bus::provider_seat::BackendModelConfig model;
  // `test_trace` is handed in as the maker of side-call traces, which is why the traces in the
  // results have exactly its keys.
  dispatch::DispatchRoutes routes = routes::live_dispatch_routes({.mint_side_call_trace = &test_trace});
};

// The three calls of one round share the chat's folder: the first runs in `project`, the second
// moves to `project/sub`, and the third prints that path. The dotted and the underscored tool name
// reach the same tool.
TEST_F(TerminalRouteIntegration, ACommandRunsInTheChatsFolderAndACdMovesIt) {
  const HouseExecuteOut out =
      run({call("terminal_run", R"({"command":"echo route-says-hi"})", "1"),
           call("terminal_run", R"({"command":"cd sub"})", "2"), call("terminal.run", R"({"command":"pwd"})", "3")});
  ASSERT_EQ(out.results.size(), 3u);
  const Json& echoed = out.results[0];
  EXPECT_EQ(echoed["terminalStatus"], "completed") << echoed.dump(2);
  EXPECT_EQ(echoed["id"], "1");
  EXPECT_EQ(echoed["transportToolCallId"], "t-1");
  EXPECT_EQ(echoed["wireKind"], "terminal");
  EXPECT_NE(echoed["stdout"].get<std::string>().find("route-says-hi"), std::string::npos);
  const Json& event = out.tool_events[0];
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["wireKind"], "terminal");
  EXPECT_EQ(event["observation"]["command"], "echo route-says-hi");
  EXPECT_EQ(event["observation"]["terminalStatus"], "completed");
  // The feed's event and the model's result must tell the same story, so the event's `result` is
  // compared with the receipt text itself.
  EXPECT_EQ(event["result"], echoed["receiptText"]);

  // The `cd` has to outlive the round, so it is read from the host and not from the results.
  EXPECT_EQ(host->terminal_cwd(THREAD), project / "sub");
  EXPECT_FALSE(out.results[1].contains("error")) << out.results[1].dump(2);
  // Position 0 means the output starts with the path. A plain equality would trip over the line
  // end that `pwd` prints.
  EXPECT_EQ(out.results[2]["stdout"].get<std::string>().find((project / "sub").string()), 0u) << out.results[2].dump(2);
  EXPECT_TRUE(event_named(*app.shell, TERMINAL_BOUNDARY_EVENT));
}

TEST_F(TerminalRouteIntegration, SendAndStopReachTheChatsLiveSessions) {
  // `read -n 1` returns after one character, so the bare "y" sent below is enough and no line end
  // is needed.
  const std::string prompt = start_in_lane("read -n 1 -p 'go? ' key; echo \" got $key\"", true);
  const std::string server = start_in_lane("sleep 30", false);
  std::shared_ptr<::terminal::session::SessionCells> cells;
  {
    // The shared cells are fetched under the core's lock but waited on after it is released.
    // Waiting with the lock held would keep other users of the core out.
    auto locked = core->lock();
    cells = (*locked)->session(prompt)->cells;
  }
  // Without this wait the input could be sent before the command has reached its question.
  ASSERT_TRUE(cells->boundary_signal.wait_for(5000ms));

  // The order of the calls matters: the send lets the first session finish, the stop ends the
  // second, and so the last stop, which names no session, finds none left.
  const HouseExecuteOut out =
      run({call("terminal_send", Json{{"session_id", prompt}, {"input", "y"}}.dump(), "1"),
           call("terminal_stop", Json{{"session_id", server}}.dump(), "2"), call("terminal_stop", "{}", "3")});
  ASSERT_EQ(out.results.size(), 3u);
  const Json& sent = out.results[0];
  EXPECT_EQ(sent["terminalVerb"], "send") << sent.dump(2);
  EXPECT_EQ(sent["sessionId"], prompt);
  EXPECT_EQ(sent["terminalStatus"], "completed");
  EXPECT_NE(sent["receiptText"].get<std::string>().find("got y"), std::string::npos) << sent.dump(2);
  EXPECT_EQ(out.tool_events[0]["result"], "sent");
  EXPECT_EQ(out.tool_events[0]["wireKind"], "terminal_control");

  EXPECT_EQ(out.results[1]["terminalStatus"], "stopped") << out.results[1].dump(2);
  EXPECT_EQ(out.tool_events[1]["result"], "stopped");
  // The stop call carried nothing but an id; the command in the observation was looked up from the
  // session.
  EXPECT_EQ(out.tool_events[1]["observation"]["command"], "sleep 30");
  // Nothing of the chat is live any more.
  EXPECT_EQ(out.results[2]["error"], "No live terminal session.");
  EXPECT_EQ(out.tool_events[2]["status"], "error");
}

TEST_F(TerminalRouteIntegration, AWindowWithoutATerminalCoreRefusesBothFamilies) {
  const HouseExecuteOut out =
      run({call("terminal_run", R"({"command":"echo never"})", "1"), call("terminal_send", R"({"input":"y"})", "2")},
          std::nullopt);
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0]["error"], "No native terminal core for this window.");
  EXPECT_EQ(out.results[0]["wireKind"], "terminal");
  EXPECT_EQ(out.results[0]["terminalStatus"], "failed");
  EXPECT_EQ(out.results[1]["error"], "No native terminal core for this window.");
  EXPECT_EQ(out.results[1]["wireKind"], "terminal_control");
  EXPECT_EQ(out.results[1]["terminalVerb"], "send");
  for (const Json& event : out.tool_events) EXPECT_EQ(event["status"], "error");
  // The core still exists, it is just not reachable without a label. An empty board shows that
  // `echo never` was refused before a session was started.
  auto locked = core->lock();
  EXPECT_TRUE((*locked)->list_live_board_sessions_for_thread(std::string(THREAD)).empty());
}

Json condense_reply(const std::string& answer) {
  // `arguments` is JSON dumped to a string inside the JSON reply, the form in which the chat
  // completions format carries a tool call's arguments.
  Json call{{"id", "c1"},
            {"type", "function"},
            {"function", {{"name", "terminal_output_condense"}, {"arguments", Json{{"answer", answer}}.dump()}}}};
  return Json{{"model", "m"},
              {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                        {"finish_reason", "tool_calls"}}})},
              {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}, {"cost", 0.01}}}};
}

// The same command runs twice, first without and then with a model. `seq 1 9000` prints 18 + 270 +
// 3600 + 40005 = 43893 characters with one line end per number, well beyond the 33000 at which
// output is condensed.
TEST_F(TerminalRouteIntegration, SideCallsAskTheTurnsModelAndLandInTheLedgerAndTheFeed) {
  FakeModelServer server;
  llm::set_endpoints(support::model_server_endpoints(server));
  // A single reply is queued. The first run must leave it untouched, or the second would have
  // nothing to receive.
  server.push(FakeModelServer::Reply::whole(200, condense_reply("nine thousand numbers").dump()));
  // A turn without a model asks nothing: the output is withheld unsummarised.
  const HouseExecuteOut unasked = run({call("terminal_run", R"({"command":"seq 1 9000"})", "0")});
  EXPECT_NE(unasked.results.at(0).dump().find(CONDENSE_WITHHELD_ANSWER), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(unasked.side_traces.empty());

  model.model = "test/model";
  model.api_key = "sk-test";
  model.endpoint = server.endpoint();

  // More output than the model is shown: the tool asks for a summary.
  HouseExecuteOut out = run({call("terminal_run", R"({"command":"seq 1 9000"})", "1")});
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_NE(out.results[0].dump().find("nine thousand numbers"), std::string::npos) << out.results[0].dump(2);
  // One request in total, over both runs.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body["model"], "test/model");
  ASSERT_EQ(out.side_traces.size(), 1u);
  const Json& trace = out.side_traces[0];
  EXPECT_EQ(trace["title"], "TERMINAL OUTPUT CONDENSE") << trace.dump(2);
  EXPECT_EQ(trace["model"], "test/model");
  EXPECT_EQ(trace["messages"], 2);
  EXPECT_EQ(trace["tokens"], 120);
  EXPECT_TRUE(trace["error"].is_null());
  // The 120 tokens of the fake reply are also added to the round's side usage, apart from the
  // trace that reports them.
  EXPECT_EQ(out.side_usage.total_tokens, 120u);

  const std::optional<Json> feed = event_named(*app.shell, turn_bus::FEED_EVENT);
  ASSERT_TRUE(feed);
  EXPECT_EQ((*feed)["threadId"], THREAD);
  EXPECT_EQ((*feed)["chatId"], THREAD);
  EXPECT_EQ((*feed)["turnId"], "turn-1");
  // The whole object is compared, so a further key in the delta would fail the test.
  EXPECT_EQ((*feed)["delta"], (Json{{"kind", "side_call"}}));
  EXPECT_EQ((*feed)["modelCallTraces"], Json::array({out.side_traces[0]}));
}

TEST_F(TerminalRouteIntegration, RunnersNeedALabelAndAThreadAndEmitOnlyToOpenWindows) {
  // A missing label, a blank label and a blank thread each give no runner at all. Blank means
  // empty after trimming, as the next two lines show.
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), std::nullopt, THREAD));
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), " ", THREAD));
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), "main", "  "));
  // The padding is trimmed before the lookup: " main " finds the open window and " thread-x "
  // becomes the plain thread id.
  auto open = NativeTerminalCoreRunner::from_app(app.handle(), " main ", " thread-x ");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->has_window());
  EXPECT_EQ(open->thread_id(), THREAD);
  // A label without an open window is not refused. The runner it gives can still run a command to
  // its end, and `has_window` tells the two cases apart.
  auto closed = NativeTerminalCoreRunner::from_app(app.handle(), "workspace-0123", THREAD);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->has_window());
  auto outcome = closed->run_watched("echo quiet", project.string());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->boundary.status, "completed");
}

}  // namespace
}  // namespace house_tools::terminal
