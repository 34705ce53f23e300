// A whole Tavrin job in the program as it is wired: the start command seats
// the two coding chats in the project's brain, the runner drives the
// orchestrator against the fake model server, the coding turn runs through
// the program's own chat turn loop and edits a file of the fixture project,
// and the job ends with its finished receipt and its turns stored.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "job_preparation_answers.hpp"
#include "platform/fs/fs.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using app_tests::NoFolderChooser;
using app_tests::streamed_speech;
using app_tests::offers_tool;
using Reply = FakeModelServer::Reply;

Reply tool_call(const std::string& name, const Json& arguments) {
  return Reply::sse({support::chunk_event(support::tool_call_delta(0, "call-" + name, name, arguments.dump())),
                     support::chunk_event(Json::object(), std::string("tool_calls"))});
}

// Which caller a request comes from, by the tools it offers the model.
FakeModelServer::Matcher orchestrator() {
  return [](const FakeModelServer::Request& r) { return offers_tool(r, "mark_outcome_as_fully_delivered"); };
}
FakeModelServer::Matcher coding_agent() {
  return [](const FakeModelServer::Request& r) {
    return offers_tool(r, "workspace_read_files") && !offers_tool(r, "mark_outcome_as_fully_delivered");
  };
}

// Whether `ready` holds within a minute, looked at every 10 ms.
bool wait_for(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return ready();
}

constexpr std::string_view ORIGINAL = "const a = 1;\nconst b = 2;\n";
constexpr std::string_view EDITED = "const a = 1;\nconst b = 20;\n";

struct Program {
  support::TempHome home{"tavrin-job-program"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  FakeModelServer server;
  fs::path project = home.root() / "project";

  Program() : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "calc.txt") << ORIGINAL;
    app_tests::answer_job_preparation(server);
  }
  ~Program() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }

  Json start_request() const {
    return Json{{"request",
                 {{"projectFolder", project.string()},
                  {"outcomeIntent", "Make b twenty"},
                  {"provider", "openai_compatible"},
                  {"apiKey", "sk-test"},
                  {"model", "test/orchestrator"},
                  {"endpoint", server.endpoint()}}}};
  }

  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : app.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  Json wait_finished() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto finished = events(tavrin_host::TAVRIN_FINISHED_EVENT);
      if (!finished.empty()) return finished.front();
      std::this_thread::sleep_for(10ms);
    }
    return Json();
  }
};

// The orchestrator hands the coding agent a turn whose model never answers,
// so a started job stays out in its coding turn until it is stopped.
void hold_in_the_coding_turn(Program& p) {
  p.server.on(orchestrator(),
              tool_call("files_to_pass_coding_agent_this_turn",
                        Json{{"instructions_to_coding_agent_this_turn", "In src/calc.txt make b twenty."}}));
  p.server.on(coding_agent(), Reply::chunks({}).then_hang());
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
}

// Whether the coding agent's turn has asked the model yet.
bool coding_turn_asked(Program& p) {
  for (const auto& r : p.server.requests()) {
    if (coding_agent()(r)) return true;
  }
  return false;
}

