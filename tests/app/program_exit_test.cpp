// Quitting while the program works. The program's way out stops a running
// chat turn as the person's Stop would and waits for its seal and its store,
// ends a Lite takeover, removes the peer session file, and returns within its
// deadline with no task of the program left running.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "fake_model_replies.hpp"
#include "host_chat_turn/loop_harness.hpp"
#include "peer/server/peer_server.hpp"
#include "platform/runtime/spawn.hpp"
#include "program_exit.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "app_shell/window_registry.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "platform/sqlite/connection.hpp"
#include "terminal/core/core.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loop_test::LoopHarness;
using loop_test::text_chunk;
using platform::Json;
using app_tests::NoFolderChooser;
using support::FakeModelServer;

const app::ExitOptions FOR_THE_NEXT_TEST{.refuse_later_tasks = false};

// How long the way out may take here, with the machine under load: well
// under the production deadline the person waits for.
constexpr auto QUIT_WITHIN = app::EXIT_DEADLINE;

TEST(ProgramExitIntegration, QuitDuringATurnSealsAndStoresItWithinTheDeadline) {
  struct Case {
    const char* moment;
    bool wait_for_the_request;
    std::chrono::milliseconds after;
  };
  const Case cases[] = {
      {"as the start replies", false, 0ms},
      {"while the model is asked", true, 0ms},
      {"during the stream", true, 50ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    LoopHarness h;
    h.server.push(FakeModelServer::Reply::sse({text_chunk("Thinking about")}, false).then_hang());
    ASSERT_TRUE(h.start("Tidy the readme"));
    if (c.wait_for_the_request) {
      EXPECT_TRUE(h.wait_requests(1));
    }
    std::this_thread::sleep_for(c.after);

    const auto started = std::chrono::steady_clock::now();
    const auto unfinished = app::shut_down_program(h.turn.handle(), FOR_THE_NEXT_TEST);
    EXPECT_LT(std::chrono::steady_clock::now() - started, QUIT_WITHIN);
    EXPECT_TRUE(unfinished.empty()) << unfinished.front();

    // Sealed and stored before the way out returned; the look only lets the
    // recording window take in what was sent.
    auto seal = h.seal(200ms);
    EXPECT_TRUE(seal) << "no seal reached the window";
    if (seal) {
      EXPECT_EQ(seal->value("status", ""), "cancelled");
    }
    auto stored = h.stored_turn();
    EXPECT_TRUE(stored) << "the turn was not stored";
    if (!stored) continue;
    EXPECT_NE(stored->dump().find("Tidy the readme"), std::string::npos) << stored->dump();
    EXPECT_NE(stored->dump().find("cancelled"), std::string::npos) << stored->dump();
  }
}

// Quit while a tool of the turn runs: the turn keeps its round, what the
// command printed included, and says the program was closed (it said
// "Stopped by you." and dropped the round); the command reads as stopped (it
// read "failed" with exit code 143).
TEST(ProgramExitIntegration, QuitDuringACommandKeepsTheRoundAndSaysTheProgramClosed) {
  LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
  h.turn.app.state->manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace})));
  h.turn.app.state->manage<house_tools::receipts::ReceiptFamilies>(
      std::make_shared<house_tools::routes::LiveReceiptFamilies>());
  terminal::config::TerminalConfig config;
  config.timings.stop_grace = 300ms;
  auto core = terminal::core::make_shared_core(std::move(config));
  {
    auto windows = h.turn.app.state->get<app_shell::AppRegistry>()->windows.lock();
    (**windows)["main"].terminal_core = core;
  }
  ASSERT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));
  h.server.push(FakeModelServer::Reply::sse({text_chunk("Running the tests."),
                                             loop_test::call_chunk(0, "call_t", "terminal_run",
                                                                   Json{{"command", "echo halfway-$((40 + 2)); touch begun; sleep 30"}}.dump()),
                                             loop_test::finish_chunk("tool_calls")}));
  ASSERT_TRUE(h.start("Run the tests"));
  bool running = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!running && std::chrono::steady_clock::now() < deadline) {
    {
      // Let go of the core before the pause: the turn's command needs it to
      // start, and a look that held it through its sleeps starved the turn
      // under load.
      auto locked = core->lock();
      running = locked && !(*locked)->list_live_board_sessions_for_thread(loop_test::THREAD).empty();
    }
    if (!running) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(running) << "the command never started";
  while (!fs::exists(h.root / "begun") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(h.root / "begun")) << "the command never printed";
  std::this_thread::sleep_for(200ms);  // its line reaches the reader

  EXPECT_TRUE(app::shut_down_program(h.turn.handle(), FOR_THE_NEXT_TEST).empty());
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value("status", ""), "cancelled");
  EXPECT_EQ(stored->value("error", ""), "Stopped because the program was closed.");
  bool words = false;
  Json result = Json::object();
  for (const Json& row : stored->value("rawEvents", Json::array())) {
    words |= row.value("role", "") == "assistant" && row.value("content", "") == "Running the tests.";
    if (row.value("type", "") == "tool_result" && row.value("toolCallId", "") == "call_t") result = row;
  }
  EXPECT_TRUE(words) << stored->dump();
  EXPECT_EQ(result.value("status", ""), "stopped") << stored->dump();
  EXPECT_EQ(result.value("error", ""), "Stopped because the program was closed.") << stored->dump();
  EXPECT_NE(result.value("result", "").find("halfway-42"), std::string::npos) << stored->dump();
  // The way out ended the command: its receipt says it was stopped, not that
  // it failed with the code of our own SIGTERM.
  EXPECT_NE(result.value("result", "").find("status: stopped"), std::string::npos) << result.dump();
  EXPECT_EQ(result.value("result", "").find("exit_code: 143"), std::string::npos) << result.dump();
}

