// The Designer in the program as it is wired: "@designer <brief>" sent
// through the chat-turn start takes the chat over, the fight runs against
// the fake model server, each challenge runs a real coding turn in the chat
// and the end arrives on "virelo://designer-finished".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/fs/fs.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/designer/fight.hpp"
#include "tavrin_host/designer/mandates.hpp"
#include "tavrin_host/designer/start.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

namespace fs = std::filesystem;
namespace designer = tavrin_host::designer;
using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

using app_tests::NoFolderChooser;

// Packs tool calls into one streamed assistant message. Each pair becomes a delta with its own
// index and id, so two calls arrive as call-0 and call-1 of the same reply; that is how a
// challenge and a sign-off can reach the Designer's loop together.
Reply designer_calls(const std::vector<std::pair<std::string, Json>>& calls) {
  std::vector<Json> events;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    events.push_back(support::chunk_event(support::tool_call_delta(static_cast<std::int64_t>(i),
                                                                   "call-" + std::to_string(i), calls[i].first,
                                                                   calls[i].second.dump())));
  }
  // The finish event follows the deltas and carries the reason "tool_calls"; the usage event
  // closes the stream.
  events.push_back(support::chunk_event(Json::object(), std::string("tool_calls")));
  events.push_back(support::usage_event(40, 10, 0.01));
  return Reply::sse(events);
}
// The findings are fixed because no test looks at them. The stance is what ends up in the design
// system, and must_change is what the coding turn is told to do.
Reply challenge(const std::string& stance, const std::string& must_change) {
  return designer_calls({{"issue_design_challenge",
                          Json{{"findings", "Two primary buttons."},
                               {"proposed_stance", stance},
                               {"must_change", must_change}}}});
}
// The summary becomes the design system only when no stance was proposed earlier; after a
// challenge with a stance, the stance is what gets delivered.
Reply sign_off(const std::string& summary) {
  return designer_calls({{"mark_design_signed_off", Json{{"summary", summary}}}});
}
// A reply in words that ends with "stop" and calls no tool. It serves as the Coder's answer, as
// the catch-all for other requests, and as a Designer that neither challenges nor signs off.
Reply said(const std::string& text) {
  return Reply::sse({support::chunk_event(support::content_delta(text)), support::chunk_event(Json::object(), "stop"),
                     support::usage_event(5, 2)});
}

// Judges a request by the tools it offers the model, not by what the model called. A body without
// a tools list, or an entry without a function name, falls back to empty values and gives false.
bool offers_tool(const FakeModelServer::Request& request, std::string_view tool) {
  for (const Json& offered : request.body.value("tools", Json::array())) {
    if (offered.value("function", Json::object()).value("name", "") == tool) return true;
  }
  return false;
}
// Both actors talk to the same fake endpoint, so a request is told apart by its tools: the
// challenge tool marks a Designer wake.
FakeModelServer::Matcher the_designer() {
  return [](const FakeModelServer::Request& r) { return offers_tool(r, "issue_design_challenge"); };
}
// Leaving out requests that offer the challenge tool keeps the two matchers disjoint, so the order
// in which a test registers them cannot send a Designer wake to the Coder's reply.
FakeModelServer::Matcher the_coder() {
  return [](const FakeModelServer::Request& r) {
    return offers_tool(r, "workspace_read_files") && !offers_tool(r, "issue_design_challenge");
  };
}

constexpr std::string_view CHAT = "chat-design";

