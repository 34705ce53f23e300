// The start of a Lite takeover: its strict request, the refusals and the
// order they are checked in, the folder it runs in, what it registers, and
// the receipt path it mints. A started takeover is held in its intent mint
// by a model server that never answers, so the start's registration can be
// read before anything else happens, and is cancelled at the end.

#include "tavrin_host/lite/start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "platform/runtime/spawn.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_files/paths/canonical.hpp"

namespace {

namespace fs = std::filesystem;
namespace lite = tavrin_host::lite;
using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;

std::shared_ptr<const app_shell::CommandTable> start_test_routes() {
  // Registration fills the table before it is returned as const. A failed registration throws, so
  // the fixture is not built on an incomplete table.
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

class LiteStart : public ::testing::Test {
 public:
  LiteStart() {
    // The lane host is put into the app's state and attached to the app before any start, because
    // start_tavrin_lite finds it through the app handle. An app without it is refused, as the
    // refusal test shows.
    lanes_ = chat_lanes::manage_chat_lane_state(*app_.state);
    lanes_->attach_app(app_.handle());
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    // The dispatch is read from the app's state, so this has to come after the calls that set the
    // state up. Starts and assertions then share this one object.
    bus_ = app_.state->get<turn_bus::HostTurnDispatch>();
    fs::create_directories(folder_f_);
    fs::create_directories(folder_g_);
    // The mint never hears back, so a started job stays in its first step.
    server_.on(FakeModelServer::any(), FakeModelServer::Reply::chunks({}).then_hang());
  }

  ~LiteStart() override {
    // This also clears jobs a test entered by hand with upsert_running, not only those that were
    // really started.
    for (const std::string& id : controller_->live_job_ids()) {
      tavrin_host::commands::cancel_tavrin_jobs(app_.handle(), *controller_, {id});
    }
    // The controller's list and the supervisor's state are separate, so both must let go of the
    // job. One id in started_ is enough, as a test leaves at most one started takeover.
    wait_for([&] { return controller_->live_job_ids().empty() && controller_->supervisor().state(started_) ==
                                                                       tavrin::supervisor::JOB_UNKNOWN; });
    // A settled job's task still has its last steps to run: they end before
    // the folders and the endpoints go.
    EXPECT_TRUE(platform::runtime::process_tasks().drain().empty());
  }

  lite::StartTavrinLiteRequest request(std::string thread, std::optional<std::string> root) const {
    lite::StartTavrinLiteRequest out;
    out.thread_id = std::move(thread);
    // The spaces are there to be trimmed: the record must later hold "Make the board sortable" as
    // both briefing and intent.
    out.trigger_query = "  Make the board sortable  ";
    // An empty optional means that no folder was given, so the chat's own binding has to supply
    // one.
    out.workspace_root = std::move(root);
    out.provider = "openai_compatible";
    out.model = "test/proxy";
    out.endpoint = server_.endpoint();
    return out;
  }

  platform::Result<lite::StartedTavrinLiteReceipt> start(lite::StartTavrinLiteRequest r) {
    // The window label is padded on purpose of the check further down, where the bus must know the
    // window as "main".
    auto receipt = lite::start_tavrin_lite(app_.handle(), " main ", controller_, bus_, std::move(r));
    // The id is kept for the destructor, which waits for this job to end. A refused start leaves
    // the earlier value alone.
    if (receipt) started_ = receipt->job_id;
    return receipt;
  }

  static bool wait_for(const std::function<bool()>& ready) {
    // A steady clock keeps the 20 second limit independent of changes to the system time. The
    // condition is evaluated once more on return, so it runs at least twice even when it holds at
    // once, and it must bear being repeated. A timeout gives false, not an exception.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return ready();
  }

  // Members are destroyed in reverse order, so the home outlives the app, the server and the
  // folders' users. It must also stay ahead of folder_f_ and folder_g_, whose initialisers read
  // its root.
  support::TempHome home_{"lite-start"};
  support::RecordingApp app_ = support::RecordingApp::start(start_test_routes());
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes_;
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  FakeModelServer server_;
  fs::path folder_f_ = home_.root() / "f";
  fs::path folder_g_ = home_.root() / "g";
  std::string started_;
};

TEST_F(LiteStart, RefusalsSayWhyAndRegisterNothing) {
  // A chat whose turn runs, and a chat that a live job already drives.
  ASSERT_TRUE(lanes_->reclaim_chat_turn("busy", std::nullopt));
  // This job exists only as a controller record and was never started with the supervisor. That is
  // enough for the live-job refusal.
  controller_->upsert_running(app_.handle(), "job-on-it", "x", folder_f_.string(), "main", "virelo_host", "full");
  // The chat under test sits in the second slot, so a lookup that compared only the first thread,
  // "other", would miss it.
  controller_->set_coding_threads(app_.handle(), "job-on-it", "other", "driven");

  struct Case {
    std::string name;
    std::string thread;
    std::optional<std::string> root;
    std::string model = "test/proxy";
    std::string error;
  };
  // Rows with two faults fix the order of the checks. A missing model with no folder reports the
  // folder, so the folder is checked before the model. A model of one space counts as none, and "
  // driven " must be trimmed to match the job's thread.
  const std::vector<Case> cases = {
      {"blank thread", "   ", folder_f_.string(), "test/proxy", "threadId is required."},
      {"generating, even with a folder", "busy", folder_f_.string(), "test/proxy",
       "This chat is still generating. Wait or stop it before Takeover."},
      {"live job on slot B", " driven ", folder_f_.string(), "test/proxy",
       "This chat already has a live Tavrin job (job-on-it)."},
      {"unbound, no folder", "free", std::nullopt, "test/proxy", "Takeover requires a folder bound to this chat."},
      {"unbound, blank folder", "free", "   ", "test/proxy", "Takeover requires a folder bound to this chat."},
      {"no model", "free", std::nullopt, "", "Takeover requires a folder bound to this chat."},
      {"no model, folder given", "free2", folder_g_.string(), " ", "Tavrin requires a selected model."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.thread, c.root);
    r.model = c.model;
    auto refused = start(std::move(r));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // Only the job entered by hand is left, so none of the seven refusals registered anything.
  EXPECT_EQ(controller_->live_job_ids(), (std::set<std::string>{"job-on-it"}));

  // The blank thread is refused before the lane host is even looked for.
  support::RecordingApp bare = support::RecordingApp::start(start_test_routes());
  // This app has no lane host, while the controller and bus are the fixture's. The same app then
  // gives the lane host error once the thread is not blank, which shows the order of the two
  // checks.
  auto blank = lite::start_tavrin_lite(bare.handle(), "main", controller_, bus_, request("  ", folder_f_.string()));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "threadId is required.");
  auto no_lanes = lite::start_tavrin_lite(bare.handle(), "main", controller_, bus_, request("t", folder_f_.string()));
  ASSERT_FALSE(no_lanes);
  EXPECT_EQ(no_lanes.error(), "Chat lane host missing.");
}

TEST_F(LiteStart, StartsRacingOnOneChatLeaveOneTakeover) {
  // The chat is bound beforehand, so the racing starts need no folder and differ in nothing but
  // their timing.
  ASSERT_TRUE(lanes_->bind_chat("chat-1", folder_f_.string()));
  constexpr int STARTS = 8;
  // Every slot begins as a failure reading "not run". A slot that was never written would
  // therefore fail the prefix check below instead of passing unnoticed.
  std::vector<platform::Result<lite::StartedTavrinLiteReceipt>> results(STARTS, platform::fail(std::string("not run")));
  {
    // Leaving this block joins all the threads, so the results are read only after every start has
    // returned.
    std::vector<std::jthread> starters;
    for (int i = 0; i < STARTS; ++i) {
      starters.emplace_back([&, i] {
        // Each thread writes only its own slot, so no lock is needed. The fixture's start() is not
        // used because it would write started_ from several threads at once.
        results[i] = lite::start_tavrin_lite(app_.handle(), "main", controller_, bus_, request("chat-1", std::nullopt));
      });
    }
  }
  int started = 0;
  for (const auto& result : results) {
    if (result) {
      ++started;
      started_ = result->job_id;
    } else {
      // Which start wins is not known, so the job id in the refusal is left out of the comparison.
      EXPECT_TRUE(result.error().starts_with("This chat already has a live Tavrin job (")) << result.error();
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(controller_->live_job_ids().size(), 1u);
}

TEST_F(LiteStart, AChatKeepsItsFolderAndTheJobIsRegisteredBoundAndRunning) {
  ASSERT_TRUE(lanes_->bind_chat("chat-1", folder_f_.string()));
  // The request names folder g although the chat is bound to f. The existing binding must win,
  // both in the lane host and in the job's record.
  auto receipt = start(request(" chat-1 ", folder_g_.string()));
  ASSERT_TRUE(receipt) << receipt.error();

  auto binding = lanes_->supervisor()->binding("chat-1");
  ASSERT_TRUE(binding);
  // The folders are compared as places, not as text, since the same folder can be spelled in more
  // than one way.
  EXPECT_TRUE(workspace_files::paths::folders_equivalent(binding->main.folder, folder_f_.string()));

  auto record = controller_->record(receipt->job_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "running");
  EXPECT_EQ(record->kind, "lite");
  EXPECT_EQ(record->run_owner, "virelo_host");
  EXPECT_EQ(record->briefing, "Make the board sortable");
  // While the intent mint is held, the trimmed briefing stands in as the intent and the trigger is
  // still empty.
  EXPECT_EQ(record->outcome_intent, "Make the board sortable");
  EXPECT_EQ(record->handback_trigger, "");
  EXPECT_EQ(record->receipt_path, receipt->receipt_path);
  EXPECT_EQ(record->thread_id, "chat-1");
  EXPECT_FALSE(record->thread_id_b);
  EXPECT_TRUE(workspace_files::paths::folders_equivalent(record->project_folder, folder_f_.string()))
      << record->project_folder;
  EXPECT_EQ(bus_->window_for_job(receipt->job_id), "main");
  EXPECT_EQ(bus_->window_for_chat("chat-1"), "main");
  EXPECT_TRUE(controller_->has_handle(receipt->job_id));
  EXPECT_EQ(controller_->supervisor().state(receipt->job_id), tavrin::supervisor::JOB_RUNNING);

  const std::string path = receipt->receipt_path;
  // The start time varies, so the path is checked by its parts: 44 characters in all, the folder
  // in front and the job's digits at the end.
  ASSERT_EQ(path.size(), std::string("_TavrinHandback/20260314T091502Z_3f2a9c1e.md").size()) << path;
  EXPECT_TRUE(path.starts_with("_TavrinHandback/")) << path;
  std::string hex = receipt->job_id;
  // The hyphens go first, then eight digits are taken, the same order that handback_receipt_path
  // keeps.
  std::erase(hex, '-');
  EXPECT_TRUE(path.ends_with("Z_" + hex.substr(0, 8) + ".md")) << path;

  // The reply, keys in their order.
  EXPECT_EQ(receipt->to_json().dump(),
            platform::OrderedJson({{"kind", "codingTavrinLiteStarted"},
                                   {"jobId", receipt->job_id},
                                   {"status", "running"},
                                   {"source", "virelo_tavrin"},
                                   {"threadId", "chat-1"},
                                   {"jobKind", "lite"}})
                .dump());

  // A second start on the same chat is refused while the first one lives.
  auto again = start(request("chat-1", std::nullopt));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This chat already has a live Tavrin job (" + receipt->job_id + ").");
}

TEST_F(LiteStart, AnUnboundChatIsBoundToTheGivenFolderAndWithNothingToMintFailsWithoutAModelCall) {
  auto r = request("chat-2", folder_g_.string());
  // Spaces only, which trim to an empty briefing. The start itself still succeeds, because the
  // lack of anything to mint from is found later, inside the job, and is reported by event.
  r.trigger_query = "   ";
  auto receipt = start(std::move(r));
  ASSERT_TRUE(receipt) << receipt.error();
  auto binding = lanes_->supervisor()->binding("chat-2");
  ASSERT_TRUE(binding);
  EXPECT_TRUE(workspace_files::paths::folders_equivalent(binding->main.folder, folder_g_.string()));

  // No stored thread and an empty briefing: nothing to mint from.
  Json finished;
  ASSERT_TRUE(wait_for([&] {
    app_.shell->settle();
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == "virelo://tavrin-lite-finished") finished = e.payload;
    }
    // The value stays null until the finished event arrives, so being an object is the sign that
    // it has been seen.
    return finished.is_object();
  }));
  EXPECT_EQ(finished["status"], "failed");
  EXPECT_EQ(finished["summary"], "Tavrin Lite failed: Takeover needs a conversation or a briefing for Tavrin.");
  EXPECT_EQ(finished["outcomeIntent"], "");
  EXPECT_EQ(finished["rounds"], 0);
  // No request reached the server, so the job failed before its first model call.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(controller_->record(receipt->job_id));
  // The handle may outlast the finished event for a moment, so its removal is waited for, while
  // the record must already be gone.
  EXPECT_TRUE(wait_for([&] { return !controller_->has_handle(receipt->job_id); }));
  EXPECT_FALSE(bus_->window_for_job(receipt->job_id));
}

TEST(LiteStartReceiptPath, NamedByTheUtcStartAndTheJobsFirstEightHexDigits) {
  // 09:15:02 UTC on 14 March 2026.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1773479702));
  // The 1773479702 seconds are 20526 whole days, which give 20260314, and a rest of 33302 seconds,
  // which is 09:15:02.
  EXPECT_EQ(lite::handback_receipt_path(at, "3f2a9c1e-77aa-4b1c-9d2e-0123456789ab"),
            "_TavrinHandback/20260314T091502Z_3f2a9c1e.md");
  // The hyphens do not count among the eight.
  EXPECT_EQ(lite::handback_receipt_path(at, "3f2a-9c1e77aa"), "_TavrinHandback/20260314T091502Z_3f2a9c1e.md");
}

TEST(LiteStartRequest, ReadsStrictlyInObjectAndArrayForm) {
  struct Case {
    std::string text;
    std::string error;  // "" when it reads
  };
  // Object keys and array positions fill the same nine fields. A short array is fine as long as
  // threadId is there, since the others have defaults; an empty one fails and ten elements are too
  // many. An unknown key is ignored, but null is refused for a plain string such as triggerQuery.
  const std::vector<Case> cases = {
      {R"({"threadId":"t"})", ""},
      {R"(["t"])", ""},
      {R"(["t","go",null,"k","m",null,"http://127.0.0.1:1/v1",null,{"a":1}])", ""},
      {R"({"threadId":"t","wakeToolPrefs":null,"workspaceRoot":null,"other":1})", ""},
      {R"({"triggerQuery":"go"})", "missing field `threadId`"},
      {R"([])", "invalid length 0, expected struct StartTavrinLiteRequest with 9 elements"},
      {R"(["t","","","","","","","","",""])", "invalid length 10, expected fewer elements in array"},
      {R"({"threadId":"t","endpoint":"a","baseUrl":"b"})", "duplicate field `endpoint`"},
      {R"({"threadId":"t","triggerQuery":null})", "invalid type: null, expected a string"},
      {R"({"threadId":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reader reports a bad request as an error value, and the wording is part of what is
    // checked.
    auto read = lite::StartTavrinLiteRequest::json_reader().read_value(Json::parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  auto full = lite::StartTavrinLiteRequest::json_reader().read_value(
      Json::parse(R"({"threadId":"t","base_url":"http://127.0.0.1:1/v1","wakeToolPrefs":{"a":1}})"));
  ASSERT_TRUE(full) << full.error();
  // base_url is a further spelling of the endpoint field. Because the spellings share one field,
  // giving two of them is a duplicate, as in the table above.
  EXPECT_EQ(full->endpoint, "http://127.0.0.1:1/v1");
  EXPECT_EQ(full->wake_tool_prefs, (Json{{"a", 1}}));
  // A folder that is left out stays an empty optional, which the start treats as no folder given.
  EXPECT_FALSE(full->workspace_root);
}

}  // namespace