// The whole program's state, as the window tests' program builds it, with a
// model that takes the takeover's first call and never answers.
struct QuittingProgram {
  support::TempHome home{"program-exit"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  FakeModelServer server;
  fs::path project = home.root() / "project";

  QuittingProgram() : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "calc.txt") << "const b = 2;\n";
    EXPECT_TRUE(lanes->bind_chat("chat-1", project.string()));
    EXPECT_TRUE(call("virelo_tavrin_coding_ready",
                     Json{{"request", {{"ready", true}, {"workspaceRoot", project.string()}}}}));
    server.on(FakeModelServer::any(), FakeModelServer::Reply::chunks({}).then_hang());
  }
  ~QuittingProgram() { (void)app::shut_down_program(app.handle(), FOR_THE_NEXT_TEST); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }

  bool wait_requests(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return server.requests().size() >= count;
  }
};

TEST(ProgramExitIntegration, QuitDuringALiteTakeoverEndsItWithinTheDeadline) {
  QuittingProgram p;
  Json request{{"provider", "openai_compatible"}, {"apiKey", "sk-test"}, {"model", "test/proxy"},
               {"endpoint", p.server.endpoint()}, {"threadId", "chat-1"}, {"triggerQuery", "Make b twenty"}};
  auto started = p.call("virelo_tavrin_lite_start", Json{{"request", request}});
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(p.wait_requests(1)) << "the takeover never asked its model";

  const auto began = std::chrono::steady_clock::now();
  const auto unfinished = app::shut_down_program(p.app.handle(), FOR_THE_NEXT_TEST);
  EXPECT_LT(std::chrono::steady_clock::now() - began, QUIT_WITHIN);
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->live_job_ids().empty());
  EXPECT_EQ(platform::runtime::process_tasks().running(), 0u);
  // The window hears how the takeover ended rather than seeing it run on:
  // a takeover has no seal to come back to, so it ends saying the program
  // closed, not as if the person had cancelled it.
  Json finished;
  for (const auto& e : p.app.shell->events("main")) {
    if (e.name == "virelo://tavrin-lite-finished" && e.payload.value("jobId", "") == job_id) finished = e.payload;
  }
  ASSERT_TRUE(finished.is_object()) << "the window never heard the takeover end";
  EXPECT_EQ(finished.value("status", ""), "cancelled") << finished.dump();
  EXPECT_EQ(finished.value("summary", ""),
            "Ended because the program was closed. A takeover does not carry over to the next start.")
      << finished.dump();
}

// A run killed with kill -9 left a chat's turn "running"; the next start
// closes it, saying the program stopped, without the chat being used again.
TEST(ProgramExitIntegration, AStartClosesATurnAKilledRunLeftRunning) {
  support::TempHome home{"program-start"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(project);
  ASSERT_TRUE(database);
  Json turn = {{"id", "turn-killed"}, {"userMessage", "Tidy the readme"}, {"rawEvents", Json::array()},
               {"metadata", {{"status", "running"}}}};
  ASSERT_TRUE(workspace_brain::upsert_turn(*database, "thread-killed", turn));
  {
    // As the killed run left it: a turn this run never stored, owned by a
    // process that is gone (here, one of another boot).
    auto connection = platform::sqlite::Connection::open(*database);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "UPDATE turns SET id = 'turn-left', owner_process = '00000000-0000-0000-0000-000000000000 1 1' "
        "WHERE id = 'turn-killed'"));
  }

  support::RecordingApp app = support::RecordingApp::start(*app::build_command_table());
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
  lanes->attach_app(app.handle());
  std::string status;
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (status != "failed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    auto thread = workspace_brain::load_thread(*database, "thread-killed");
    if (!thread || !*thread || (**thread)["turns"].empty()) continue;
    const Json& stored = (**thread)["turns"][0];
    status = stored.value("status", "");
    error = stored.value("error", "");
  }
  EXPECT_EQ(status, "failed");
  EXPECT_EQ(error, "The program stopped before this turn finished.");
  (void)app::shut_down_program(app.handle(), FOR_THE_NEXT_TEST);
}

// The session file tells the command-line client where the program listens:
// after the way out no client finds a dead one.
TEST(ProgramExitIntegration, QuitRemovesThePeerSessionFile) {
  QuittingProgram p;
  ASSERT_TRUE(peer::server::init_peer(p.app.handle()));
  const fs::path session = p.home.root() / "config" / "VudovoVeviz" / "peer-session.json";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(session) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(session));

  EXPECT_TRUE(app::shut_down_program(p.app.handle(), FOR_THE_NEXT_TEST).empty());
  EXPECT_FALSE(fs::exists(session));
  EXPECT_EQ(platform::runtime::process_tasks().running(), 0u);
}

}  // namespace