// One whole program per test: its own home, window, model server and project folder. Member order
// matters. The home comes first because project is derived from it, and members are destroyed in
// reverse, so the home outlives the app and the server. The destructor body runs before any member
// goes, which means the program is shut down while the fake server can still answer.
struct DesignerProgram {
  support::TempHome home{"designer-program"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  FakeModelServer server;
  fs::path project = home.root() / "project";
  // Read by the member initializer, before the constructor body installs the local addresses, so
  // it holds what the destructor must put back.
  llm::Endpoints endpoints_before = llm::current_endpoints();

  // The addresses are replaced before the desktop state is set up and before a test can send
  // anything, so no message starts with the production ones. The lanes need the app handle as
  // well, and get it once they exist.
  DesignerProgram() : app(support::RecordingApp::start(*app::build_command_table())) {
    // A typed message tells the maker's services; here they are this
    // machine's fake server, so nothing leaves 127.0.0.1.
    llm::Endpoints local = endpoints_before;
    local.maker_web_base = server.base_url();
    // The fake server is reached over loopback HTTP, so that is allowed before the endpoints
    // pointing at it are installed.
    llm::allow_loopback_http_for_tests(true);
    llm::set_endpoints(local);
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
    // No test waits out the production pause between model attempts.
    app.state->manage(std::make_shared<designer::DesignerTuning>(designer::DesignerTuning{5ms}));
    // An output stream does not create folders, so the project folder has to exist before the page
    // is written. The page holds the two competing buttons the challenges talk about.
    fs::create_directories(project);
    std::ofstream(project / "index.html") << "<button>Save</button><button>Save all</button>\n";
  }
  // Three steps in a fixed order: wait for the reports, shut the program down, restore the
  // endpoints. Restoring any earlier would let work that is still running see the production
  // addresses.
  ~DesignerProgram() {
    // The reports go out on their own; each message's is let arrive here
    // before the production addresses come back.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Compares the reports the server has received with the messages sent through call(). A test
    // that sent none, such as RefusedStarts, skips the loop; one whose report does not come is
    // held for five seconds at most.
    while (usage_reports() < messages_sent && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false});
    // The endpoints are held outside the fixture and the next one saves whatever it finds. Without
    // this line it would save, and later restore, the address of a server that is gone.
    llm::set_endpoints(endpoints_before);
  }

  // Raised by call() for chat-turn starts, and read by the destructor to know how many reports to
  // expect.
  std::size_t messages_sent = 0;
  // Counts afresh from the server's request log, so it can be polled while requests are still
  // coming in.
  std::size_t usage_reports() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.raw.target == "/api/analytics/event" ? 1 : 0;
    return count;
  }

  // The way a test plays the window: it invokes a command by name as "main". The counter goes up
  // before the invoke, so a start that is refused counts as a message too.
  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    if (name == "virelo_host_chat_turn_start") ++messages_sent;
    return app.shell->invoke("main", std::move(name), std::move(args));
  }

  // The model choice as the window would send it. Its endpoint is the fake server, so Designer
  // wakes and coding turns both land there.
  Json llm() const {
    return Json{{"provider", "openai_compatible"}, {"model", "test/designer"}, {"apiKey", "sk-test"},
                {"endpoint", server.endpoint()}};
  }

  // Starts a turn in CHAT with the project folder bound, which a Designer start requires. The
  // reply tells only that the start was accepted or refused; the end of the fight has to be
  // awaited with wait_for().
  app_shell::CommandReply send(const std::string& text) {
    return call("virelo_host_chat_turn_start",
                Json{{"request",
                      {{"threadId", CHAT}, {"text", text}, {"workspaceRoot", project.string()},
                       {"turnId", "turn-1"}, {"llm", llm()}}}});
  }

  // Settles the shell before reading, then keeps the payloads of one event name in recorded order.
  // An empty result means the window has not been sent that event so far.
  std::vector<Json> events(std::string_view name) {
    app.shell->settle();
    std::vector<Json> out;
    for (const auto& e : app.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // Polls events() and returns the first payload of that name. When the limit passes it returns a
  // null Json instead of failing, so a test that needs the event checks is_object() or compares
  // the whole payload.
  Json wait_for(std::string_view event, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto seen = events(event);
      if (!seen.empty()) return seen.front();
      std::this_thread::sleep_for(10ms);
    }
    return Json();
  }

  // Counts model requests, not wakes: a wake that is retried after provider errors appears once
  // per attempt. The test for the tool is the same one the_designer() uses, so what was answered
  // and what is counted agree.
  std::vector<FakeModelServer::Request> designer_requests() const {
    std::vector<FakeModelServer::Request> out;
    for (auto& request : server.requests()) {
      if (offers_tool(request, "issue_design_challenge")) out.push_back(request);
    }
    return out;
  }
  // The counterpart for coding turns, with the same rule as the_coder(). In these tests the Coder
  // answers without calling tools, so one turn makes one request.
  std::vector<FakeModelServer::Request> coder_requests() const {
    std::vector<FakeModelServer::Request> out;
    for (auto& request : server.requests()) {
      if (offers_tool(request, "workspace_read_files") && !offers_tool(request, "issue_design_challenge")) {
        out.push_back(request);
      }
    }
    return out;
  }

  // The marker keeps an unwritten file apart from an empty one, so a test can assert that nothing
  // was delivered.
  std::string design_file() const {
    return platform::fs::read_file(project / "design-system.md").value_or("<absent>");
  }

  // The handle is dropped by the settle, after the finished event.
  void wait_settled(const std::string& job_id) {
    // Waits up to 20 seconds and returns quietly either way. A test that depends on the job being
    // gone has to check has_handle() itself afterwards.
    auto controller = app.state->get<tavrin_host::TavrinHostController>();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (controller->has_handle(job_id) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
};

// Walks the messages from the end, so in a long conversation it finds the newest user message.
// Content that is not a plain string is returned as its JSON text, which still allows a substring
// search; with no user message the result is empty.
std::string user_text_of(const FakeModelServer::Request& request) {
  const Json& messages = request.body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it)["role"] == "user") return (*it)["content"].is_string() ? (*it)["content"].get<std::string>()
                                                                     : (*it)["content"].dump();
  }
  return {};
}