TEST(TavrinJobProgramIntegration, AJobEditsTheProjectThroughARealChatTurnAndClosesWithItsReceipt) {
  Program p;
  // The orchestrator hands the work over, then closes; the coding agent
  // reads, edits and reports. Anything else (side calls) gets a plain answer.
  p.server.on(orchestrator(),
              tool_call("files_to_pass_coding_agent_this_turn",
                        Json{{"instructions_to_coding_agent_this_turn", "In src/calc.txt make b twenty."}}),
              1);
  p.server.on(orchestrator(), tool_call("mark_outcome_as_fully_delivered", Json{{"summary", "b is twenty."}}), 1);
  p.server.on(coding_agent(), tool_call("workspace_read_files", Json{{"paths", {"src/calc.txt"}}}), 1);
  p.server.on(coding_agent(),
              tool_call("files_make_edits", Json{{"edits",
                                                  {{{"path", "src/calc.txt"},
                                                    {"exact_text_to_replace", "const b = 2;"},
                                                    {"replacement_text", "const b = 20;"}}}}}),
              1);
  p.server.on(coding_agent(), streamed_speech("Changed b."), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  ASSERT_TRUE(p.call("virelo_tavrin_coding_ready",
                     Json{{"request", {{"ready", true}, {"workspaceRoot", p.project.string()}}}}));
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  const std::string thread_a = (*started)["threadId"];
  const std::string thread_b = (*started)["threadIdB"];
  EXPECT_NE(thread_a, thread_b);

  const Json receipt = p.wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no finished receipt";
  EXPECT_EQ(receipt["status"], "done") << receipt.dump(1).substr(0, 2000);
  EXPECT_EQ(receipt["summary"], "b is twenty.");
  EXPECT_EQ(receipt["jobId"], job_id);
  EXPECT_EQ(receipt["windowLabel"], "main");
  int orchestrator_wakes = 0;
  for (const auto& wake : receipt["wakes"]) orchestrator_wakes += wake["actor"] == "tavrin" ? 1 : 0;
  EXPECT_EQ(orchestrator_wakes, 2);
  EXPECT_EQ(receipt["diskPulse"]["edited"], 1);
  EXPECT_EQ(receipt["diskPulse"]["hasActivity"], true);
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), EDITED);

  // The wakes reached the window live, and the registry shows the job no more.
  EXPECT_GE(p.events(tavrin_host::TAVRIN_WAKE_EVENT).size(), 2u);
  auto snapshot = p.call("virelo_tavrin_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE((*snapshot)["jobs"].empty());

  // The coding turn is stored on the job's slot-A chat, stamped with the job.
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(p.project);
  ASSERT_TRUE(database) << database.error();
  auto stored = workspace_brain::load_thread(*database, thread_a);
  ASSERT_TRUE(stored && *stored);
  const Json& thread = **stored;
  EXPECT_EQ(thread["metadata"].value("tavrinJobId", ""), job_id);
  EXPECT_EQ(thread["metadata"].value("tavrinSlot", ""), "a");
  ASSERT_TRUE(thread["turns"].is_array() && !thread["turns"].empty()) << thread.dump(1);
  EXPECT_NE(thread["turns"].dump().find("make b twenty"), std::string::npos);

  // The job prepared before its first wake: both keepers were asked and the
  // stage's files are in the job's folder of the project's brain.
  int keeper_calls = 0;
  for (const auto& request : p.server.requests()) {
    const auto tool = request.forced_tool();
    keeper_calls += tool && tool->rfind("tavrin_mise_world_recon_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(keeper_calls, 2);
  auto brain = workspace_brain::workspace_brain_data_dir_for_root(p.project);
  ASSERT_TRUE(brain) << brain.error();
  const fs::path stage = *brain / "tavrin_mise" / job_id;
  EXPECT_TRUE(fs::is_regular_file(stage / "miseenplace.json")) << stage;
  EXPECT_NE(platform::fs::read_file(stage / "outcome_intent.md").value_or("").find("Make b twenty"), std::string::npos);
}

TEST(TavrinJobProgramIntegration, AFailingOrchestratorEndsInAFailedReceipt) {
  Program p;
  p.server.on(orchestrator(), Reply::whole(400, R"({"error":{"message":"model refused"}})"));
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const Json receipt = p.wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no finished receipt";
  EXPECT_EQ(receipt["status"], "failed");
  EXPECT_EQ(receipt["summary"].get<std::string>().rfind("Tavrin failed: ", 0), 0u) << receipt["summary"];
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), ORIGINAL);
}

