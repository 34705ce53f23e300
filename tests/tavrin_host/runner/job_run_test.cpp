// Whole jobs through the program's own command routes: the start command
// seats the chats, registers the job and spawns the runner, which runs the
// orchestrator's session against the scripted model server and a scripted
// coding backend, then settles the job and announces it to the windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/command_table.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/scripted_coding_backend.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::chunk_event;
using support::FakeModelServer;
using support::tool_call_delta;
using Reply = FakeModelServer::Reply;

// Streams one complete tool call in two chunks. The first holds the call at index 0, with its
// arguments dumped to a string because they travel as JSON text inside the JSON event. The second
// has an empty delta and ends the reply with "tool_calls". The id comes from the tool's name, so
// handoff gives "call-files_to_pass_coding_agent_this_turn".
Reply tool_reply(const std::string& name, const Json& arguments) {
  return Reply::sse({chunk_event(tool_call_delta(0, "call-" + name, name, arguments.dump())),
                     chunk_event(Json::object(), std::string("tool_calls"))});
}
// The text given here is what the coding backend later receives as its message, so tests compare
// the two word for word.
Reply handoff(const std::string& text) {
  return tool_reply("files_to_pass_coding_agent_this_turn", Json{{"instructions_to_coding_agent_this_turn", text}});
}
// Ends a job. The summary comes back unchanged in the finished receipt, which is how a test knows
// the job closed through this reply.
Reply close_job(const std::string& summary) {
  return tool_reply("mark_outcome_as_fully_delivered", Json{{"summary", summary}});
}

// Throws on a failed registration because gtest's ASSERT macros cannot be used in a function that
// returns a value, and this one runs inside a member initialiser.
std::shared_ptr<const app_shell::CommandTable> job_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!tavrin_host::register_tavrin_host_commands(*table)) throw std::runtime_error("job commands");
  return table;
}

// Runs one app, one scripted model server and one scripted backend per test. The members are
// public because the arrange lambdas in the failure table reach them through a JobRun reference,
// which protected access would refuse even from a derived test class.
class JobRun : public ::testing::Test {
 public:
  // Services are moved into the controller on the last line, so every hook and tuning value has to
  // be set before that. The hooks capture this and read the fixture's members at the time of the
  // call.
  JobRun() {
    // Gives the project one real source file. The folder maps that tests script for the backend
    // describe this same layout.
    std::filesystem::create_directories(project_ / "src");
    std::ofstream(project_ / "src" / "main.ts") << "export const cart = [];\n";
    host_chat_turn::manage_turn_bus(*app_.state);
    tavrin_host::TavrinHostServices services;
    // Records the folder exactly as the start command hands it over, so a test can see whether
    // blanks were removed. The two thread ids are fixed and turn up again in replies and receipts.
    services.seat_coding_chats = [this](const app_shell::AppHandle&, std::string_view folder)
        -> platform::Result<std::pair<std::string, std::string>> {
      seated_folders_.push_back(std::string(folder));
      return std::pair<std::string, std::string>{"thread-a", "thread-b"};
    };
    // Reads backend_ when a job asks for it, not when the fixture is built. A test may therefore
    // swap the backend between jobs, or reset it to make this step fail with a known text.
    services.make_backend = [this](const app_shell::AppHandle&)
        -> platform::Result<std::shared_ptr<const tavrin::backend::CodingBackend>> {
      if (!backend_) return platform::fail(std::string("no backend in this test"));
      return std::shared_ptr<const tavrin::backend::CodingBackend>(backend_);
    };
    // A pause of one millisecond keeps a retry from slowing the test.
    services.wake_tuning.retry_pause = 1ms;
    services.wake_tuning.stream = llm::StreamTuning{.time_divisor = 4};
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, std::move(services));
  }

  // Passes the folder on untouched, so callers can add blanks around it. The endpoint points the
  // job at this fixture's own server, which answers from the replies pushed to it.
  Json start_request(std::string folder) const {
    return Json{{"request",
                 {{"projectFolder", std::move(folder)},
                  {"outcomeIntent", "Build a cart"},
                  {"apiKey", "sk-test"},
                  {"model", "orch/model"},
                  {"endpoint", server_.endpoint()}}}};
  }

  // Returns the full history of one event name in the main window, over every job the fixture has
  // run. Callers that run several jobs must skip the earlier receipts or filter by job id.
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // Taken before a job is started and then passed to wait_finished, so that an older receipt is
  // not mistaken for the new one.
  std::size_t finished_count() { return events(tavrin_host::TAVRIN_FINISHED_EVENT).size(); }

  // The receipt after the first `seen` ones.
  Json wait_finished(std::size_t seen = 0) {
    // Polls for up to 20 seconds and gives back a null Json on timeout, so callers check the
    // receipt before trusting its fields. With seen at 1, it waits for a second receipt and
    // returns the one at index 1.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto finished = events(tavrin_host::TAVRIN_FINISHED_EVENT);
      if (finished.size() > seen) return finished[seen];
      std::this_thread::sleep_for(5ms);
    }
    return Json();
  }

  // Gives up silently after 20 seconds and reports nothing. A caller that depends on the condition
  // has to check it again afterwards.
  void wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

  // Seals written here by a test are found by the resume command, so both must resolve the same
  // directory from the project root. A failed lookup gives an empty path.
  std::filesystem::path data_dir() const {
    auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_);
    return dir ? *dir : std::filesystem::path();
  }

  // Members are built in this order and destroyed in reverse, so the temporary home exists before
  // the app starts and outlives it. The same holds for the project folder and the server.
  support::TempHome home_;
  support::TempDir project_dir_{"vv-job-project"};
  // Initialised from project_dir_, so it has to stay declared after it.
  std::filesystem::path project_ = project_dir_.path();
  FakeModelServer server_;
  support::RecordingApp app_ = support::RecordingApp::start(job_table());
  // Shared with the running job through make_backend, which lets a test script it beforehand and
  // inspect its calls afterwards.
  std::shared_ptr<support::ScriptedCodingBackend> backend_ = std::make_shared<support::ScriptedCodingBackend>();
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  std::vector<std::string> seated_folders_;
};