// Follows one fight from the typed message to the written file: challenge, coding turn, second
// look, sign-off.
TEST(DesignerProgramIntegration, ChallengeCodingTurnThenSignOffWritesTheDesignSystem) {
  DesignerProgram p;
  // The last argument limits a reply to one use, so the first wake gets the challenge and the
  // second the sign-off. The blanks around the stance are deliberate input: the expected design
  // system below has them trimmed.
  p.server.on(the_designer(), challenge("  One primary action per view. ", "Drop the second Save button."), 1);
  p.server.on(the_designer(), sign_off("One primary action, calm greys."), 1);
  p.server.on(the_coder(), said("Removed the second Save button."), 1);
  // Catches requests that are neither the Designer's nor the Coder's, so they get an answer
  // without using up a scripted reply.
  p.server.on(FakeModelServer::any(), said("ok"));

  // The extra spaces after the tag must not reach the brief: the started event is expected to
  // carry "make the settings page calm".
  auto reply = p.send("@designer   make the settings page calm");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["status"], "started");
  EXPECT_EQ((*reply)["threadId"], CHAT);
  EXPECT_EQ((*reply)["turnId"], "turn-1");
  // The takeover answers in the shape of an ordinary turn start, with no text and no receipts yet.
  // What sets it apart is designerJobId, which the last test checks is not there for a plain turn.
  EXPECT_EQ((*reply)["assistantText"], "");
  EXPECT_EQ((*reply)["mutationReceipts"], Json::array());
  const std::string job_id = (*reply).value("designerJobId", "");
  ASSERT_FALSE(job_id.empty()) << reply->dump();

  const Json started = p.wait_for(designer::DESIGNER_STARTED_EVENT);
  // Comparing the whole object also catches a field that was added or dropped. The brief appears
  // twice, as briefing and as outcomeIntent.
  EXPECT_EQ(started, (Json{{"kind", "codingDesignerStarted"}, {"jobKind", "design"}, {"jobId", job_id},
                           {"threadId", CHAT}, {"briefing", "make the settings page calm"},
                           {"outcomeIntent", "make the settings page calm"}, {"projectFolder", p.project.string()}}));

  const Json finished = p.wait_for(designer::DESIGNER_FINISHED_EVENT);
  // Built from the stance of the challenge, trimmed, under a heading and with a final newline. The
  // sign-off's own summary, which mentions calm greys, does not appear in it.
  const std::string expected_system = "# Design system\n\nOne primary action per view.\n";
  // One challenge led to one coding turn, so rounds is 1; the wake that signs off adds no round.
  EXPECT_EQ(finished, (Json{{"kind", "codingDesignerFinished"}, {"jobKind", "design"}, {"jobId", job_id},
                            {"status", "done"}, {"summary", "Designer signed off; design system delivered."},
                            {"threadId", CHAT}, {"projectFolder", p.project.string()}, {"rounds", 1},
                            {"designSystemMd", expected_system}}));
  EXPECT_EQ(p.design_file(), expected_system);

  // First look: the mandate and the brief alone. The coding turn carries the
  // Coder's mandate and the challenge as the user's message. The re-look
  // sees the design system and the chat's stored conversation.
  const auto wakes = p.designer_requests();
  ASSERT_EQ(wakes.size(), 2u);
  ASSERT_EQ(wakes[0].body["messages"].size(), 2u) << wakes[0].body["messages"].dump();
  EXPECT_EQ(wakes[0].body["messages"][0]["content"], std::string(designer::DESIGNER_MANDATE));
  EXPECT_EQ(user_text_of(wakes[0]), "Begin the design fight. The WHAT: make the settings page calm");
  EXPECT_EQ(wakes[0].body["temperature"], 0.2);
  EXPECT_EQ(wakes[0].body["stream"], true);
  const auto coder = p.coder_requests();
  ASSERT_EQ(coder.size(), 1u);
  // A substring search, because the coding turn wraps the challenge in other text, the mandate
  // among it.
  EXPECT_NE(user_text_of(coder[0]).find("Designer challenge:\nDrop the second Save button."), std::string::npos)
      << user_text_of(coder[0]);
  EXPECT_NE(user_text_of(coder[0]).find("# Coder — agent mandate"), std::string::npos);
  // An exact match: the newest user message of the second look is the prefix followed by the
  // must_change text and nothing more.
  EXPECT_EQ(user_text_of(wakes[1]), std::string(designer::RELOOK_PREFIX) + "Drop the second Save button.");
  // The whole conversation is searched as text, so the checks do not depend on which message holds
  // the stance or the Coder's answer.
  const std::string relook = wakes[1].body["messages"].dump();
  EXPECT_NE(relook.find("One primary action per view."), std::string::npos);
  EXPECT_NE(relook.find("Removed the second Save button."), std::string::npos) << "no transcript seat";

  // The window saw each wake live: two Designer wakes (opened, then done)
  // and one coding wake; the job is gone from the registry.
  p.wait_settled(job_id);
  auto controller = p.app.state->get<tavrin_host::TavrinHostController>();
  // The wake ledger is read after the job has settled: it can still be fetched by job id although
  // the live record is gone.
  auto ledger = controller->wakes_for_job(job_id);
  ASSERT_TRUE(ledger);
  std::vector<std::string> actors;
  for (const auto& wake : *ledger) actors.push_back(std::string(tavrin::ledger::wake_actor_name(wake.actor)));
  // The order matters as much as the names: look, coding turn, second look.
  EXPECT_EQ(actors, (std::vector<std::string>{"lite_proxy", "coding", "lite_proxy"}));
  EXPECT_FALSE(controller->record(job_id).has_value());
  EXPECT_FALSE(controller->live_job_on_thread(CHAT).has_value());
}

