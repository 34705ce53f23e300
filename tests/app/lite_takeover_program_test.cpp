// Whole Lite takeovers in the program as it is wired: the start command (or
// a terminal's `handle` through the peer server) hands an existing chat to
// the proxy, the job runs its intent mint, proxy wakes and cold check
// against the fake model server, and its coding turns run through the
// program's own chat turn loop, editing the fixture project and writing the
// handback receipt through the normal edit path. Each test ends with the
// takeover's settle as the window hears it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "gateway/commands/dispatch.hpp"
#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "peer/cli/client.hpp"
#include "peer/server/peer_server.hpp"
#include "platform/fs/fs.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/lite/job_loop.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace lite_takeover_program {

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
constexpr std::string_view ORIGINAL = "const a = 1;\nconst b = 2;\n";
constexpr std::string_view EDITED = "const a = 1;\nconst b = 20;\n";
constexpr std::string_view FINISHED_EVENT = "virelo://tavrin-lite-finished";

Reply silence() {
  return Reply::sse({support::chunk_event(Json::object(), "stop"), support::usage_event(4, 0)});
}
// A structured answer that comes after `delay`, so that a test can script
// what depends on the job (its receipt path) before the loop goes on.
Reply structured(const std::string& name, const Json& arguments, std::chrono::milliseconds delay = 0ms) {
  Reply reply = support::whole_tool_call_reply(name, arguments);
  if (delay.count() > 0) {
    reply.steps.insert(reply.steps.begin(), FakeModelServer::Step{FakeModelServer::Step::Kind::Delay, "", delay});
    reply.chunked = true;
  }
  return reply;
}

FakeModelServer::Matcher proxy() {
  return [](const FakeModelServer::Request& r) { return r.streamed() && offers_tool(r, DONE_TOOL); };
}
FakeModelServer::Matcher coding_agent() {
  return [](const FakeModelServer::Request& r) { return offers_tool(r, "workspace_read_files") && !offers_tool(r, DONE_TOOL); };
}
FakeModelServer::Matcher mint() { return FakeModelServer::forced_tool("tavrin_lite_intent"); }
FakeModelServer::Matcher cold_check() { return FakeModelServer::forced_tool("tavrin_lite_handback"); }

Json minted() {
  return Json{{"outcome_intent", "b is twenty in src/calc.txt"},
              {"handback_trigger", "src/calc.txt says const b = 20"},
              {"receipt_must_contain", "What changed and where."}};
}