TEST_F(JobRun, AStartedJobRunsItsWakesAndCodingTurnToADoneReceipt) {
  // Both replies are queued before the start, since the runner may ask for the first as soon as it
  // is spawned. They are served in order: the first wake hands work over, the second closes the
  // job.
  server_.push(handoff("Build the cart"));
  server_.push(close_job("Cart shipped"));
  // The blanks around the folder are deliberate. The seated folder and the receipt are both
  // expected without them.
  auto reply = app_.shell->invoke("main", "virelo_tavrin_start", start_request(" " + project_.string() + " "));
  ASSERT_TRUE(reply) << reply.error();
  const Json& started = *reply;
  EXPECT_EQ(started["kind"], "codingTavrinStarted");
  EXPECT_EQ(started["status"], "running");
  EXPECT_EQ(started["source"], "virelo_tavrin");
  EXPECT_EQ(started["threadId"], "thread-a");
  EXPECT_EQ(started["threadIdB"], "thread-b");
  const std::string job_id = started["jobId"];
  EXPECT_EQ(job_id.size(), 36u);
  EXPECT_EQ(seated_folders_, std::vector<std::string>{project_.string()});

  const Json receipt = wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no finished receipt";
  EXPECT_EQ(receipt["jobId"], job_id);
  EXPECT_EQ(receipt["status"], "done");
  EXPECT_EQ(receipt["summary"], "Cart shipped");
  EXPECT_EQ(receipt["outcomeIntent"], "Build a cart");
  EXPECT_EQ(receipt["projectFolder"], project_.string());
  EXPECT_EQ(receipt["windowLabel"], "main");
  EXPECT_EQ(receipt["threadId"], "thread-a");
  // The handoff counts as one round and the closing wake as another, although only one coding turn
  // was sent.
  EXPECT_EQ(receipt["rounds"], 2);
  EXPECT_EQ(receipt["hasSeal"], false);
  // Two orchestrator wakes, beside the preparation's own events; each names
  // the job's coding thread and reached the window live.
  std::vector<std::string> actors;
  for (const auto& wake : receipt["wakes"]) {
    actors.push_back(wake["actor"]);
    EXPECT_EQ(wake["codingThreadId"], "thread-a");
  }
  EXPECT_EQ(std::count(actors.begin(), actors.end(), "tavrin"), 2) << Json(actors);
  // Counts the whole ledger, preparation included, so it is compared with the list's size and not
  // with the two orchestrator wakes.
  EXPECT_EQ(receipt["usage"]["wakeCount"], receipt["wakes"].size());
  // The coding turn reached the window as it went out and again as it ended.
  std::set<std::string> shown;
  // One wake can be announced more than once, so distinct ids are collected in a set and their
  // number is compared with the ledger.
  for (const auto& wake : events(tavrin_host::TAVRIN_WAKE_EVENT)) shown.insert(wake["wakeId"].get<std::string>());
  EXPECT_EQ(shown.size(), receipt["wakes"].size());

  // The coding agent got the orchestrator's handoff, and the backend was
  // released with the session's own outcome.
  std::vector<std::string> sent;
  // The backend logs other operations too. Comparing the whole filtered list proves that exactly
  // one message went out, not merely that the expected one is among them.
  for (const auto& call : backend_->calls()) {
    if (call.operation == "send_as_user_on_slot") sent.push_back(call.detail["message"]);
  }
  EXPECT_EQ(sent, std::vector<std::string>{"Build the cart"});
  ASSERT_EQ(backend_->finished().size(), 1u);
  EXPECT_EQ(backend_->finished()[0].second.status, "done");

  // Settled: gone from the registry, its wake ledger kept, handle released.
  auto snapshot = app_.shell->invoke("main", "virelo_tavrin_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE((*snapshot)["jobs"].empty());
  // The blank before the id must be trimmed by the command, since the reply is expected to carry
  // the plain id.
  auto wakes = app_.shell->invoke("main", "virelo_tavrin_job_wakes", Json{{"request", {{"jobId", " " + job_id}}}});
  ASSERT_TRUE(wakes) << wakes.error();
  EXPECT_EQ((*wakes)["jobId"], job_id);
  EXPECT_EQ((*wakes)["wakes"], receipt["wakes"]);
  // The receipt may be visible before the task handle is dropped, so this polls first and lets the
  // next line decide.
  wait_until([&] { return !controller_->has_handle(job_id); });
  EXPECT_FALSE(controller_->has_handle(job_id));
  // The dispatch must forget which window the job belonged to, or settled jobs would stay mapped
  // to it.
  EXPECT_EQ(app_.state->get<turn_bus::HostTurnDispatch>()->window_for_job(job_id), std::nullopt);
}

// The start command succeeds in both cases. The failure happens in the spawned job and shows only
// in its receipt, with no rounds run and no coding thread named.
TEST_F(JobRun, FailuresEndInAFailedReceipt) {
  struct Case {
    const char* name;
    std::function<void(JobRun&)> arrange;
    const char* summary;
  };
  // The summaries show how the texts nest: the hook's own error follows "Tavrin failed: "
  // directly, while an attach error first gains the words about attaching the coding backend.
  const Case cases[] = {
      {"no backend", [](JobRun& t) { t.backend_.reset(); }, "Tavrin failed: no backend in this test"},
      {"attach refused",
       [](JobRun& t) { t.backend_->script_attach(platform::fail(std::string("folder is gone"))); },
       "Tavrin failed: Tavrin could not attach coding backend: folder is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves backend_ null, so a fresh backend must be in place before the next
    // case scripts it.
    backend_ = std::make_shared<support::ScriptedCodingBackend>();
    // Read before the start, because a job that fails at once could otherwise be counted already.
    // It is 0 for the first case and 1 for the second.
    const auto seen = finished_count();
    c.arrange(*this);
    auto reply = app_.shell->invoke("main", "virelo_tavrin_start", start_request(project_.string()));
    ASSERT_TRUE(reply) << reply.error();
    const Json receipt = wait_finished(seen);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["jobId"], (*reply)["jobId"]);
    EXPECT_EQ(receipt["status"], "failed");
    EXPECT_EQ(receipt["summary"], c.summary);
    EXPECT_EQ(receipt["rounds"], 0);
    EXPECT_FALSE(receipt.contains("threadId"));
    EXPECT_FALSE(receipt.contains("blocker"));
    // However fast the job ended, its task handle does not outlive it.
    const std::string job_id = (*reply)["jobId"];
    wait_until([&] { return !controller_->has_handle(job_id); });
    EXPECT_FALSE(controller_->has_handle(job_id));
  }
}

// The listed file lies outside the project folder. The start is still accepted, and the job then
// fails before it makes a single call to the backend.
TEST_F(JobRun, ABriefThatCannotBeReadFailsTheStartedJob) {
  Json request = start_request(project_.string());
  request["request"]["files"] = Json::array({"../outside.txt"});
  auto reply = app_.shell->invoke("main", "virelo_tavrin_start", request);
  ASSERT_TRUE(reply) << reply.error();
  const Json receipt = wait_finished();
  ASSERT_TRUE(receipt.is_object());
  EXPECT_EQ(receipt["status"], "failed");
  // An rfind limited to position 0 tests for a prefix. The rest of the text is left open.
  EXPECT_EQ(receipt["summary"].get<std::string>().rfind("Tavrin failed: ", 0), 0u) << receipt["summary"];
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(JobRun, AJobSealedAtExitResumesFromItsSealAndACancelRemovesTheSeal) {
  // First run: the program exits while its coding turn is out; the job
  // seals itself and settles as paused.
  for (int attach = 0; attach < 2; ++attach) {
    backend_->script_attach(tavrin::backend::AttachInfo{std::nullopt, "thread-a", project_.string(),
                                                        "/\n  src/\n    main.ts\n", "thread-b", true});
  }
  // Keeps a coding turn unanswered, so the job can be caught in the middle of one. The hold is not
  // lifted later, so it also catches the resumed run.
  backend_->hold_sends();
  server_.push(handoff("Build the cart"));
  auto reply = app_.shell->invoke("main", "virelo_tavrin_start", start_request(project_.string()));
  ASSERT_TRUE(reply) << reply.error();
  const std::string job_id = (*reply)["jobId"];
  // Sealing must not begin before the turn is really out, or the job would be caught at some
  // earlier step.
  wait_until([&] { return backend_->sends_waiting() == 1; });
  controller_->seal_for_exit(app_.handle(), 10s);
  Json paused = wait_finished();
  ASSERT_TRUE(paused.is_object());
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["hasSeal"], true);
  EXPECT_TRUE(paused.contains("pauseReason"));
  auto exists = app_.shell->invoke(
      "main", "virelo_tavrin_seal_exists", Json{{"request", {{"jobId", job_id}, {"projectFolder", project_.string()}}}});
  ASSERT_TRUE(exists) << exists.error();
  EXPECT_EQ(*exists, true);

  // Resumed from the seal under the same id; then cancelled mid-turn.
  const auto seen = finished_count();
  server_.push(handoff("Build the cart, again"));
  auto resumed = app_.shell->invoke(
      "main", "virelo_tavrin_resume_job",
      Json{{"request",
            {{"jobId", job_id},
             {"projectFolder", project_.string() + "/"},
             {"apiKey", "sk-test"},
             {"model", "orch/model"},
             {"endpoint", server_.endpoint()}}}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["jobId"], job_id);
  EXPECT_EQ((*resumed)["threadId"], "thread-a");
  EXPECT_EQ((*resumed)["threadIdB"], "thread-b");
  // The cancel must hit a turn that is in flight, as the exit did in the first run.
  wait_until([&] { return backend_->sends_waiting() == 1; });
  ASSERT_EQ(controller_->supervisor().cancel(job_id), tavrin::supervisor::CancelRequestResult::Cancelled);
  Json cancelled = wait_finished(seen);
  ASSERT_TRUE(cancelled.is_object());
  EXPECT_EQ(cancelled["status"], "cancelled");
  // Looks on disk directly. A seal left behind would let a cancelled job be resumed.
  EXPECT_FALSE(tavrin::seals::seal_exists(data_dir(), job_id));
}

// The cases follow the order of the command's checks: credentials, job id, folder, a live job, the
// seal's presence, then its contents. Each case passes the checks before the one it names, so
// reordering those checks changes which message appears.
TEST_F(JobRun, ResumeRefusals) {
  // Starts from a request with all its required fields filled and lets the case override some of
  // them. An accepted resume gives "ok", which no case here expects.
  const auto resume = [&](Json fields) {
    Json request = {{"jobId", "job-1"}, {"projectFolder", project_.string()}, {"apiKey", "sk"}, {"model", "m"}};
    for (auto& [key, value] : fields.items()) request[key] = value;
    auto reply = app_.shell->invoke("main", "virelo_tavrin_resume_job", Json{{"request", request}});
    return reply ? std::string("ok") : reply.error();
  };
  // Credentials come first, even before a blank job id.
  EXPECT_EQ(resume({{"jobId", " "}, {"model", " "}}), "Tavrin requires a selected model.");
  EXPECT_EQ(resume({{"jobId", "  "}}), "jobId is required.");
  EXPECT_EQ(resume({{"projectFolder", " "}}), "projectFolder is required.");
  EXPECT_EQ(resume({}), "No pause seal found for this Tavrin run.");
  // Registers the id as live while no seal exists yet, so the message proves that the live check
  // comes before the seal lookup. The finish below frees the id again, otherwise the later cases
  // would stop here too.
  ASSERT_TRUE(controller_->supervisor().start("job-1"));
  EXPECT_EQ(resume({}), "Tavrin job already live: job-1");
  controller_->supervisor().finish("job-1");

  // A seal of another folder, then one without slot B, then equal slots.
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a";
  auto seal = tavrin::seals::TavrinSeal::create("job-1", "/elsewhere", "Build a cart", "", 1,
                                                tavrin::seals::PauseReason::User, session, {}, "m");
  ASSERT_TRUE(tavrin::seals::write_seal(seal, data_dir()));
  EXPECT_EQ(resume({}), "Tavrin resume folder `" + project_.string() +
                            "` does not match the sealed job folder `/elsewhere`.");
  // The trailing backslash must be ignored in the comparison, since the next refusal is about slot
  // B and no longer about the folder.
  seal.project_folder = project_.string() + "\\";
  ASSERT_TRUE(tavrin::seals::write_seal(seal, data_dir()));
  EXPECT_EQ(resume({}), "Tavrin seal has no coding thread B. Dual-slot chats must be seated at Start.");
  seal.session.coding_thread_id_b = "thread-b";
  ASSERT_TRUE(tavrin::seals::write_seal(seal, data_dir()));
  // The seal itself holds thread-a and thread-b. The request's threadId, once trimmed, takes the
  // place of slot A, so both slots become thread-b and the resume is refused.
  EXPECT_EQ(resume({{"threadId", " thread-b "}}), "Tavrin seal has the same thread id for slots A and B.");
}

}  // namespace

namespace {

// Seats the handoff's files as the workspace does: a missing new file is
// written empty, and every listed file is seated whole with its body on disk.
support::ScriptedCodingBackend::ToolAnswerer seat_from_disk(const std::filesystem::path& root) {
  // Captures the root by value, because the backend calls this long after the helper has returned.
  return [root](const std::string& name, const Json& arguments) {
    // The paths start as an empty list rather than an absent one, so the push through the arrow
    // below is valid.
    tavrin::backend::TavrinWorkspaceToolResult result{name + " result", {}, std::vector<std::string>{}, false};
    for (const char* list : {"existing_files_to_edit", "new_files_to_create"}) {
      // A list missing from the arguments counts as empty, so a tool call without files gets a
      // result with no blocks.
      for (const auto& path : arguments.value(list, Json::array())) {
        const std::filesystem::path file = root / path.get<std::string>();
        // Creates the file only when it is missing, since opening it for output would cut an
        // existing one to nothing. The parent folder must already exist.
        if (!std::filesystem::exists(file)) std::ofstream(file).flush();
        // Reads the body at the moment of the call. A later change on disk is therefore not in
        // this block, which the lookahead test depends on.
        std::ifstream in(file);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Seated paths are rooted at the project: src/main.ts becomes /src/main.ts.
        const std::string seated = "/" + path.get<std::string>();
        result.deposit_blocks.push_back(Json{{"path", seated}, {"completeFile", true}, {"content", body}});
        result.paths->push_back(seated);
      }
    }
    return platform::Result<tavrin::backend::TavrinWorkspaceToolResult>(std::move(result));
  };
}

Reply handoff_with_files(const std::string& text, const Json& existing, const Json& created) {
  return tool_reply("files_to_pass_coding_agent_this_turn", Json{{"existing_files_to_edit", existing},
                                                                 {"new_files_to_create", created},
                                                                 {"instructions_to_coding_agent_this_turn", text}});
}

TEST_F(JobRun, TheFilesALookaheadNominatesReachTheCodingTurnItProposed) {
  // A paused interface job resumes. Its wake hands the form to the coding
  // agent; beside that round the lookahead nominates main.ts and a new file
  // for the next step, while the round rewrites main.ts.
  backend_->script_attach(tavrin::backend::AttachInfo{std::nullopt, "thread-a", project_.string(),
                                                      "/\n  src/\n    main.ts\n", "thread-b", true});
  backend_->answer_tools(seat_from_disk(project_));
  // Holds the first coding turn open, which leaves time for the lookahead to run beside it and for
  // the file to change.
  backend_->hold_sends();
  tavrin::session::TavrinSession session;
  // Both slots are filled and differ, as the resume command requires of a seal.
  session.coding_thread_id = "thread-a";
  session.coding_thread_id_b = "thread-b";
  session.ui_chassis_dispatched = true;
  tavrin::prep::PrepReceipt prep;
  prep.has_ui_surface = true;
  prep.workspace_had_source_files = true;
  const auto seal = tavrin::seals::TavrinSeal::create("job-la", project_.string(), "Build a cart", "", 2,
                                                      tavrin::seals::PauseReason::User, session, prep, "orch/model");
  ASSERT_TRUE(tavrin::seals::write_seal(seal, data_dir()));
  // The resumed wake takes the first reply. With its coding turn held, the next request comes from
  // the lookahead, which takes the second. The third closes the job after the proposed turn has
  // run.
  server_.push(handoff_with_files("Build the form", Json::array({"src/main.ts"}), Json::array()));
  server_.push(handoff_with_files("Fill the cart", Json::array({"src/main.ts"}), Json::array({"src/Cart.tsx"})));
  server_.push(close_job("Cart shipped"));

  auto resumed = app_.shell->invoke("main", "virelo_tavrin_resume_job",
                                    Json{{"request",
                                          {{"jobId", "job-la"},
                                           {"projectFolder", project_.string()},
                                           {"apiKey", "sk-test"},
                                           {"model", "orch/model"},
                                           {"endpoint", server_.endpoint()}}}});
  ASSERT_TRUE(resumed) << resumed.error();
  // Recognises the lookahead by its single new file, since the first handoff creates none.
  const auto lookahead_seated = [&] {
    for (const auto& call : backend_->calls()) {
      if (call.operation == "tavrin_workspace_tool" &&
          call.detail["arguments"].value("new_files_to_create", Json::array()).size() == 1) {
        return true;
      }
    }
    return false;
  };
  // Both conditions must hold before main.ts is rewritten. Rewriting it earlier could let the
  // lookahead read the new text itself, and the test would then prove nothing about refreshing.
  wait_until([&] { return lookahead_seated() && backend_->sends_waiting() == 1; });
  ASSERT_TRUE(lookahead_seated());
  // Plays the coding agent's edit. The temporary stream closes at the end of the statement, so the
  // text is on disk before the turn is released.
  std::ofstream(project_ / "src" / "main.ts") << "export const cart = [{ form: true }];\n";
  backend_->release_sends();

  const Json receipt = wait_finished();
  ASSERT_TRUE(receipt.is_object()) << "no finished receipt";
  EXPECT_EQ(receipt["status"], "done");
  std::vector<Json> sends;
  for (const auto& call : backend_->calls()) {
    if (call.operation == "send_as_user_on_slot") sends.push_back(call.detail);
  }
  ASSERT_EQ(sends.size(), 2u);
  // No further handoff was queued, so this message can only come from the lookahead's reply.
  EXPECT_EQ(sends[1]["message"], "Fill the cart");
  // The next coding turn carries the lookahead's files, main.ts as the round
  // left it.
  std::map<std::string, std::string> seated;
  // Keyed by path, so the order of the blocks does not matter, while an extra or missing file
  // still breaks the comparison below.
  for (const auto& block : sends[1]["deposit"].value("blocks", Json::array())) {
    seated[block.value("path", "")] = block.value("content", "");
  }
  // Cart.tsx is empty because it was only created when the lookahead seated it. main.ts must hold
  // the rewritten text, not the copy seated earlier.
  EXPECT_EQ(seated, (std::map<std::string, std::string>{{"/src/Cart.tsx", ""},
                                                        {"/src/main.ts", "export const cart = [{ form: true }];\n"}}))
      << sends[1]["deposit"].dump();
}

}  // namespace

namespace {

TEST_F(JobRun, TheReceiptAndTheWindowGrowByWhatEachWakeAdds) {
  // Jobs of 10, 20 and 40 coding rounds. Every wake quotes the whole
  // conversation so far; the receipt and the live wake events must still
  // grow by about the same amount per round, however long the job ran.
  struct Size {
    int rounds;
    std::size_t receipt;
    std::size_t live;
  };
  std::vector<Size> sizes;
  for (const int rounds : {10, 20, 40}) {
    const auto seen = finished_count();
    // Queues one model reply and one coding result for each round before the job starts, so
    // neither side runs dry midway.
    for (int round = 0; round < rounds; ++round) {
      server_.push(handoff("Build step " + std::to_string(round)));
      // A coding agent's report of its round, as long as real ones are.
      tavrin::backend::TurnResult turn = support::ScriptedCodingBackend::default_turn("thread-a");
      // The 1500 filler characters make the reports the bulk of the data, so repeating earlier
      // ones in each wake would show clearly in the totals.
      turn.reply = "Step " + std::to_string(round) + " done. " + std::string(1500, 'x');
      backend_->script_send(std::move(turn));
    }
    server_.push(close_job("Cart shipped"));
    auto reply = app_.shell->invoke("main", "virelo_tavrin_start", start_request(project_.string()));
    ASSERT_TRUE(reply) << reply.error();
    const std::string job_id = (*reply)["jobId"];
    const Json receipt = wait_finished(seen);
    ASSERT_EQ(receipt.value("status", ""), "done") << receipt.dump().substr(0, 400);
    // The closing wake adds one, so 10 coding rounds give 11.
    ASSERT_EQ(receipt["rounds"], rounds + 1);
    std::size_t live = 0;
    // The window still holds the events of the earlier, smaller jobs, so only this job's are added
    // up. A wake announced twice counts twice, as it does for the window.
    for (const auto& wake : events(tavrin_host::TAVRIN_WAKE_EVENT)) {
      if (wake.value("jobId", "") == job_id) live += wake.dump().size();
    }
    sizes.push_back({rounds, receipt.dump().size(), live});
    // Read on demand, the ledger is the receipt's.
    auto wakes = app_.shell->invoke("main", "virelo_tavrin_job_wakes", Json{{"request", {{"jobId", job_id}}}});
    ASSERT_TRUE(wakes) << wakes.error();
    EXPECT_EQ((*wakes)["wakes"], receipt["wakes"]);
  }
  // Takes a pointer to member so one formula serves both sizes. Subtracting two jobs cancels any
  // fixed cost. For growth with the square of the rounds, 10 to 20 gives 300 / 10 = 30 per round
  // and 20 to 40 gives 1200 / 20 = 60; linear growth gives the same rate twice.
  const auto per_round = [&](std::size_t Size::*field, std::size_t from, std::size_t to) {
    return double(sizes[to].*field - sizes[from].*field) / double(sizes[to].rounds - sizes[from].rounds);
  };
  for (const auto& size : sizes) {
    std::cout << size.rounds << " rounds: receipt " << size.receipt << " B, live wake events " << size.live
              << " B\n";
  }
  // Quadratic growth doubles the later rate; linear keeps it.
  EXPECT_LT(per_round(&Size::receipt, 1, 2), 1.3 * per_round(&Size::receipt, 0, 1));
  // Checked apart from the receipt, since the live events could grow with the history even when
  // the stored ledger does not. The factor 1.3 leaves room for small differences such as longer
  // numbers.
  EXPECT_LT(per_round(&Size::live, 1, 2), 1.3 * per_round(&Size::live, 0, 1));
}

}  // namespace
