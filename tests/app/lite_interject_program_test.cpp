// Interjections into a whole Lite takeover in the program as it is wired:
// the job loop, the chat's own coding turns and the interjection command
// against the fake model server. An interjection with "now" stops the
// coding turn that runs; the loop goes on, and its next proxy wake reads
// the interjection's reply, or the user's own words when the reply call
// never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "platform/fs/fs.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/lite/interjections.hpp"
#include "tavrin_host/lite/job_loop.hpp"
#include "tavrin_host/registry/controller.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace lite_interject_program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using app_tests::NoFolderChooser;
using app_tests::streamed_tool_call;
using app_tests::streamed_speech;
using app_tests::offers_tool;
using Reply = FakeModelServer::Reply;

constexpr std::string_view DONE_TOOL = "mark_outcome_as_fully_delivered";

bool proxy(const FakeModelServer::Request& r) { return r.streamed() && offers_tool(r, DONE_TOOL); }
bool coding_agent(const FakeModelServer::Request& r) {
  return offers_tool(r, "workspace_read_files") && !offers_tool(r, DONE_TOOL);
}

struct Program {
  support::TempHome home{"lite-interject-program"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<tavrin_host::TavrinHostController> jobs;
  FakeModelServer server;
  fs::path project = home.root() / "project";

  explicit Program(tavrin_host::lite::LiteTuning tuning)
      : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
    jobs = app.state->get<tavrin_host::TavrinHostController>();
    app.state->manage(std::make_shared<tavrin_host::lite::LiteTuning>(tuning));
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "calc.txt") << "const b = 2;\n";
    EXPECT_TRUE(lanes->bind_chat("chat-1", project.string()));
    EXPECT_TRUE(call("virelo_tavrin_coding_ready",
                     Json{{"request", {{"ready", true}, {"workspaceRoot", project.string()}}}}));
  }
  ~Program() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
  Json llm() const {
    return Json{{"provider", "openai_compatible"}, {"apiKey", "sk-test"}, {"model", "test/proxy"},
                {"endpoint", server.endpoint()}};
  }
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : app.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::size_t count(bool (*matcher)(const FakeModelServer::Request&)) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += matcher(r) ? 1 : 0;
    return n;
  }
};

struct InterjectCase {
  const char* name;
  Reply reply;  // to the interjection's reply call
  std::chrono::milliseconds reply_deadline;
  // What the proxy's next wake reads of the interjection (as JSON text).
  std::string read_by_proxy;
  std::chrono::seconds settle_within = 60s;
};