struct LiteProgram {
  support::TempHome home{"lite-takeover-program"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<tavrin_host::TavrinHostController> jobs;
  FakeModelServer server;
  fs::path project = home.root() / "project";

  LiteProgram() : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
    jobs = app.state->get<tavrin_host::TavrinHostController>();
    // The retries of a failing call need not wait out the production pause.
    app.state->manage(std::make_shared<tavrin_host::lite::LiteTuning>(tavrin_host::lite::LiteTuning{5ms}));
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "calc.txt") << ORIGINAL;
    EXPECT_TRUE(lanes->bind_chat("chat-1", project.string()));
    EXPECT_TRUE(call("virelo_tavrin_coding_ready",
                     Json{{"request", {{"ready", true}, {"workspaceRoot", project.string()}}}}));
  }
  ~LiteProgram() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }

  Json llm() const {
    return Json{{"provider", "openai_compatible"}, {"apiKey", "sk-test"}, {"model", "test/proxy"},
                {"endpoint", server.endpoint()}};
  }

  // Starts the takeover of chat-1; the job id.
  std::string start(const std::string& briefing) {
    Json request = llm();
    request["threadId"] = "chat-1";
    request["triggerQuery"] = briefing;
    auto started = call("virelo_tavrin_lite_start", Json{{"request", request}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return "";
    EXPECT_EQ((*started)["status"], "running");
    EXPECT_EQ((*started)["jobKind"], "lite");
    return (*started)["jobId"];
  }

  std::string receipt_path(const std::string& job_id) {
    auto record = jobs->record(job_id);
    return record ? record->receipt_path : "";
  }

  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : app.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // The settle of the job (paused and resumed events are not ends).
  Json wait_settled(const std::string& job_id) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Json& e : events(FINISHED_EVENT)) {
        if (e["jobId"] == job_id && e["status"] != "paused" && e["status"] != "resumed") return e;
      }
      std::this_thread::sleep_for(10ms);
    }
    return Json();
  }

  std::size_t count(const FakeModelServer::Matcher& matcher) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += matcher(r) ? 1 : 0;
    return n;
  }

  // The last user message of each request the matcher takes.
  std::vector<std::string> last_user_messages(const FakeModelServer::Matcher& matcher) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (!matcher(r)) continue;
      std::string last;
      for (const Json& m : r.body.value("messages", Json::array())) {
        if (m.value("role", "") == "user") last = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
      }
      out.push_back(last);
    }
    return out;
  }

  std::vector<std::string> wake_actors(const std::string& job_id) {
    std::vector<std::string> out;
    auto wakes = jobs->wakes_for_job(job_id);
    if (!wakes) return out;
    for (const auto& wake : *wakes) out.push_back(wake.to_json()["actor"].get<std::string>());
    return out;
  }

  // The coding agent edits calc.txt, writes the receipt, and says so.
  void script_coding_work(const std::string& receipt) {
    server.on(coding_agent(), streamed_tool_call("workspace_read_files", Json{{"paths", {"src/calc.txt"}}}), 1);
    server.on(coding_agent(),
              streamed_tool_call("files_make_edits", Json{{"edits",
                                                  {{{"path", "src/calc.txt"},
                                                    {"exact_text_to_replace", "const b = 2;"},
                                                    {"replacement_text", "const b = 20;"}}}}}),
              1);
    server.on(coding_agent(),
              streamed_tool_call("files_create_new",
                        Json{{"path", receipt}, {"content", "# Handback\n\nsrc/calc.txt: b is now 20.\n"}}),
              1);
    server.on(coding_agent(), streamed_speech("Changed b to 20 and wrote the receipt."), 1);
  }
};

TEST(LiteTakeoverProgramIntegration, AProxyDrivesTheChatToAReceiptAndTheColdCheckHandsItBack) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 800ms), 1);
  const std::string job_id = p.start("Make b twenty");
  ASSERT_FALSE(job_id.empty());
  const std::string receipt = p.receipt_path(job_id);
  ASSERT_TRUE(receipt.starts_with("_TavrinHandback/")) << receipt;

  p.server.on(proxy(), streamed_speech("In src/calc.txt make b twenty, then write the handback receipt at " + receipt + "."),
              1);
  p.script_coding_work(receipt);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);
  p.server.on(cold_check(),
              structured("tavrin_lite_handback", Json{{"verdict", "hand_back"}, {"why", "The receipt shows b = 20."}}),
              1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(finished["summary"], "The receipt shows b = 20.");
  EXPECT_EQ(finished["rounds"], 1);
  EXPECT_EQ(finished["threadId"], "chat-1");
  EXPECT_EQ(finished["outcomeIntent"], "b is twenty in src/calc.txt");
  EXPECT_TRUE(finished["blocker"].is_null());
  EXPECT_EQ(finished["usage"]["wakeCount"], 5);
  EXPECT_GT(finished["usage"]["totalTokens"].get<int>(), 0);

  // The project was edited and the receipt written inside it by the chat's own turn.
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), EDITED);
  EXPECT_NE(platform::fs::read_file(p.project / receipt).value_or("").find("b is now 20"), std::string::npos);
  EXPECT_EQ(p.wake_actors(job_id),
            (std::vector<std::string>{"lite_intent", "lite_proxy", "coding", "lite_proxy", "lite_handback"}));

  // The proxy's message went into the chat in the user's seat, marked as the proxy's.
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(p.project);
  ASSERT_TRUE(database) << database.error();
  auto stored = workspace_brain::load_thread(*database, "chat-1");
  ASSERT_TRUE(stored && *stored);
  const Json& turns = (**stored)["turns"];
  ASSERT_EQ(turns.size(), 1u) << turns.dump(1).substr(0, 2000);
  EXPECT_NE(turns[0].dump().find("make b twenty"), std::string::npos);
  EXPECT_NE(turns[0].dump().find("\"viaTavrin\":true"), std::string::npos);

  // The takeover is gone from the registry, its handle and window binding too.
  EXPECT_FALSE(p.jobs->record(job_id));
  EXPECT_FALSE(p.jobs->has_handle(job_id));
  EXPECT_FALSE(p.app.state->get<turn_bus::HostTurnDispatch>()->window_for_job(job_id));
}