// The program exits while the job's coding turn is out: the job seals
// itself and settles as paused. Resumed from its seal it runs again under the
// same id; cancelled then, its seal is gone and it cannot be resumed again.
TEST(TavrinJobProgramIntegration, AJobSealedAtExitResumesAndACancelRemovesItsSeal) {
  Program p;
  hold_in_the_coding_turn(p);
  const auto coding_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : p.server.requests()) n += coding_agent()(r) ? 1 : 0;
    return n;
  };

  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 1; }));
  // While the job runs its chats cannot be deleted from the history.
  auto deleted = p.call("virelo_desktop_brain_delete_threads",
                        Json{{"args", {{"threadIds", {(*started)["threadId"]}}}}});
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().find("Pause the run"), std::string::npos) << deleted.error();
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  // The program's way out, as quit or SIGTERM take it: within its deadline,
  // with no task left behind.
  const auto quit_started = std::chrono::steady_clock::now();
  EXPECT_TRUE(app::shut_down_program(p.app.handle(), {.refuse_later_tasks = false}).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - quit_started, app::EXIT_DEADLINE);
  const Json paused = p.wait_finished();
  ASSERT_TRUE(paused.is_object());
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["hasSeal"], true);
  const Json seal_query{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}};
  auto sealed = p.call("virelo_tavrin_seal_exists", seal_query);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, true);

  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["threadId"], (*started)["threadId"]);
  EXPECT_EQ((*resumed)["threadIdB"], (*started)["threadIdB"]);
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 2; }));
  ASSERT_EQ(jobs->supervisor().cancel(job_id), tavrin::supervisor::CancelRequestResult::Cancelled);
  ASSERT_TRUE(wait_for([&] { return p.events(tavrin_host::TAVRIN_FINISHED_EVENT).size() == 2; }));
  const Json cancelled = p.events(tavrin_host::TAVRIN_FINISHED_EVENT).back();
  EXPECT_EQ(cancelled["status"], "cancelled");
  sealed = p.call("virelo_tavrin_seal_exists", seal_query);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, false);
  resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Tavrin job `" + job_id + "` already ended (cancelled); it cannot be resumed.");
}

// Pause from the Jobs panel while the coding turn's long command runs: the
// pause stops the turn and its command at once, keeping what the command
// printed; Resume sends the step again, and the coding agent is told what
// the stopped attempt ran and printed instead of starting over blind.
TEST(TavrinJobProgramIntegration, APauseStopsTheCommandAndTheResumedStepIsToldWhatTheStoppedAttemptRan) {
  Program p;
  p.server.on(orchestrator(),
              tool_call("files_to_pass_coding_agent_this_turn",
                        Json{{"instructions_to_coding_agent_this_turn", "In src/calc.txt make b twenty."}}),
              1);
  p.server.on(orchestrator(), tool_call("mark_outcome_as_fully_delivered", Json{{"summary", "b is twenty."}}), 1);
  p.server.on(coding_agent(),
              tool_call("terminal_run", Json{{"command", "echo first-half-of-the-build; touch build-begun; sleep 30"}}),
              1);
  p.server.on(coding_agent(), streamed_speech("Went on from where the build stopped."), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const auto coding_requests = [&] {
    std::vector<std::string> out;
    for (const auto& r : p.server.requests()) {
      if (coding_agent()(r)) out.push_back(r.body.dump());
    }
    return out;
  };

  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return fs::exists(p.project / "build-begun"); })) << "the command never ran";

  const auto pause_started = std::chrono::steady_clock::now();
  auto paused = p.call("virelo_tavrin_pause_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - pause_started, 20s) << "the pause waited for the command";
  ASSERT_EQ(coding_requests().size(), 1u) << "the stopped turn asked the model again";

  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  const Json finished = p.wait_finished();
  ASSERT_TRUE(finished.is_object()) << "no finished receipt";
  EXPECT_EQ(finished["status"], "done") << finished.dump(1).substr(0, 2000);

  const auto sent = coding_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("[StoppedAttempt]"), std::string::npos);
  // The step sent again carries its instruction and what the stopped
  // attempt ran, with the lines its command printed before the stop.
  const std::string& again = sent[1];
  EXPECT_NE(again.find("In src/calc.txt make b twenty."), std::string::npos);
  EXPECT_NE(again.find("[StoppedAttempt]"), std::string::npos) << again.substr(0, 4000);
  EXPECT_NE(again.find("terminal_run"), std::string::npos) << again.substr(0, 4000);
  EXPECT_NE(again.find("first-half-of-the-build"), std::string::npos) << again.substr(0, 4000);
}