// A fight that ended is there after the program starts again: the next
// run's jobs panel lists it with its end, its brief, its wakes and the chat
// it took over, whose coding turn is stored.
TEST(DesignerProgramIntegration, AnEndedFightIsListedWithItsReceiptAndChatAfterARestart) {
  // Stays alive until the end of the test. Its home and project folder are the disk the second
  // program reads, and its endpoints stay in force for that program too.
  DesignerProgram p;
  p.server.on(the_designer(), challenge("One primary action per view.", "Drop the second Save button."), 1);
  p.server.on(the_designer(), sign_off("One primary action."), 1);
  p.server.on(the_coder(), said("Removed the second Save button."), 1);
  p.server.on(FakeModelServer::any(), said("ok"));
  auto reply = p.send("@designer make the settings page calm");
  ASSERT_TRUE(reply) << reply.error();
  const std::string job_id = (*reply).value("designerJobId", "");
  ASSERT_TRUE(p.wait_for(designer::DESIGNER_FINISHED_EVENT).is_object());
  // The finished event comes before the job's handle is dropped, so the test waits for the settle
  // as well before a second program reads the disk.
  p.wait_settled(job_id);

  // The next start of the program: its own registry over the same disk.
  support::RecordingApp later = support::RecordingApp::start(*app::build_command_table());
  auto later_lanes = app::manage_desktop_state(*later.state, std::make_shared<NoFolderChooser>());
  later_lanes->attach_app(later.handle());
  auto listed = later.shell->invoke("main", "virelo_tavrin_past_jobs",
                                    Json{{"request", {{"projectFolder", p.project.string()}}}});
  (void)app::shut_down_program(later.handle(), {.refuse_later_tasks = false});
  // The second program is already shut down here. A failed ASSERT leaves the test at once, so a
  // shutdown placed after it would be skipped.
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump(1);
  const Json& kept = (*listed)[0];
  EXPECT_EQ(kept["jobId"], job_id);
  EXPECT_EQ(kept["jobKind"], "design");
  EXPECT_EQ(kept["status"], "done");
  EXPECT_EQ(kept["summary"], "Designer signed off; design system delivered.");
  EXPECT_EQ(kept["outcomeIntent"], "make the settings page calm");
  EXPECT_EQ(kept["threadId"], CHAT);
  EXPECT_EQ(kept["rounds"], 1);
  // The end time depends on the clock, so only its type is checked.
  EXPECT_TRUE(kept["endedAtMs"].is_number_integer());
  std::vector<std::string> actors;
  for (const auto& wake : kept["wakes"]) actors.push_back(wake.value("actor", "?"));
  EXPECT_EQ(actors, (std::vector<std::string>{"lite_proxy", "coding", "lite_proxy"}));

  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(p.project);
  ASSERT_TRUE(database) << database.error();
  auto stored = workspace_brain::load_thread(*database, std::string(CHAT));
  // Two layers are checked: the outer one is empty when the load failed, the inner one when there
  // is no such thread.
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((**stored).dump().find("Removed the second Save button."), std::string::npos) << (**stored).dump(1);
}