// The coding agent of a takeover asks a question: no card opens in the
// window; the questions end the coding turn as its reply, the proxy reads
// them on its next wake and answers with its next message.
TEST(LiteTakeoverProgramIntegration, AQuestionFromTheCodingAgentGoesToTheProxyAndEndsTheTurn) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 800ms), 1);
  const std::string job_id = p.start("Make b twenty");
  ASSERT_FALSE(job_id.empty());
  const std::string receipt = p.receipt_path(job_id);
  ASSERT_FALSE(receipt.empty());

  const Json questions = Json::parse(R"json([{"id": "form", "prompt": "How should b be written?",
      "options": [{"id": "lit", "label": "A plain 20 (Recommended)"}, {"id": "sum", "label": "As 2 * 10"}]}])json");
  const std::string asked = "Two ways to write it.\n\nHow should b be written?\n- A plain 20 (Recommended)\n- As 2 * 10";
  p.server.on(proxy(), streamed_speech("In src/calc.txt make b twenty."), 1);
  p.server.on(coding_agent(),
              Reply::sse({support::chunk_event(support::content_delta("Two ways to write it.")),
                          support::chunk_event(support::tool_call_delta(0, "call-ask", "user_ask_question",
                                                                        Json{{"questions", questions}}.dump())),
                          support::chunk_event(Json::object(), std::string("tool_calls")), support::usage_event(7, 3)}),
              1);
  p.server.on(proxy(), streamed_speech("A plain 20. Write the handback receipt at " + receipt + "."), 1);
  p.script_coding_work(receipt);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);
  p.server.on(cold_check(),
              structured("tavrin_lite_handback", Json{{"verdict", "hand_back"}, {"why", "The receipt shows b = 20."}}),
              1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(finished["rounds"], 2);
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), EDITED);

  // The asking turn made one model call: the ask sealed it.
  const std::vector<FakeModelServer::Request> requests = p.server.requests();
  std::vector<const FakeModelServer::Request*> coder, proxied;
  for (const auto& r : requests) {
    if (coding_agent()(r)) coder.push_back(&r);
    if (proxy()(r)) proxied.push_back(&r);
  }
  ASSERT_EQ(coder.size(), 5u);
  EXPECT_TRUE(offers_tool(*coder[0], "user_ask_question"));
  ASSERT_EQ(proxied.size(), 3u);
  // The proxy's wake after the asking turn sees the questions as the coding
  // agent's words.
  bool seen = false;
  for (const Json& m : proxied[1]->body["messages"]) {
    if (m["content"].is_string() && m["content"].get<std::string>().find(asked) != std::string::npos) seen = true;
  }
  EXPECT_TRUE(seen) << proxied[1]->body["messages"].dump(1).substr(0, 4000);

  for (const auto& e : p.app.shell->events("main")) {
    EXPECT_FALSE(e.name == turn_bus::REQUEST_EVENT && e.payload.value("action", "") == "host_turn_ask")
        << "no question card in the window";
  }
}