// A job that paused and then, resumed, ended for good loses the seal of that
// pause: resuming it again is refused, and no instruction goes out again.
TEST(TavrinJobProgramIntegration, AJobThatPausedAndThenEndedCannotBeResumed) {
  struct Case {
    const char* name;
    Reply last_answer;
    const char* status;
  };
  const Case cases[] = {
      {"done", tool_call("mark_outcome_as_fully_delivered", Json{{"summary", "Nothing to do."}}), "done"},
      {"blocked", tool_call("blocked", Json{{"summary", "Stuck."}, {"blocker", "No access."}}), "blocked"},
      {"failed", Reply::whole(400, R"({"error":{"message":"model refused"}})"), "failed"},
  };
  for (const Case& c : cases) {
    Program p;
    auto failing = std::make_shared<std::atomic<bool>>(true);
    p.server.on([failing, o = orchestrator()](const FakeModelServer::Request& r) { return *failing && o(r); },
                Reply::whole(503, R"({"error":{"message":"upstream unavailable"}})"));
    p.server.on(orchestrator(), c.last_answer);
    p.server.on(FakeModelServer::any(), streamed_speech("ok"));

    auto started = p.call("virelo_tavrin_start", p.start_request());
    ASSERT_TRUE(started) << c.name << ": " << started.error();
    const std::string job_id = (*started)["jobId"];
    const Json paused = p.wait_finished();
    ASSERT_EQ(paused.value("status", ""), "paused") << c.name;

    *failing = false;
    Json resume = p.start_request();
    resume["request"].erase("outcomeIntent");
    resume["request"]["jobId"] = job_id;
    auto resumed = p.call("virelo_tavrin_resume_job", resume);
    ASSERT_TRUE(resumed) << c.name << ": " << resumed.error();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (p.events(tavrin_host::TAVRIN_FINISHED_EVENT).size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    const auto finished = p.events(tavrin_host::TAVRIN_FINISHED_EVENT);
    ASSERT_EQ(finished.size(), 2u) << c.name;
    EXPECT_EQ(finished[1]["status"], c.status) << c.name;

    auto sealed = p.call("virelo_tavrin_seal_exists",
                         Json{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}});
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(*sealed, false) << c.name;
    const std::size_t requests_before = p.server.requests().size();
    resumed = p.call("virelo_tavrin_resume_job", resume);
    ASSERT_FALSE(resumed) << c.name;
    EXPECT_EQ(resumed.error(),
              "Tavrin job `" + job_id + "` already ended (" + std::string(c.status) + "); it cannot be resumed.")
        << c.name;
    EXPECT_EQ(p.server.requests().size(), requests_before) << c.name;
  }
}

// While the coding turn is out, the job is already on disk as a seal that
// holds the instruction being worked on, so a process that dies now leaves a
// job that can be taken up again at this point.
TEST(TavrinJobProgramIntegration, ARunningJobKeepsItsResumablePointOnDisk) {
  Program p;
  hold_in_the_coding_turn(p);
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_turn_asked(p); }));

  auto brain = workspace_brain::workspace_brain_data_dir_for_root(p.project);
  ASSERT_TRUE(brain) << brain.error();
  auto seal = tavrin::seals::read_seal(*brain, job_id);
  ASSERT_TRUE(seal) << seal.error();
  EXPECT_EQ(seal->project_folder, p.project.string());
  EXPECT_EQ(seal->outcome_intent, "Make b twenty");
  EXPECT_EQ(seal->thread_id, (*started)["threadId"].get<std::string>());
  EXPECT_EQ(seal->session.coding_thread_id_b, (*started)["threadIdB"].get<std::string>());
  EXPECT_EQ(seal->rounds, 1u);
  ASSERT_TRUE(seal->pending_flight);
  EXPECT_EQ(seal->pending_flight->text, "In src/calc.txt make b twenty.");
}

// The program's wiring in the HOME the environment names, without a HOME of
// its own: a run of the program that a later run follows on the same disk.
struct ProgramRun {
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;

  ProgramRun() : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
  }
  ~ProgramRun() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
};

Json killed_job_start_request(const std::string& project, const std::string& endpoint) {
  return Json{{"request",
               {{"projectFolder", project},
                {"outcomeIntent", "Make b twenty"},
                {"provider", "openai_compatible"},
                {"apiKey", "sk-test"},
                {"model", "test/orchestrator"},
                {"endpoint", endpoint}}}};
}