void run_now_interjection(const InterjectCase& c) {
  Program p(tavrin_host::lite::LiteTuning{5ms, c.reply_deadline});
  p.server.on(FakeModelServer::forced_tool("tavrin_lite_intent"),
              support::whole_tool_call_reply("tavrin_lite_intent",
                                             Json{{"outcome_intent", "b is twenty"},
                                                  {"handback_trigger", "b is twenty"},
                                                  {"receipt_must_contain", "What changed."}}),
              1);
  p.server.on(FakeModelServer::forced_tool("tavrin_lite_interject"), c.reply);
  p.server.on(proxy, streamed_speech("Make b two hundred."), 1);
  // The first coding turn runs until something stops it.
  p.server.on(coding_agent, Reply::chunks({}).then_hang(), 1);
  p.server.on(FakeModelServer::forced_tool("tavrin_lite_handback"),
              support::whole_tool_call_reply("tavrin_lite_handback",
                                             Json{{"verdict", "hand_back"}, {"why", "b is twenty."}}),
              1);

  Json start = p.llm();
  start["threadId"] = "chat-1";
  start["triggerQuery"] = "Make b twenty";
  auto started = p.call("virelo_tavrin_lite_start", Json{{"request", start}});
  ASSERT_TRUE(started) << started.error();
  const std::string job_id = (*started)["jobId"];
  // What comes after the cut needs the receipt path the start chose.
  const std::string receipt = p.jobs->record(job_id)->receipt_path;
  ASSERT_FALSE(receipt.empty());
  p.server.on(proxy, streamed_speech("Make b twenty and write the receipt at " + receipt + "."), 1);
  p.server.on(coding_agent,
              streamed_tool_call("files_create_new", Json{{"path", receipt}, {"content", "# Handback\n\nb is twenty.\n"}}), 1);
  p.server.on(coding_agent, streamed_speech("b is twenty now."), 1);
  p.server.on(proxy, streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);

  ASSERT_TRUE(p.wait([&] { return p.count(coding_agent) == 1; })) << "the first coding turn never started";
  Json note = p.llm();
  note["jobId"] = job_id;
  note["text"] = "Twenty, not two hundred.";
  note["now"] = true;
  auto interjected = p.call("virelo_tavrin_lite_interject", Json{{"request", note}});
  ASSERT_TRUE(interjected) << interjected.error();

  Json finished;
  ASSERT_TRUE(p.wait([&] {
    for (const Json& e : p.events("virelo://tavrin-lite-finished")) {
      if (e["jobId"] == job_id && e["status"] != "paused" && e["status"] != "resumed") {
        finished = e;
        return true;
      }
    }
    return false;
  }, c.settle_within)) << "no settle; " << [&] {
    std::string out;
    for (const auto& r : p.server.requests()) {
      out += proxy(r) ? "proxy " : coding_agent(r) ? "coding " : r.forced_tool().value_or("other") + " ";
    }
    if (auto wakes = p.jobs->wakes_for_job(job_id)) {
      for (const auto& wake : *wakes) out += "\n" + wake.to_json_text().substr(0, 400);
    }
    for (const Json& e : p.events("virelo://tavrin-lite-finished")) out += "\n" + e.dump();
    if (auto record = p.jobs->record(job_id)) out += "\nstatus " + record->status + " " + record->summary;
    return out;
  }();
  // Not cancelled: the stop came from the interjection.
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(p.events("virelo://host-turn-kill").size(), 1u);

  // The second proxy wake read the interjection's reply, packaged.
  std::vector<std::string> proxy_bodies;
  for (const auto& r : p.server.requests()) {
    if (proxy(r)) proxy_bodies.push_back(r.body.dump());
  }
  ASSERT_EQ(proxy_bodies.size(), 3u);
  EXPECT_EQ(proxy_bodies[0].find("Switching to twenty."), std::string::npos);
  EXPECT_NE(proxy_bodies[1].find(c.read_by_proxy), std::string::npos) << proxy_bodies[1].substr(0, 3000);

  // The wakes: the interjection's reply is one of them.
  auto wakes = p.jobs->wakes_for_job(job_id);
  if (wakes) {
    bool replied = false;
    for (const auto& wake : *wakes) replied |= wake.actor == tavrin::ledger::WakeActor::LiteInterject;
    EXPECT_TRUE(replied);
  }
}

TEST(LiteInterjectProgramIntegration, ANowInterjectionCutsTheRunningTurnAndTheLoopGoesOnWithIt) {
  const InterjectCase cases[] = {
      {"the reply is read",
       support::whole_tool_call_reply("tavrin_lite_interject",
                                      Json{{"why", "Wrong number."},
                                           {"process_change", ""},
                                           {"added_knowledge", "b must be twenty."},
                                           {"address_immediately", "Switching to twenty."}}),
       tavrin_host::lite::INTERJECT_REPLY_DEADLINE,
       "[USER]\\nSwitching to twenty.\\n\\nWrong number.\\n\\nb must be twenty."},
      // Were the loop to wait on it, the job would never settle; it must
      // settle before a reply deadline or wait bound of the program would
      // have run out (45 s, 60 s).
      {"a reply that never comes: the user's own words", Reply::chunks({}).then_hang(), 300ms,
       "[USER]\\nTwenty, not two hundred.\\n\\nPrioritize incorporating this guidance", 30s},
  };
  for (const InterjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    run_now_interjection(c);
  }
}

}  // namespace lite_interject_program