TEST(LiteTakeoverProgramIntegration, TwoEmptyMessagesInARowFailTheTakeover) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted()), 1);
  p.server.on(proxy(), silence(), 2);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const std::string job_id = p.start("Make b twenty");
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "failed");
  EXPECT_EQ(finished["summary"], "Tavrin Lite returned an empty next message.");
  EXPECT_EQ(finished["rounds"], 0);
  EXPECT_EQ(p.count(proxy()), 2u);
  EXPECT_EQ(p.count(coding_agent()), 0u) << "no coding turn ran";
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), ORIGINAL);
}

// The proxy calls done before there is a receipt (the coder is told to write
// it and the call is forgotten); the cold check sends it back for one more
// move; its next done with the receipt settles without a second check.
TEST(LiteTakeoverProgramIntegration, KeepWorkingThenADoneWithTheReceiptSettlesWithoutAnotherCheck) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 800ms), 1);
  const std::string job_id = p.start("Make b twenty");
  const std::string receipt = p.receipt_path(job_id);
  ASSERT_FALSE(receipt.empty());

  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "too early"}}), 1);
  p.server.on(coding_agent(),
              streamed_tool_call("files_create_new", Json{{"path", receipt}, {"content", "# Handback\n\nNothing yet.\n"}}), 1);
  p.server.on(coding_agent(), streamed_speech("Receipt written."), 1);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "first claim"}}), 1);
  p.server.on(cold_check(),
              structured("tavrin_lite_handback",
                         Json{{"verdict", "keep_working"}, {"why", "b is unchanged."}, {"focus", "Make b twenty."}}),
              1);
  p.server.on(proxy(), streamed_speech("Now make b twenty in src/calc.txt."), 1);
  p.server.on(coding_agent(), streamed_tool_call("workspace_read_files", Json{{"paths", {"src/calc.txt"}}}), 1);
  p.server.on(coding_agent(),
              streamed_tool_call("files_make_edits", Json{{"edits",
                                                  {{{"path", "src/calc.txt"},
                                                    {"exact_text_to_replace", "const b = 2;"},
                                                    {"replacement_text", "const b = 20;"}}}}}),
              1);
  p.server.on(coding_agent(), streamed_speech("Done."), 1);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{}), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  // The second done call named no summary.
  EXPECT_EQ(finished["summary"], "Outcome Intent delivered.");
  EXPECT_EQ(finished["rounds"], 2);
  EXPECT_EQ(p.count(cold_check()), 1u);
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), EDITED);

  // The early done became the receipt instruction for the coder, and the
  // focus of the turned-down handback reached the proxy.
  const auto to_coder = p.last_user_messages(coding_agent());
  ASSERT_FALSE(to_coder.empty());
  EXPECT_NE(to_coder.front().find("Write the Tavrin handback receipt to `" + receipt + "`"), std::string::npos)
      << to_coder.front();
  bool focus_seen = false;
  for (const auto& r : p.server.requests()) {
    if (proxy()(r) && r.body.dump().find("Make b twenty.") != std::string::npos) focus_seen = true;
  }
  EXPECT_TRUE(focus_seen);
}

// A handback with gaps: one more coding turn stamps them on the work, and
// its completion settles the job with what the cold check said.
TEST(LiteTakeoverProgramIntegration, AHandbackWithGapsStampsThenSettles) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 800ms), 1);
  const std::string job_id = p.start("Make b twenty");
  const std::string receipt = p.receipt_path(job_id);
  ASSERT_FALSE(receipt.empty());

  p.server.on(proxy(), streamed_speech("Make b twenty and write the receipt at " + receipt + "."), 1);
  p.script_coding_work(receipt);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);
  p.server.on(cold_check(),
              structured("tavrin_lite_handback", Json{{"verdict", "hand_back_with_gaps"},
                                                      {"why", "Works, untested."},
                                                      {"gaps", "No test covers b."}}),
              1);
  p.server.on(coding_agent(), streamed_speech("Stamped the gaps on the receipt."), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));

  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(finished["summary"], "Works, untested.");
  EXPECT_EQ(finished["rounds"], 2);
  EXPECT_EQ(p.count(proxy()), 2u) << "the stamp needs no proxy wake";
  const auto to_coder = p.last_user_messages(coding_agent());
  ASSERT_FALSE(to_coder.empty());
  EXPECT_NE(to_coder.back().find("No test covers b."), std::string::npos) << to_coder.back();
}