constexpr const char* KILLED_JOB_PROJECT_ENV = "VV_TEST_KILLED_JOB_PROJECT";
constexpr const char* KILLED_JOB_ENDPOINT_ENV = "VV_TEST_KILLED_JOB_ENDPOINT";

// The first run of the program in its own process, started by the test
// below and killed by it mid-job. It never ends on its own before the test
// gives up on it.
TEST(TavrinJobKilledChild, DISABLED_StartsAJobAndWaitsToBeKilled) {
  const char* project = std::getenv(KILLED_JOB_PROJECT_ENV);
  const char* endpoint = std::getenv(KILLED_JOB_ENDPOINT_ENV);
  if (project == nullptr || endpoint == nullptr) GTEST_SKIP() << "run by the kill test only";
  ProgramRun run;
  auto started = run.call("virelo_tavrin_start", killed_job_start_request(project, endpoint));
  if (!started) std::_Exit(3);
  std::fprintf(stdout, "job %s\n", (*started)["jobId"].get<std::string>().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(120s);
  std::_Exit(4);
}

// kill -9 while the job's coding turn is out. The next run of the program
// lists the job as interrupted, has closed the coding turn the dead process
// left running, and resumes the job from where it was to its receipt.
TEST(TavrinJobProgramIntegration, AJobKilledMidTurnIsListedAfterARestartAndResumedToItsReceipt) {
  support::TempHome home{"tavrin-killed-job"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project / "src");
  std::ofstream(project / "src" / "calc.txt") << ORIGINAL;
  FakeModelServer server;
  app_tests::answer_job_preparation(server);
  server.on(orchestrator(),
            tool_call("files_to_pass_coding_agent_this_turn",
                      Json{{"instructions_to_coding_agent_this_turn", "In src/calc.txt make b twenty."}}),
            1);
  server.on(orchestrator(), tool_call("mark_outcome_as_fully_delivered", Json{{"summary", "b is twenty."}}), 1);
  server.on(coding_agent(), Reply::chunks({}).then_hang(), 1);
  server.on(coding_agent(), tool_call("workspace_read_files", Json{{"paths", {"src/calc.txt"}}}), 1);
  server.on(coding_agent(),
            tool_call("files_make_edits", Json{{"edits",
                                                {{{"path", "src/calc.txt"},
                                                  {"exact_text_to_replace", "const b = 2;"},
                                                  {"replacement_text", "const b = 20;"}}}}}),
            1);
  server.on(coding_agent(), streamed_speech("Changed b."), 1);
  server.on(FakeModelServer::any(), streamed_speech("ok"));
  const auto coding_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += coding_agent()(r) ? 1 : 0;
    return n;
  };

  support::ScopedEnv env;
  env.set(KILLED_JOB_PROJECT_ENV, project.string());
  env.set(KILLED_JOB_ENDPOINT_ENV, server.endpoint());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=TavrinJobKilledChild.DISABLED_StartsAJobAndWaitsToBeKilled"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const bool turn_out = wait_for([&] { return coding_requests() == 1; });
  ::kill(child, SIGKILL);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(turn_out) << "the first run never reached its coding turn";
  ASSERT_TRUE(WIFSIGNALED(wait_status));

  ProgramRun restarted;
  auto snapshot = restarted.call("virelo_tavrin_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ((*snapshot)["jobs"].size(), 1u) << snapshot->dump(1);
  const Json job = (*snapshot)["jobs"][0];
  const std::string job_id = job["id"];
  EXPECT_EQ(job["status"], "interrupted");
  EXPECT_EQ(job["projectFolder"], project.string());
  EXPECT_EQ(job["outcomeIntent"], "Make b twenty");
  EXPECT_EQ(job["hasSeal"], true);
  const std::string thread_a = job["threadId"];

  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(project);
  ASSERT_TRUE(database) << database.error();
  auto stored = workspace_brain::load_thread(*database, thread_a);
  ASSERT_TRUE(stored && *stored);
  ASSERT_FALSE((**stored)["turns"].empty()) << (**stored).dump(1);
  for (const auto& turn : (**stored)["turns"]) {
    EXPECT_NE(turn.value("status", ""), "running") << turn.dump(1).substr(0, 1000);
  }

  Json resume = killed_job_start_request(project.string(), server.endpoint());
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = restarted.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["threadId"], thread_a);
  const auto finished = [&] {
    std::vector<Json> out;
    for (const auto& e : restarted.app.shell->events("main")) {
      if (e.name == tavrin_host::TAVRIN_FINISHED_EVENT) out.push_back(e.payload);
    }
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return !finished().empty(); }));
  const Json receipt = finished().front();
  EXPECT_EQ(receipt["jobId"], job_id);
  EXPECT_EQ(receipt["status"], "done") << receipt.dump(1).substr(0, 2000);
  EXPECT_EQ(receipt["summary"], "b is twenty.");
  EXPECT_EQ(platform::fs::read_file(project / "src" / "calc.txt").value_or(""), EDITED);
  // The instruction that was out when the process died went out once more,
  // and the orchestrator was not asked to decide it again.
  EXPECT_EQ(coding_requests(), 4u);
  auto brain = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(brain) << brain.error();
  EXPECT_FALSE(tavrin::seals::seal_exists(*brain, job_id));
}