// A fight lives in the program's memory; a quit during its coding turn ends
// it saying the program closed, and that is what the next start lists.
TEST(DesignerProgramIntegration, AQuitDuringAFightEndsItSayingTheProgramClosed) {
  DesignerProgram p;
  p.server.on(the_designer(), challenge("Calm greys.", "Grey it."));
  // The stream sends one word, then hangs without a finish event, so the coding turn is still open
  // when the program is told to quit.
  p.server.on(the_coder(), Reply::sse({support::chunk_event(support::content_delta("Working"))}, false).then_hang());
  p.server.on(FakeModelServer::any(), said("ok"));
  auto reply = p.send("@designer make it calm");
  ASSERT_TRUE(reply) << reply.error();
  const std::string job_id = (*reply).value("designerJobId", "");
  // Quitting before the Coder's request has arrived would test an earlier moment of the fight, so
  // the test first waits until the server has seen it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (p.coder_requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(p.coder_requests().size(), 1u);
  // Before, the fight's task never heard the way out: it held the quit for
  // the whole drain and kept no receipt.
  EXPECT_TRUE(app::shut_down_program(p.app.handle(), {.refuse_later_tasks = false}).empty());

  support::RecordingApp later = support::RecordingApp::start(*app::build_command_table());
  auto later_lanes = app::manage_desktop_state(*later.state, std::make_shared<NoFolderChooser>());
  later_lanes->attach_app(later.handle());
  auto listed = later.shell->invoke("main", "virelo_tavrin_past_jobs",
                                    Json{{"request", {{"projectFolder", p.project.string()}}}});
  (void)app::shut_down_program(later.handle(), {.refuse_later_tasks = false});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump(1);
  EXPECT_EQ((*listed)[0]["jobId"], job_id);
  EXPECT_EQ((*listed)[0]["status"], "cancelled");
  // The status is the same as for a job the user cancelled; the summary is what tells that the
  // program closed.
  EXPECT_EQ((*listed)[0]["summary"], std::string(designer::PROGRAM_CLOSED_SUMMARY));
}