// A terminal's `handle` through the program's peer server: a new chat in the
// folder is taken over, and the terminal prints the handback when it ends.
TEST(LiteTakeoverProgramIntegration, HandleFromATerminalPrintsTheHandback) {
  LiteProgram p;
  auto seat = p.app.state->get<turn_bus::provider_seat::HostProviderSeat>();
  ASSERT_TRUE(seat);
  seat->replace(turn_bus::provider_seat::BackendModelConfig{
      "openai_compatible", "sk-test", "test/proxy", "", p.server.endpoint(), std::nullopt});
  ASSERT_TRUE(peer::server::init_peer(p.app.handle(), {{28851, 28870}}));
  const fs::path session = p.home.root() / "config" / "VudovoVeviz" / "peer-session.json";
  const auto listening = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(session) && std::chrono::steady_clock::now() < listening) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(session));

  // Until the job exists its receipt path is unknown: the mint waits for the
  // script, which reads the path from the registry once the job is there.
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 1500ms), 1);
  std::thread scripter([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string receipt;
    while (receipt.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& id : p.jobs->live_job_ids()) receipt = p.receipt_path(id);
      std::this_thread::sleep_for(2ms);
    }
    p.server.on(proxy(), streamed_speech("Make b twenty and write the receipt at " + receipt + "."), 1);
    p.script_coding_work(receipt);
    p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);
    p.server.on(cold_check(),
                structured("tavrin_lite_handback", Json{{"verdict", "hand_back"}, {"why", "Receipt matches."}}), 1);
    p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  });

  std::ostringstream out, err;
  peer::cli::ClientEnvironment env;
  env.out = &out;
  env.err = &err;
  env.launch_gui = [] { return platform::Result<void>(platform::fail("the program already runs")); };
  const auto code = peer::cli::run_client({"handle", "-f", p.project.string(), "make", "b", "twenty"}, env);
  scripter.join();
  peer::server::shutdown_peer(p.app.handle());

  ASSERT_EQ(code, 0) << out.str() << err.str();
  const std::string printed = out.str();
  EXPECT_NE(printed.find("\xe2\x9c\x94 Tavrin Lite is on it."), std::string::npos) << printed;
  EXPECT_NE(printed.find("\xe2\x9c\x94 Handed back: done\n  Receipt matches.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  Rounds   1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  Receipt  " + (p.project / "_TavrinHandback").string()), std::string::npos) << printed;
  EXPECT_EQ(platform::fs::read_file(p.project / "src" / "calc.txt").value_or(""), EDITED);
}

// A mint without a handback trigger cannot start the rounds; the intent wake
// itself still closed as answered.
TEST(LiteTakeoverProgramIntegration, AMintWithoutATriggerFailsBeforeAnyRound) {
  LiteProgram p;
  Json incomplete = minted();
  incomplete["handback_trigger"] = "  ";
  p.server.on(mint(), structured("tavrin_lite_intent", incomplete), 1);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const std::string job_id = p.start("Make b twenty");
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "failed");
  EXPECT_EQ(finished["summary"], "Tavrin Lite failed: Could not mint a handback stop from this chat.");
  EXPECT_EQ(finished["rounds"], 0);
  EXPECT_EQ(p.count(proxy()), 0u);
  auto wakes = p.jobs->wakes_for_job(job_id);
  ASSERT_TRUE(wakes && wakes->size() == 1u);
  EXPECT_EQ(wakes->front().to_json()["result"], "ok");
}