// The model provider fails: the job pauses with its seal instead of failing,
// keeps its id, and the window resumes it once the provider answers again.
TEST(TavrinJobProgramIntegration, AJobPausedOnAProviderErrorKeepsItsIdForTheResume) {
  Program p;
  auto failing = std::make_shared<std::atomic<bool>>(true);
  p.server.on([failing, o = orchestrator()](const FakeModelServer::Request& r) { return *failing && o(r); },
              Reply::whole(503, R"({"error":{"message":"upstream unavailable"}})"));
  p.server.on(orchestrator(), tool_call("mark_outcome_as_fully_delivered", Json{{"summary", "Nothing to do."}}), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  const Json paused = p.wait_finished();
  ASSERT_TRUE(paused.is_object());
  EXPECT_EQ(paused["status"], "paused") << paused["summary"];
  EXPECT_EQ(paused["hasSeal"], true);
  EXPECT_EQ(paused["pauseReason"], "provider");
  auto sealed = p.call("virelo_tavrin_seal_exists",
                       Json{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}});
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, true);

  *failing = false;
  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (p.events(tavrin_host::TAVRIN_FINISHED_EVENT).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto finished = p.events(tavrin_host::TAVRIN_FINISHED_EVENT);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[1]["jobId"], job_id);
  EXPECT_EQ(finished[1]["status"], "done");
  EXPECT_EQ(finished[1]["summary"], "Nothing to do.");
}

// A job the program paused on its own (the provider failed) is ended for good
// from its card without a resume first: its seal goes, the window gets the
// cancelled receipt, and a resume is refused.
TEST(TavrinJobProgramIntegration, AJobPausedOnAProviderErrorIsCancelledForGood) {
  Program p;
  p.server.on(orchestrator(), Reply::whole(503, R"({"error":{"message":"upstream unavailable"}})"));
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  const Json paused = p.wait_finished();
  ASSERT_TRUE(paused.is_object());
  ASSERT_EQ(paused["status"], "paused") << paused["summary"];
  ASSERT_EQ(paused["hasSeal"], true);

  auto cancelled = p.call("virelo_tavrin_cancel_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 1);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (p.events(tavrin_host::TAVRIN_FINISHED_EVENT).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto finished = p.events(tavrin_host::TAVRIN_FINISHED_EVENT);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[1]["jobId"], job_id);
  EXPECT_EQ(finished[1]["status"], "cancelled");
  auto sealed = p.call("virelo_tavrin_seal_exists",
                       Json{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}});
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, false);
  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Tavrin job `" + job_id + "` already ended (cancelled); it cannot be resumed.");
}