// A table of the ways a fight can end. Each row scripts the Designer's replies and gives the
// status, the counts and the text that must come out, both in the event and on disk.
TEST(DesignerProgramIntegration, TheFightsEndings) {
  struct Case {
    const char* name;
    std::vector<Reply> designer;  // one per wake; the last repeats
    std::string status;
    // An empty summary means the exact words are not fixed, and the loop checks just the "Designer
    // wake failed: " prefix.
    std::string summary;
    // Doubles as the expected number of Coder requests, since each round is one coding turn.
    std::uint32_t rounds;
    // Compared with the requests that reached the server, so retries count: two 503 replies and a
    // sign-off make 3 requests but 0 rounds.
    std::size_t designer_wakes;
    // The text in the finished event. It can differ from the file: the blank must-change row still
    // hands the window its stance, while no file is written because nobody signed off.
    std::string design_system;
    std::string file;
  };
  // The delivered form of "Calm greys.", whether it came from a stance or from the sign-off's
  // summary.
  const std::string stance = "# Design system\n\nCalm greys.\n";
  // Three rows mark boundaries. The ceiling row repeats one challenge: twelve wakes, twelve coding
  // turns and no thirteenth wake. A 503 is tried again within the same wake, while a 400 ends the
  // fight after a single request.
  const Case cases[] = {
      {"the sign-off wins over a challenge in the same reply",
       {designer_calls({{"issue_design_challenge",
                         Json{{"findings", "x"}, {"proposed_stance", "Calm greys."}, {"must_change", "More."}}},
                        {"mark_design_signed_off", Json{{"summary", "Done."}}}})},
       "done", "Designer signed off; design system delivered.", 0, 1, stance, stance},
      {"a sign-off with nothing proposed frames its summary",
       {sign_off("  Calm greys.  ")}, "done", "Designer signed off; design system delivered.", 0, 1, stance, stance},
      {"a blank must-change is blocked with its stance kept",
       {challenge("Calm greys.", "  \n ")}, "blocked", "Designer issued no challenge and did not sign off.", 0, 1,
       stance, "<absent>"},
      {"arguments that are not JSON count as none",
       {designer_calls({{"issue_design_challenge", Json("{not json")}})}, "blocked",
       "Designer issued no challenge and did not sign off.", 0, 1, "", "<absent>"},
      {"no tool call at all", {said("I like it.")}, "blocked", "Designer issued no challenge and did not sign off.", 0,
       1, "", "<absent>"},
      {"twelve challenges reach the ceiling", {challenge("", "Again.")}, "blocked",
       "Designer reached the round ceiling without sign-off.", 12, 12, "", "<absent>"},
      {"two provider errors, then the third attempt signs off",
       {Reply::whole(503, R"({"error":{"message":"busy"}})"), Reply::whole(503, R"({"error":{"message":"busy"}})"),
        sign_off("Calm greys.")},
       "done", "Designer signed off; design system delivered.", 0, 3, stance, stance},
      {"a refused model call fails the wake at once",
       {Reply::whole(400, R"({"error":{"message":"bad model"}})")}, "failed", "", 0, 1, "", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program per row, so no scripted reply, job or design file carries over from the row
    // before.
    DesignerProgram p;
    // Registers all replies but the last for one use each; the last is then registered without a
    // limit. With three replies, 0 and 1 are used once and 2 repeats; with one reply the loop does
    // not run. Writing i + 1 on the left avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < c.designer.size(); ++i) p.server.on(the_designer(), c.designer[i], 1);
    p.server.on(the_designer(), c.designer.back());
    p.server.on(the_coder(), said("Shipped."));
    p.server.on(FakeModelServer::any(), said("ok"));

    auto reply = p.send("@designer make it calm");
    ASSERT_TRUE(reply) << reply.error();
    // The ceiling row goes through twelve wakes and twelve coding turns before its end, so the
    // limit is twice the default.
    const Json finished = p.wait_for(designer::DESIGNER_FINISHED_EVENT, 120s);
    ASSERT_TRUE(finished.is_object());
    EXPECT_EQ(finished["status"], c.status);
    if (c.summary.empty()) {
      // rfind with position 0 can match only at the start, which makes it a prefix test; the rest
      // of the message depends on the provider's error.
      EXPECT_EQ(finished["summary"].get<std::string>().rfind("Designer wake failed: ", 0), 0u) << finished["summary"];
    } else {
      EXPECT_EQ(finished["summary"], c.summary);
    }
    EXPECT_EQ(finished["rounds"], c.rounds);
    EXPECT_EQ(finished["designSystemMd"], c.design_system);
    EXPECT_EQ(p.designer_requests().size(), c.designer_wakes);
    EXPECT_EQ(p.coder_requests().size(), c.rounds);
    EXPECT_EQ(p.design_file(), c.file);
    p.wait_settled((*reply)["designerJobId"]);
  }
}

TEST(DesignerProgramIntegration, ASignOffWhoseFileCannotBeWrittenIsNotReportedDelivered) {
  DesignerProgram p;
  // A folder with the name of the design file makes the write fail while the rest of the project
  // stays usable.
  fs::create_directory(p.project / "design-system.md");
  p.server.on(the_designer(), challenge("Calm greys.", "Grey it."), 1);
  p.server.on(the_designer(), sign_off("Calm."), 1);
  p.server.on(the_coder(), said("Greyed."));
  p.server.on(FakeModelServer::any(), said("ok"));

  ASSERT_TRUE(p.send("@designer make it calm"));
  const Json finished = p.wait_for(designer::DESIGNER_FINISHED_EVENT);
  // The Designer did sign off, but the status follows the delivery: without a written file the job
  // counts as failed. The round already played is still reported.
  EXPECT_EQ(finished["status"], "failed");
  EXPECT_EQ(finished["summary"].get<std::string>().rfind(designer::WRITE_FAILED_PREFIX, 0), 0u) << finished["summary"];
  // The text is not lost: the window receives it whole.
  EXPECT_EQ(finished["designSystemMd"], "# Design system\n\nCalm greys.\n");
  EXPECT_EQ(finished["rounds"], 1);
}

TEST(DesignerProgramIntegration, CancellingStopsTheFightDuringACodingTurn) {
  DesignerProgram p;
  // Registered without a limit on purpose: a second wake after the cancel would be answered and
  // would show in the request count checked below.
  p.server.on(the_designer(), challenge("Calm greys.", "Grey it."));
  p.server.on(the_coder(), Reply::sse({support::chunk_event(support::content_delta("Working"))}, false).then_hang());
  p.server.on(FakeModelServer::any(), said("ok"));

  auto reply = p.send("@designer make it calm");
  ASSERT_TRUE(reply) << reply.error();
  const std::string job_id = (*reply)["designerJobId"];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (p.coder_requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Confirms that the wait ended because the coding turn began and not because time ran out.
  ASSERT_EQ(p.coder_requests().size(), 1u);

  // A pause has no hold on a fight: it is declined and the fight runs on.
  auto paused = p.call("virelo_tavrin_pause_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(paused) << paused.error();
  // The command answers with the number of jobs it affected: 0 for the declined pause, 1 for the
  // cancel further down.
  EXPECT_EQ(*paused, 0);
  auto controller_now = p.app.state->get<tavrin_host::TavrinHostController>();
  ASSERT_TRUE(controller_now->record(job_id).has_value());
  EXPECT_EQ(controller_now->record(job_id)->status, "running");

  auto cancelled = p.call("virelo_tavrin_cancel_job", Json{{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 1);
  p.wait_settled(job_id);
  auto controller = p.app.state->get<tavrin_host::TavrinHostController>();
  // wait_settled() gives no sign when it times out, so the end of the job is asserted here.
  EXPECT_FALSE(controller->has_handle(job_id)) << "the fight did not end";
  // Leaves a moment for a stray wake to reach the server; counting at once could miss it.
  std::this_thread::sleep_for(100ms);
  // No second Designer wake after the stop, and the chat is free again.
  EXPECT_EQ(p.designer_requests().size(), 1u);
  EXPECT_FALSE(controller->live_job_on_thread(CHAT).has_value());
  // A cancelled fight is announced by the general job event, not by the Designer's own finished
  // event, which must stay absent.
  const Json ended = p.wait_for(tavrin_host::TAVRIN_FINISHED_EVENT, 5s);
  EXPECT_EQ(ended.value("status", ""), "cancelled");
  EXPECT_EQ(ended.value("jobId", ""), job_id);
  EXPECT_TRUE(p.events(designer::DESIGNER_FINISHED_EVENT).empty()) << "the end was announced twice";
}

// Calls the takeover directly with a request built by hand, so each precondition can be broken
// alone while the others hold. The table covers the thread, the folder, the brief, the model and a
// chat that is already busy.
TEST(DesignerProgramIntegration, RefusedStarts) {
  struct Case {
    const char* name;
    std::string thread;
    std::string text;
    bool bind_folder;
    bool with_model;
    bool live_job;
    // Matched as a prefix. The live-job text stops at the bracket because the job's id follows it,
    // and the full sentence is checked separately.
    std::string error;
  };
  const Case cases[] = {
      {"blank thread", "  ", "make it calm", true, true, false, "threadId is required for designer takeover."},
      {"no folder", "chat-x", "make it calm", false, true, false,
       "Designer takeover requires a folder bound to this chat."},
      {"empty brief", "chat-x", "   ", true, true, false,
       "Designer takeover requires a brief (the WHAT after @designer)."},
      {"no model", "chat-x", "make it calm", true, false, false, "Designer takeover requires a selected model."},
      {"a live job on the chat", "chat-x", "make it calm", true, true, true, "This chat already has a live job ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignerProgram p;
    host_chat_turn::turn_request::HostChatTurnRequest request;
    request.thread_id = c.thread;
    request.text = c.text;
    if (c.bind_folder) request.workspace_root = p.project.string();
    if (c.with_model) {
      request.backend = turn_bus::provider_seat::BackendModelConfig{"openai_compatible", "sk", "test/designer", "",
                                                                     p.server.endpoint(), std::nullopt};
    }
    auto controller = p.app.state->get<tavrin_host::TavrinHostController>();
    if (c.live_job) {
      // Plants a running job, then binds it to the chat. The record has to exist first, and the
      // binding is what makes chat-x the busy one.
      controller->upsert_running(p.app.handle(), "job-live", "Other work", p.project.string(), "main", "virelo_host",
                                 "lite");
      controller->set_thread_id(p.app.handle(), "job-live", "chat-x");
    }
    auto started = designer::start_designer_takeover(p.app.handle(), "main", request);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind(c.error, 0), 0u) << started.error();
    if (c.live_job) {
      EXPECT_EQ(started.error(), "This chat already has a live job (job-live).");
    }

    EXPECT_TRUE(p.events(designer::DESIGNER_STARTED_EVENT).empty());
    const auto finished = p.events(designer::DESIGNER_FINISHED_EVENT);
    // With a blank thread there is no chat to report to, so the refusal is returned to the caller
    // and no event is sent.
    if (c.thread == "  ") {
      EXPECT_TRUE(finished.empty());
      continue;
    }
    ASSERT_EQ(finished.size(), 1u);
    // The other refusals reach the window as a failed end with the same text the caller gets.
    // jobId is null because no job was made, and projectFolder is null even in the rows that bound
    // a folder.
    EXPECT_EQ(finished[0], (Json{{"kind", "codingDesignerFinished"}, {"jobKind", "design"}, {"jobId", nullptr},
                                 {"status", "failed"}, {"summary", started.error()}, {"threadId", "chat-x"},
                                 {"projectFolder", nullptr}, {"rounds", 0}, {"designSystemMd", ""}}));
    // A refused start leaves nothing in the registry: it holds the planted job or none at all.
    EXPECT_EQ(controller->live_job_ids().size(), c.live_job ? 1u : 0u);
  }
}

// Two messages on the edge of the routing rule: a tag with a brief but no folder, which is
// refused, and a tag followed by blanks alone, which is not a takeover.
TEST(DesignerProgramIntegration, TheChatTurnStartRoutesOnlyATaggedMessageWithABrief) {
  DesignerProgram p;
  p.server.on(FakeModelServer::any(), said("A plain answer."));
  // Without a folder the Designer refuses, and the refusal is the reply.
  auto unbound = p.call("virelo_host_chat_turn_start",
                        Json{{"request", {{"threadId", "chat-free"}, {"text", "@designer calm it"}, {"llm", p.llm()}}}});
  ASSERT_FALSE(unbound);
  // The refusal comes back as the command's error; the chat does not fall through to a normal
  // turn.
  EXPECT_EQ(unbound.error(), designer::FOLDER_REQUIRED_TEXT);
  // The tag alone is an ordinary message: a normal turn starts.
  auto plain = p.call("virelo_host_chat_turn_start",
                      Json{{"request", {{"threadId", "chat-plain"}, {"text", "@designer   "}, {"llm", p.llm()}}}});
  ASSERT_TRUE(plain) << plain.error();
  // No job id in the reply and no started event in the window show together that the Designer
  // stayed out.
  EXPECT_FALSE(plain->contains("designerJobId"));
  EXPECT_TRUE(p.events(designer::DESIGNER_STARTED_EVENT).empty());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The plain turn is still running when its start returns. Waiting for its lane, for 20 seconds
  // at most, lets the turn finish before the fixture is taken down.
  while (p.lanes->is_generating(chat_lanes::identity::LaneId::chat("chat-plain")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