// A cold check that fails for good does not lose the work: the takeover is
// handed back with the proxy's own summary.
TEST(LiteTakeoverProgramIntegration, AColdCheckThatFailsForGoodHandsBackWithTheProxysSummary) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted(), 800ms), 1);
  const std::string job_id = p.start("Make b twenty");
  const std::string receipt = p.receipt_path(job_id);
  ASSERT_FALSE(receipt.empty());
  p.server.on(proxy(), streamed_speech("Make b twenty and write the receipt at " + receipt + "."), 1);
  p.script_coding_work(receipt);
  p.server.on(proxy(), streamed_tool_call(DONE_TOOL, Json{{"summary", "b is twenty."}}), 1);
  p.server.on(cold_check(), Reply::whole(400, R"({"error":{"message":"schema refused"}})"));
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(finished["summary"], "b is twenty.");
  EXPECT_EQ(p.count(cold_check()), 1u) << "a 400 is not retried";
}

// The provider fails the proxy twice in a row: the first is retried at once,
// the second parks the takeover until the user resumes it, and the run then
// goes on where it stopped.
TEST(LiteTakeoverProgramIntegration, ARepeatedProviderFailureParksTheTakeoverUntilItIsResumed) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted()), 1);
  p.server.on(proxy(), Reply::whole(503, R"({"error":{"message":"upstream unavailable"}})"), 6);
  p.server.on(proxy(), silence(), 2);
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const std::string job_id = p.start("Make b twenty");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (p.events(FINISHED_EVENT).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(p.events(FINISHED_EVENT).empty());
  const Json paused = p.events(FINISHED_EVENT).front();
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["pauseReason"], "provider");
  EXPECT_TRUE(paused["summary"].get<std::string>().starts_with("Paused. Model provider error. ")) << paused;
  EXPECT_EQ(p.jobs->record(job_id)->status, "paused");
  // Each failed wake made its three attempts: the first, then the retry.
  EXPECT_EQ(p.count(proxy()), 6u);

  // The window's resume of a parked job.
  Json resume = p.llm();
  resume["jobId"] = job_id;
  resume["projectFolder"] = p.project.string();
  auto resumed = p.call("virelo_tavrin_resume_job", Json{{"request", resume}});
  ASSERT_TRUE(resumed) << resumed.error();
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "failed");
  EXPECT_EQ(finished["summary"], "Tavrin Lite returned an empty next message.");
  const auto all = p.events(FINISHED_EVENT);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]["status"], "resumed");
  EXPECT_TRUE(all[1]["pauseReason"].is_null());
}

// The person pauses the takeover from its box while the coding agent works:
// it parks in place, the box reads paused, and the resume sends the cut-off
// message to the coding agent again.
TEST(LiteTakeoverProgramIntegration, APauseFromTheTakeoverBoxParksItAndTheResumeGoesOn) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted()), 1);
  p.server.on(proxy(), streamed_speech("In src/calc.txt make b twenty."), 1);
  p.server.on(coding_agent(), Reply::chunks({}).then_hang());
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const std::string job_id = p.start("Make b twenty");
  const auto wait_for = [](const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return ready();
  };
  ASSERT_TRUE(wait_for([&] { return p.count(coding_agent()) == 1; }));

  const Json by_id{{"request", {{"jobId", job_id}}}};
  auto paused = p.call("virelo_tavrin_pause_job", by_id);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, 1);
  EXPECT_EQ(p.jobs->record(job_id)->status, "paused");
  ASSERT_FALSE(p.events(FINISHED_EVENT).empty());
  const Json parked = p.events(FINISHED_EVENT).front();
  EXPECT_EQ(parked["status"], "paused");
  EXPECT_EQ(parked["pauseReason"], "user");
  EXPECT_EQ(parked["summary"], "Paused by you.");
  // A takeover has no seal: the jobs panel's paused receipt is not for it.
  EXPECT_TRUE(p.events("virelo://tavrin-paused").empty());

  Json resume = p.llm();
  resume["jobId"] = job_id;
  resume["projectFolder"] = p.project.string();
  auto resumed = p.call("virelo_tavrin_resume_job", Json{{"request", resume}});
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_TRUE(wait_for([&] { return p.count(coding_agent()) == 2; }));
  EXPECT_EQ(p.jobs->record(job_id)->status, "running");
  const auto sent = p.last_user_messages(coding_agent());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  const auto all = p.events(FINISHED_EVENT);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["status"], "resumed");

  auto cancelled = p.call("virelo_tavrin_cancel_job", by_id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "cancelled");
}