// The user pauses a job while its coding turn is out: the runner parks the
// job in place with its seal written, the window gets the paused receipt,
// the resume continues the same run, and a cancel then ends it for good.
// The person presses Stop in the job's own coding chat while the job's turn
// runs there. The job halts, but as a pause: its seal stays, the receipt says
// so, and a resume takes the same instruction up again.
TEST(TavrinJobProgramIntegration, AStopInTheJobsChatPausesTheJobInsteadOfCancellingIt) {
  Program p;
  hold_in_the_coding_turn(p);
  const auto coding_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : p.server.requests()) n += coding_agent()(r) ? 1 : 0;
    return n;
  };

  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 1; }));

  auto stopped = p.call("virelo_host_chat_turn_stop", Json{{"request", {{"threadId", (*started)["threadId"]}}}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, true);
  const Json receipt = p.wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no receipt after the stop";
  EXPECT_EQ(receipt["status"], "paused") << receipt.dump(1).substr(0, 2000);
  EXPECT_EQ(receipt.value("pauseReason", ""), "user");
  EXPECT_EQ(receipt.value("hasSeal", false), true);
  const Json seal_query{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}};
  auto sealed = p.call("virelo_tavrin_seal_exists", seal_query);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_EQ(*sealed, true);

  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["threadId"], (*started)["threadId"]);
  // The instruction that was stopped goes out again, not a new wake's.
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 2; }));
  bool instruction_again = false;
  std::size_t seen = 0;
  for (const auto& r : p.server.requests()) {
    if (!coding_agent()(r) || ++seen != 2) continue;
    instruction_again = r.body.dump().find("make b twenty") != std::string::npos;
  }
  EXPECT_TRUE(instruction_again);
}

// A job cancelled while its coding turn is out in Chat A has sent that turn:
// the receipt the cancel sends, and the one kept with the ended jobs, hold
// it once, stopped, however soon the stopped turn itself reports back.
TEST(TavrinJobProgramIntegration, AJobCancelledDuringItsCodingTurnCountsThatTurnOnce) {
  Program p;
  hold_in_the_coding_turn(p);
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_turn_asked(p); }));

  auto cancelled = p.call("virelo_tavrin_cancel_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  ASSERT_EQ(*cancelled, 1);
  const Json receipt = p.wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no receipt after the cancel";
  EXPECT_EQ(receipt["status"], "cancelled");
  const auto coding_wakes = [](const Json& r) {
    std::vector<Json> out;
    for (const auto& wake : r.value("wakes", Json::array())) {
      if (wake.value("actor", "") == "coding") out.push_back(wake);
    }
    return out;
  };
  const auto sent = coding_wakes(receipt);
  ASSERT_EQ(sent.size(), 1u) << receipt.dump(1).substr(0, 3000);
  EXPECT_EQ(sent[0]["result"], "cancelled");
  EXPECT_EQ(sent[0].value("codingThreadId", ""), (*started)["threadId"]);

  // The stopped turn's own report lands after the receipt, as the same wake.
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  const auto coding_in_ledger = [&] {
    std::vector<tavrin::ledger::AutopilotWakeEvent> out;
    for (auto& wake : jobs->wakes_for_job(job_id).value_or(std::vector<tavrin::ledger::AutopilotWakeEvent>{})) {
      if (wake.actor == tavrin::ledger::WakeActor::Coding) out.push_back(std::move(wake));
    }
    return out;
  };
  ASSERT_TRUE(wait_for([&] {
    const auto coding = coding_in_ledger();
    return coding.size() == 1 && coding[0].result != tavrin::ledger::WakeResult::Running;
  })) << "the stopped turn never reported back";
  const auto coding = coding_in_ledger();
  ASSERT_EQ(coding.size(), 1u);
  EXPECT_EQ(coding[0].wake_id, sent[0]["wakeId"]);
  EXPECT_EQ(coding[0].result, tavrin::ledger::WakeResult::Cancelled);

  auto kept = p.call("virelo_tavrin_past_jobs", Json{{"request", {{"projectFolder", p.project.string()}}}});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  const auto kept_sent = coding_wakes(kept->at(0));
  ASSERT_EQ(kept_sent.size(), 1u) << kept->dump(1).substr(0, 3000);
  EXPECT_EQ(kept_sent[0]["result"], "cancelled");
}