// The person presses Stop in the takeover's own chat while the coding turn
// runs: the takeover halts as a pause, not a cancel. It parks in place, the
// box reads paused, and its resume sends the cut-off message again.
TEST(LiteTakeoverProgramIntegration, AStopInTheTakeoversChatParksItAndTheResumeSendsTheMessageAgain) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted()), 1);
  p.server.on(proxy(), streamed_speech("In src/calc.txt make b twenty."), 1);
  p.server.on(coding_agent(), Reply::chunks({}).then_hang());
  p.server.on(FakeModelServer::any(), streamed_speech("ok"));
  const std::string job_id = p.start("Make b twenty");
  const auto wait_for = [](const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return ready();
  };
  ASSERT_TRUE(wait_for([&] { return p.count(coding_agent()) == 1; }));
  ASSERT_EQ(p.lanes->stop_turn("chat-1"), chat_lanes::StopTurnOutcome::stopped);
  ASSERT_TRUE(wait_for([&] { return !p.events(FINISHED_EVENT).empty(); })) << "no word after the stop";
  const Json parked = p.events(FINISHED_EVENT).front();
  EXPECT_EQ(parked["status"], "paused") << parked.dump();
  EXPECT_EQ(parked["pauseReason"], "user");
  EXPECT_EQ(parked["summary"], "Paused by you.");
  EXPECT_EQ(parked["rounds"], 1);
  ASSERT_TRUE(p.jobs->record(job_id)) << "the takeover left the registry";
  EXPECT_EQ(p.jobs->record(job_id)->status, "paused");
  EXPECT_EQ(p.jobs->supervisor().state(job_id), tavrin::supervisor::JOB_PARKED);

  Json resume = p.llm();
  resume["jobId"] = job_id;
  resume["projectFolder"] = p.project.string();
  auto resumed = p.call("virelo_tavrin_resume_job", Json{{"request", resume}});
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_TRUE(wait_for([&] { return p.count(coding_agent()) == 2; }));
  EXPECT_EQ(p.jobs->record(job_id)->status, "running");
  const auto sent = p.last_user_messages(coding_agent());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(p.wake_actors(job_id).back(), "coding");

  auto cancelled = p.call("virelo_tavrin_cancel_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  const Json finished = p.wait_settled(job_id);
  ASSERT_TRUE(finished.is_object()) << "no settle";
  EXPECT_EQ(finished["status"], "cancelled");
}