// A job parked by the person's pause is ended from its card without a resume
// first: its parked task ends, its seal goes, and it cannot be resumed.
TEST(TavrinJobProgramIntegration, AJobPausedInPlaceIsCancelledForGood) {
  Program p;
  hold_in_the_coding_turn(p);
  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_turn_asked(p); }));
  const Json by_id{{"request", {{"jobId", job_id}}}};
  auto paused = p.call("virelo_tavrin_pause_job", by_id);
  ASSERT_TRUE(paused) << paused.error();
  ASSERT_EQ(*paused, 1);
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  ASSERT_EQ(jobs->record(job_id)->status, "paused");

  auto cancelled = p.call("virelo_tavrin_cancel_job", by_id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 1);
  ASSERT_TRUE(wait_for([&] { return !p.events(tavrin_host::TAVRIN_FINISHED_EVENT).empty(); }));
  EXPECT_EQ(p.events(tavrin_host::TAVRIN_FINISHED_EVENT).front()["status"], "cancelled");
  auto sealed = p.call("virelo_tavrin_seal_exists",
                       Json{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}});
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, false);
  EXPECT_TRUE(wait_for([&] { return jobs->supervisor().state(job_id) == tavrin::supervisor::JOB_UNKNOWN; }));
  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Tavrin job `" + job_id + "` already ended (cancelled); it cannot be resumed.");
}

TEST(TavrinJobProgramIntegration, APauseParksTheJobInPlaceTheResumeContinuesItAndACancelEndsIt) {
  Program p;
  hold_in_the_coding_turn(p);
  const auto coding_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : p.server.requests()) n += coding_agent()(r) ? 1 : 0;
    return n;
  };

  auto started = p.call("virelo_tavrin_start", p.start_request());
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 1; }));

  const Json by_id{{"request", {{"jobId", job_id}}}};
  auto paused = p.call("virelo_tavrin_pause_job", by_id);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, 1);
  ASSERT_TRUE(wait_for([&] { return !p.events("virelo://tavrin-paused").empty(); }));
  const Json receipt = p.events("virelo://tavrin-paused").front();
  EXPECT_EQ(receipt["kind"], "codingTavrinPaused");
  EXPECT_EQ(receipt["jobId"], job_id);
  EXPECT_EQ(receipt["pauseReason"], "user");
  EXPECT_EQ(receipt["threadId"], (*started)["threadId"]);
  const auto kills = p.events("virelo://host-turn-kill");
  ASSERT_FALSE(kills.empty());
  EXPECT_EQ(kills.front()["targets"][0]["reason"], "pause");
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  EXPECT_EQ(jobs->record(job_id)->status, "paused");
  EXPECT_TRUE(p.events(tavrin_host::TAVRIN_FINISHED_EVENT).empty());
  const Json seal_query{{"request", {{"jobId", job_id}, {"projectFolder", p.project.string()}}}};
  auto sealed = p.call("virelo_tavrin_seal_exists", seal_query);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, true);

  Json resume = p.start_request();
  resume["request"].erase("outcomeIntent");
  resume["request"]["jobId"] = job_id;
  auto resumed = p.call("virelo_tavrin_resume_job", resume);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(jobs->record(job_id)->status, "running");
  ASSERT_TRUE(wait_for([&] { return coding_requests() == 2; }));

  auto cancelled = p.call("virelo_tavrin_cancel_job", by_id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 1);
  ASSERT_TRUE(wait_for([&] { return !p.events(tavrin_host::TAVRIN_FINISHED_EVENT).empty(); }));
  const Json finished = p.events(tavrin_host::TAVRIN_FINISHED_EVENT).front();
  EXPECT_EQ(finished["status"], "cancelled");
  EXPECT_EQ(finished["summary"], "Task Ready to Begin");
  EXPECT_FALSE(jobs->record(job_id));
  sealed = p.call("virelo_tavrin_seal_exists", seal_query);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, false);
  // The job's own task ends too: its live entry goes.
  EXPECT_TRUE(wait_for([&] { return jobs->supervisor().state(job_id) == tavrin::supervisor::JOB_UNKNOWN; }));
}

}  // namespace