// The person presses Stop in the takeover's chat while it still mints its
// terms and the model never answers, in the window or from remote control:
// no chat turn runs there, and the Stop pauses the takeover as the box's
// Pause does rather than doing nothing.
TEST(LiteTakeoverProgramIntegration, AStopInTheChatWhileTheMintHangsPausesTheTakeover) {
  struct Door {
    std::string name;
    std::function<bool(LiteProgram&)> stop;
  };
  const std::vector<Door> doors = {
      {"the window's Stop",
       [](LiteProgram& p) {
         auto stopped = p.call("virelo_host_chat_turn_stop", Json{{"request", {{"threadId", "chat-1"}}}});
         EXPECT_TRUE(stopped) << stopped.error();
         return stopped && *stopped == true;
       }},
      {"remote control's Stop",
       [](LiteProgram& p) {
         const Json payload{{"type", "host_chat_turn_stop"}, {"threadId", "chat-1"}};
         const auto done = gateway::commands::dispatch(
             p.app.handle(), gateway::protocol::BrokerCommand{"m", "host_chat_turn_stop", std::nullopt, payload});
         return done.text == "stopped";
       }},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    LiteProgram p;
    p.server.on(mint(), Reply::chunks({}).then_hang());
    p.server.on(FakeModelServer::any(), streamed_speech("ok"));
    const std::string job_id = p.start("Make b twenty");
    const auto wait_for = [](const std::function<bool()>& ready) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      return ready();
    };
    ASSERT_TRUE(wait_for([&] { return p.count(mint()) == 1; }));

    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(door.stop(p)) << "the Stop found nothing to stop";
    ASSERT_TRUE(wait_for([&] { return !p.events(FINISHED_EVENT).empty(); })) << "no word after the stop";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    std::printf("[ lite     ] %s during a hung mint parked the takeover in %lld ms\n", door.name.c_str(),
                static_cast<long long>(took.count()));
    const Json parked = p.events(FINISHED_EVENT).front();
    EXPECT_EQ(parked["status"], "paused") << parked.dump();
    EXPECT_EQ(parked["summary"], "Paused by you.");
    ASSERT_TRUE(wait_for([&] { return p.jobs->record(job_id) && p.jobs->record(job_id)->status == "paused"; }));
    EXPECT_EQ(p.count(mint()), 1u) << "the hung mint was asked again";

    auto cancelled = p.call("virelo_tavrin_cancel_job", Json{{"request", {{"jobId", job_id}}}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    const Json finished = p.wait_settled(job_id);
    ASSERT_TRUE(finished.is_object()) << "no settle";
    EXPECT_EQ(finished["status"], "cancelled");
  }
}

// Quit while the takeover's coding turn runs: a takeover lives in memory
// only, so it ends at once saying the program closed (it waited out the
// jobs' 1.8 s seal wait and then read "Task Ready to Begin"), and the cut-off
// turn is stored saying the same.
TEST(LiteTakeoverProgramIntegration, AQuitDuringACodingTurnEndsTheTakeoverSayingTheProgramClosed) {
  LiteProgram p;
  p.server.on(mint(), structured("tavrin_lite_intent", minted()), 1);
  p.server.on(proxy(), streamed_speech("Make b twenty in src/calc.txt."), 1);
  p.server.on(coding_agent(), Reply::chunks({}).then_hang());
  const std::string job_id = p.start("Make b twenty");
  const auto coding = std::chrono::steady_clock::now() + 30s;
  while (p.count(coding_agent()) == 0 && std::chrono::steady_clock::now() < coding) std::this_thread::sleep_for(5ms);
  ASSERT_GT(p.count(coding_agent()), 0u) << "the coding turn never asked its model";

  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(app::shut_down_program(p.app.handle(), {.refuse_later_tasks = false}).empty());
  // Well under the jobs' 1.8 s seal wait, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);

  const Json settled = p.wait_settled(job_id);
  ASSERT_TRUE(settled.is_object()) << "the takeover never ended";
  EXPECT_EQ(settled.value("status", ""), "cancelled");
  EXPECT_EQ(settled.value("summary", ""), tavrin_host::lite::LITE_PROGRAM_CLOSED_SUMMARY);

  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(p.project);
  ASSERT_TRUE(database);
  auto thread = workspace_brain::load_thread(*database, "chat-1");
  ASSERT_TRUE(thread && *thread);
  const Json& turns = (**thread)["turns"];
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().value("status", ""), "cancelled");
  EXPECT_EQ(turns.back().value("error", ""), "Stopped because the program was closed.");
}

}  // namespace lite_takeover_program
