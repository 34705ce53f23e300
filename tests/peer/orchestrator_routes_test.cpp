// The orchestrator's routes through the running peer server, driven by a real
// curl on 127.0.0.1: attaching a job to a fresh workspace window and undoing
// it when a later step fails, the job window's answers, the workspace tools
// by name and the preparation steps on a bound coding chat.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "chat_lanes/chat_lane_host.hpp"
#include "peer/routes/orchestrator_routes.hpp"
#include "peer_fixture.hpp"
#include "platform/fs/fs.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using peer_test::PeerServerFixture;
using support::parsed_json;

// The chat that bind_chat ties to the project folder. Requests that name another id test the case
// without a folder unless the test binds that id too.
constexpr std::string_view CHAT = "chat-0123456789abcdef";

// The defaults are what a failed curl returns: status 0 matches no expected status, so the failure
// surfaces in the caller's first check.
struct CurlReply {
  int status = 0;
  std::string body;
};

// One request with the real curl binary; the body goes through a file so
// that no shell quoting touches it.
CurlReply curl_post(const PeerServerFixture& server, std::string_view path, std::string_view body,
                    bool with_token = true) {
  // The file is the same for each call and is truncated each time, so requests on one fixture have
  // to follow one another; two at once would overwrite each other's body.
  const auto body_file = server.home.root() / "curl-body.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl opens it.
  std::ofstream(body_file, std::ios::binary | std::ios::trunc) << body;
  // -w makes curl add a newline and the status code after the body, and that is how both come back
  // through one pipe. The time limit keeps a route that never answers from hanging the run.
  std::string command = "curl -s --max-time 60 -o - -w '\\n%{http_code}' -X POST";
  if (with_token) command += " -H 'Authorization: Bearer " + std::string(peer_test::TOKEN) + "'";
  // --data-binary sends the file unchanged, where plain -d would strip its line breaks.
  command += " -H 'Content-Type: application/json' --data-binary @" + body_file.string();
  command += " http://127.0.0.1:" + std::to_string(server.port) + std::string(path);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  // The last newline is the one from -w, so a body with newlines of its own stays whole:
  // {"ok":true}, newline, 200 splits into the body and 200. No newline at all means that curl
  // printed nothing.
  const auto cut = out.rfind('\n');
  if (cut == std::string::npos) return {};
  return {std::stoi(out.substr(cut + 1)), out.substr(0, cut)};
}

// Stands in for the front end of every window: marks each window ready and
// answers each host-turn request with `answer(action, body)`.
class WindowResponder {
 public:
  using Answer = std::function<Json(const std::string& action, const Json& body)>;

  // The thread starts in the constructor's body, when all the members that run() uses have been
  // initialised.
  WindowResponder(PeerServerFixture& server, std::shared_ptr<turn_bus::HostTurnDispatch> bus, Answer answer)
      : server_(server), bus_(std::move(bus)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  // Joins before any member goes away. A responder is declared inside a test's body, so it ends
  // before the fixture whose server and shell it polls.
  ~WindowResponder() {
    stop_ = true;
    thread_.join();
  }

  // Returns a copy made under the lock, since the thread may still be adding. A request is
  // recorded before its answer is sent, so once a route that waited for the window has replied,
  // its request is in the list.
  std::vector<std::pair<std::string, Json>> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    // The shell's event list is read anew on each pass and still holds the old events; the ids
    // kept here make sure that each request is recorded and answered once.
    std::set<std::string> answered;
    while (!stop_) {
      // The labels are fetched on each pass, because an attach opens its window while this loop is
      // already running.
      for (const std::string& label : server_.app.shell->window_labels()) {
        // Marks the window ready just once, as soon as it is seen; a request to a window that has
        // no worker could not be answered by this loop.
        if (!bus_->window_has_worker(label)) bus_->set_window_ready_for_workspace(label, "/");
        for (const auto& event : server_.app.shell->events(label)) {
          if (event.name != "virelo://host-turn-request") continue;
          const std::string id = event.payload["requestId"].get<std::string>();
          // insert reports false in its second member when the id was there already.
          if (!answered.insert(id).second) continue;
          const std::string action = event.payload["action"].get<std::string>();
          {
            // The lock covers the recording alone and is released before the answer is computed
            // and sent, so a test can call requests() meanwhile.
            std::lock_guard lock(mutex_);
            seen_.emplace_back(action, event.payload["body"]);
          }
          (void)bus_->reply(server_.app.handle(), turn_bus::ReplyOrigin::window(label), id,
                            answer_(action, event.payload["body"]));
        }
      }
      // Five milliseconds between passes bounds the delay that the responder adds to each host
      // turn, without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A reference, so the fixture must outlive the responder.
  PeerServerFixture& server_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  Answer answer_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> seen_;
  // Set by the destructor and read by the thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class OrchestratorRoutesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is loaded here and handed to the app's state, so that the routes and the checks
    // look at the same object.
    registry = tavrin_host::TavrinHostController::load();
    server.app.state->manage(registry);
    // The bus and the lanes are taken from the state instead of being made anew; a separate bus
    // would not see the bindings that the routes use.
    bus = server.app.state->get<turn_bus::HostTurnDispatch>();
    lanes = server.app.state->get<chat_lanes::ChatLaneHost>();
    project = server.home.root() / "project";
    std::filesystem::create_directories(project / "src");
    // A source file, which is what makes workspaceHasSourceFiles true; its text, answer = 42, is
    // what later tests search for in the tools' results.
    std::ofstream(project / "src" / "app.ts") << "export const answer = 42;\n";
    std::ofstream(project / "README.md") << "# Demo\n";
  }

  // Routes that get CHAT as their threadId resolve paths against the project from then on. Tests
  // that attach do not call this, since an attach makes its own chats.
  void bind_chat() { ASSERT_TRUE(lanes->bind_chat(std::string(CHAT), project.string())); }

  // Declared first and therefore destroyed last, after the shared pointers taken from its state.
  PeerServerFixture server;
  std::shared_ptr<tavrin_host::TavrinHostController> registry;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::filesystem::path project;
};

// A complete attach request; the failure cases each spoil one thing in it. The owner "me" is there
// to be overruled: the window and the record must both show gravelin_peer.
Json attach_body(const std::filesystem::path& root, std::string_view job) {
  return Json{{"rootPath", root.string()}, {"jobId", job}, {"outcomeIntent", "Ship the demo"}, {"runOwner", "me"}};
}

TEST_F(OrchestratorRoutesIntegration, AttachOpensAWindowSeatsTwoChatsAndRecordsTheJob) {
  // Echoes the thread it was sent, so that the id in the reply can be compared with the one in the
  // registry. Its workspaceFileTree is blank on purpose, to show that the host fills it in.
  WindowResponder window(server, bus, [](const std::string&, const Json& body) {
    return Json{{"ok", true}, {"threadId", body["threadId"]}, {"chatStatus", "idle"}, {"workspaceFileTree", ""}};
  });
  const auto reply = curl_post(server, "/v1/attach", attach_body(project, "job-1").dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = parsed_json(reply.body);
  EXPECT_EQ(body["ok"], true);
  // The window's blank map is replaced by the one minted for slot A.
  EXPECT_NE(body["workspaceFileTree"].get<std::string>().find("app.ts"), std::string::npos) << reply.body;
  EXPECT_EQ(body["workspaceHasSourceFiles"], true);

  const auto requests = window.requests();
  // One attach must reach the window exactly once. Fatal, because the next lines index the first
  // request.
  ASSERT_EQ(requests.size(), 1u);
  const Json& sent = requests[0].second;
  EXPECT_EQ(requests[0].first, "attach");
  EXPECT_EQ(sent["runOwner"], "gravelin_peer");
  EXPECT_EQ(sent["paintOnly"], true);
  EXPECT_EQ(sent["hostStamped"], true);
  // Slots A and B must not share a chat.
  EXPECT_NE(sent["threadId"], sent["threadIdB"]);

  // After success the job can be found in two places, as a record in the registry and as a window
  // binding on the bus. The failure test below checks that neither remains.
  const auto record = registry->record("job-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->run_owner, "gravelin_peer");
  EXPECT_EQ(record->kind, "full");
  EXPECT_EQ(record->thread_id, body["threadId"].get<std::string>());
  EXPECT_TRUE(bus->window_for_job("job-1"));
}

TEST_F(OrchestratorRoutesIntegration, AFailedAttachLeavesNoJobBehind) {
  // The window refuses whatever it gets, so a row that reaches it ends with "No provider.", and
  // any other error shows that the route stopped earlier.
  WindowResponder window(server, bus, [](const std::string&, const Json&) {
    return Json{{"ok", false}, {"error", "No provider."}};
  });
  struct Case {
    std::string name;
    Json body;
    int status;
    // Besides the empty string there is "*", which accepts any error text and leaves just the
    // status and ok to check.
    std::string error;  // empty: the window's own reply
  };
  Json same_threads = attach_body(project, "job-r");
  same_threads["resume"] = true;
  same_threads["threadId"] = "t-1";
  // The spaces are trimmed before the two ids are compared, so " t-1 " is the same thread as "t-1"
  // and one chat would serve both slots.
  same_threads["threadIdB"] = " t-1 ";
  Json resume_as_text = attach_body(project, "job-t");
  // Text is not the boolean true, so this is an ordinary attach: it seats new chats, gets as far
  // as the window and fails there.
  resume_as_text["resume"] = "true";
  Json first_spelling_decides = attach_body(project, "job-n");
  first_spelling_decides.erase("rootPath");
  // The first spelling counts as given even with a wrong type. The number 5 yields no path, and
  // the valid root_path beside it is not tried.
  first_spelling_decides["rootPath"] = 5;
  first_spelling_decides["root_path"] = project.string();
  Json no_intent = attach_body(project, "job-i");
  no_intent["outcomeIntent"] = "   ";
  const std::vector<Case> cases = {
      {"window refuses", attach_body(project, "job-w"), 400, ""},
      {"resume with one thread for both slots", same_threads, 400,
       "Resume attach requires sealed coding threads for slots A and B."},
      {"resume as a string seats new chats, the window refuses", resume_as_text, 400, ""},
      {"a number under the first spelling", first_spelling_decides, 400,
       "rootPath is required to open a Virelo workspace for Tavrin."},
      {"no job", Json{{"rootPath", project.string()}, {"outcomeIntent", "x"}}, 400,
       "jobId is required to bind Tavrin coding to a workspace window."},
      {"blank intent", no_intent, 400, "outcomeIntent is required to bind the visible autonomous run."},
      {"folder that cannot be opened", attach_body(project / "missing", "job-m"), 503, "*"},
  };
  // The rows share one server, registry and bus, so each uses a job id of its own; a leftover can
  // then be traced to its row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = curl_post(server, "/v1/attach", c.body.dump());
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const Json body = parsed_json(reply.body);
    EXPECT_EQ(body["ok"], false);
    if (c.error.empty()) EXPECT_EQ(body["error"], "No provider.");
    else if (c.error != "*") EXPECT_EQ(body["error"], c.error);
    // The row without a job yields an empty id and has nothing to look up.
    const std::string job = c.body.value("jobId", "");
    if (!job.empty()) {
      // The undoing has to cover both places, also when the refusal came late, from the window,
      // after the job had been seated.
      EXPECT_FALSE(registry->record(job)) << job;
      EXPECT_FALSE(bus->window_for_job(job)) << job;
    }
  }
}

TEST_F(OrchestratorRoutesIntegration, EnsureThreadPassesTheWindowsAnswerOn) {
  // Two kinds of answer: one with ok true, and one without ok. The route takes the status from ok,
  // 200 or 400, but hands the body on unchanged in both cases.
  WindowResponder window(server, bus, [](const std::string&, const Json& body) {
    if (body.value("jobId", "") == "job-ok") return Json{{"ok", true}, {"threadId", "t-a"}, {"jobId", "job-ok"}};
    return Json{{"threadId", "t-a"}};
  });
  // The window is found through the job, so both jobs are bound first. The job "nobody" has no
  // binding and ends in 503 without any window being asked.
  bus->bind_job_window("job-ok", "main");
  bus->bind_job_window("job-odd", "main");
  EXPECT_EQ(curl_post(server, "/v1/threads/ensure", R"({"jobId":"job-ok"})").status, 200);
  const auto odd = curl_post(server, "/v1/threads/ensure", R"({"jobId":"job-odd"})");
  EXPECT_EQ(odd.status, 400);
  EXPECT_EQ(odd.body, R"({"threadId":"t-a"})");
  EXPECT_EQ(curl_post(server, "/v1/threads/ensure", R"({"jobId":"nobody"})").status, 503);
  // The same body that got 200 above, so the missing token alone explains the 401.
  EXPECT_EQ(curl_post(server, "/v1/threads/ensure", R"({"jobId":"job-ok"})", false).status, 401);
}

TEST_F(OrchestratorRoutesIntegration, MessagesNeedAThreadAndAText) {
  // The three ways to fall short: no thread, a text of spaces, and a number as thread id beside a
  // good text. The last uses the other spellings, thread_id and content.
  for (const char* body : {R"({"text":"hi"})", R"({"threadId":"t","text":"  "})", R"({"thread_id":3,"content":"x"})"}) {
    SCOPED_TRACE(body);
    const auto reply = curl_post(server, "/v1/messages", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"threadId and text are required.","ok":false})");
  }
}

TEST_F(OrchestratorRoutesIntegration, TheWorkspaceToolIsChosenByItsTrimmedName) {
  bind_chat();
  struct Case {
    std::string name;
    Json body;
    int status;
    std::string expect;  // a piece of the reply
  };
  const std::string chat(CHAT);
  // The name is judged first, so the unknown tool is refused without a thread. Tools then differ
  // in how they take poor input: inspect and search answer 200 and say in their result that there
  // was nothing to do, while research without a question gets 400. The first row's raw string
  // needs the delimiter x, because its text contains )" and would otherwise end there.
  const std::vector<Case> cases = {
      {"no name", Json{{"threadId", chat}}, 400, R"x("error":"Unknown Tavrin workspace tool: (empty)")x"},
      {"unknown name", Json{{"toolName", "rm_rf"}}, 400, R"("error":"Unknown Tavrin workspace tool: rm_rf")"},
      {"inspect with spaces around its name",
       Json{{"toolName", " inspect_file "}, {"threadId", chat}, {"arguments", {{"paths", {"src/app.ts"}}}}}, 200,
       "answer = 42"},
      {"arguments win over args",
       Json{{"toolName", "inspect_file"},
            {"threadId", chat},
            {"arguments", {{"paths", {"README.md"}}}},
            {"args", {{"paths", {"src/app.ts"}}}}},
       200, "# Demo"},
      {"args alone", Json{{"toolName", "inspect_file"}, {"threadId", chat}, {"args", {{"paths", {"src/app.ts"}}}}},
       200, "answer = 42"},
      {"inspect without paths", Json{{"toolName", "inspect_file"}, {"threadId", chat}}, 200,
       "No valid workspace paths to inspect."},
      {"search with no strings", Json{{"toolName", "search_repo"}, {"threadId", chat}, {"arguments", {{"queries", Json::array()}}}},
       200, R"("resultText":"No valid search strings.")"},
      {"research without a question",
       Json{{"toolName", "research_codebase"}, {"threadId", chat}, {"arguments", Json::object()}}, 400, R"("ok":false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = curl_post(server, "/v1/tavrin-tool", c.body.dump());
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The raw reply is searched, so a piece may include JSON keys and quotes, as in
    // "resultText":"No valid search strings.".
    EXPECT_NE(reply.body.find(c.expect), std::string::npos) << reply.body;
  }
  // The handoff tool is checked apart from the table because its reply has fields instead of one
  // text: the single file to edit becomes the one narrowed path, and its contents come back as
  // deposit blocks.
  const Json handoff = parsed_json(
      curl_post(server, "/v1/tavrin-tool",
                Json{{"toolName", "files_to_pass_coding_agent_this_turn"},
                     {"threadId", chat},
                     {"arguments", {{"existingFilesToEdit", {"src/app.ts"}}}}}
                    .dump())
          .body);
  EXPECT_EQ(handoff["ok"], true) << handoff.dump();
  EXPECT_EQ(handoff["narrowToPaths"].size(), 1u) << handoff.dump();
  EXPECT_EQ(handoff["currentVersionsCleared"], false);
  EXPECT_FALSE(handoff["depositBlocks"].empty());
}

TEST_F(OrchestratorRoutesIntegration, BeginPrepAnswersTheMapAndTellsTheChatsWindow) {
  bind_chat();
  // The window answers ok false, yet the route must still return 200 with the map: the window is
  // told of the preparation but does not decide on it.
  WindowResponder window(server, bus, [](const std::string&, const Json&) { return Json{{"ok", false}}; });
  // This time the window is found through the chat and not through a job.
  bus->bind_chat_window(CHAT, "main");
  const auto reply =
      curl_post(server, "/v1/begin-prep", Json{{"threadId", CHAT}, {"salienceQuery", " app "}, {"job_id", 7}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = parsed_json(reply.body);
  EXPECT_NE(body["workspaceFileTree"].get<std::string>().find("app.ts"), std::string::npos);
  EXPECT_EQ(body["workspaceHasSourceFiles"], true);
  const auto requests = window.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, "begin_prep");
  // job_id is accepted as a spelling but passed on as jobId, with the number 7 still a number. The
  // salience query goes through with its spaces too.
  EXPECT_EQ(requests[0].second["jobId"], 7);
  EXPECT_EQ(requests[0].second["salienceQuery"], " app ");
  EXPECT_EQ(requests[0].second["hostOwnsWorkspaceMap"], true);

  // A chat without a window still gets its map; a chat without a folder does not.
  EXPECT_EQ(curl_post(server, "/v1/begin-prep", Json{{"threadId", CHAT}}.dump()).status, 200);
  const auto unbound = curl_post(server, "/v1/begin-prep", R"({"threadId":"other"})");
  EXPECT_EQ(unbound.status, 400);
  EXPECT_EQ(parsed_json(unbound.body)["error"], "Chat `other` has no folder bind. Cannot mint FOLDER TREE.");
}

TEST_F(OrchestratorRoutesIntegration, InstallFrameworkRefusesAnExistingPackageAndANextWithoutAWindow) {
  bind_chat();
  // Any package.json at the target is enough for a refusal, and the check below wants the file
  // byte for byte as it was.
  std::ofstream(project / "package.json") << "{\"name\":\"mine\"}\n";
  const auto existing =
      curl_post(server, "/v1/install-framework", Json{{"threadId", CHAT}, {"framework", "vite-jsx"}}.dump());
  EXPECT_EQ(existing.status, 400) << existing.body;
  EXPECT_EQ(platform::fs::read_file(project / "package.json").value_or(""), "{\"name\":\"mine\"}\n");
  // The target is web, which has no package.json, so this refusal comes from the missing window
  // and not from the file written above.
  const auto next = curl_post(server, "/v1/install-framework",
                              Json{{"threadId", CHAT}, {"framework", "next"}, {"rootPath", "web"}}.dump());
  EXPECT_EQ(next.status, 400);
  EXPECT_EQ(parsed_json(next.body)["error"], "Next.js scaffold requires a window terminal core (chat lane window).");
}

TEST_F(OrchestratorRoutesIntegration, InstallFrameworkBakesViteAndAnswersTheFreshMap) {
  bind_chat();
  // The folder is given as frameworkRootPath here and as rootPath in the previous test; the reply
  // uses rootPath for it.
  const auto reply = curl_post(server, "/v1/install-framework",
                               Json{{"threadId", CHAT}, {"framework", "vite-tsx"}, {"frameworkRootPath", "web"}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = parsed_json(reply.body);
  EXPECT_EQ(body["framework"], "vite-tsx");
  EXPECT_EQ(body["rootPath"], "web");
  EXPECT_TRUE(std::filesystem::exists(project / "web" / "package.json"));
  // The map must be made after the files are written, since it has to list one that did not exist
  // when the request came.
  EXPECT_NE(body["workspaceFileTree"].get<std::string>().find("/web/src/main.tsx"), std::string::npos) << reply.body;
}

TEST_F(OrchestratorRoutesIntegration, PrepResearchJoinsItsBlocksInOrderAndSeatsThePaths) {
  bind_chat();
  // Blocks are joined by this separator, and the checks search for it together with a header. A
  // header without the separator in front would not count as a block.
  const std::string sep = "\n\n---\n\n";
  const std::string web = "\u2501\u2501\u2501 WEB RESEARCH \u2501\u2501\u2501\n";
  const std::string code = "\u2501\u2501\u2501 CODEBASE RESEARCH \u2501\u2501\u2501\n";

  // Only web queries: the path research's sentence first, then the web
  // block with its failure (no research model here).
  const Json only_web = parsed_json(
      curl_post(server, "/v1/prep-research", Json{{"threadId", CHAT}, {"webQueries", {"vite docs"}}}.dump()).body);
  const std::string summary = only_web["resultSummary"];
  // Even with nothing to read, the path research's sentence opens the summary, so the web block is
  // never first.
  EXPECT_TRUE(summary.starts_with("No pathsToRead or searchRepoForStrings." + sep + web)) << summary;
  EXPECT_EQ(summary.find(code), std::string::npos);
  // An empty array, not a missing key: readers may loop over it without asking.
  EXPECT_EQ(only_web["depositBlocks"], Json::array());

  // Paths, web and codebase: path summary, web block, codebase block.
  const auto full = curl_post(server, "/v1/prep-research",
                              Json{{"threadId", CHAT},
                                   {"pathsToRead", {"src/app.ts", "../outside.txt"}},
                                   {"web_queries", {"q"}},
                                   {"codebaseUnderstandingQueries", {"what is answer?"}}}
                                  .dump());
  ASSERT_EQ(full.status, 200) << full.body;
  const Json body = parsed_json(full.body);
  const std::string text = body["resultSummary"];
  // Both positions include the separator; above 0 means that the path summary stands in front, and
  // web before code fixes the rest of the order.
  const auto web_at = text.find(sep + web);
  const auto code_at = text.find(sep + code);
  ASSERT_NE(web_at, std::string::npos) << text;
  ASSERT_NE(code_at, std::string::npos) << text;
  EXPECT_GT(web_at, 0u);
  EXPECT_LT(web_at, code_at);
  ASSERT_EQ(body["depositBlocks"].size(), 1u) << full.body;
  EXPECT_NE(body["depositBlocks"].dump().find("answer = 42"), std::string::npos);
  EXPECT_EQ(body["depositBlocks"].dump().find("outside"), std::string::npos);

  // A web failure without web queries shows no web block; no thread fails.
  const Json quiet = parsed_json(
      curl_post(server, "/v1/prep-research", Json{{"threadId", CHAT}, {"pathsToRead", {"README.md"}}}.dump()).body);
  EXPECT_EQ(quiet["resultSummary"].get<std::string>().find(web), std::string::npos);
  const auto no_thread = curl_post(server, "/v1/prep-research", R"({"pathsToRead":["a.txt"]})");
  EXPECT_EQ(no_thread.status, 400);
  EXPECT_EQ(no_thread.body, R"({"error":"Prep research requires threadId (chat lane bind).","ok":false})");
}

}  // namespace

namespace {

// The codebase research tool takes its model from the request's "llm", never
// from the tool's arguments.
TEST_F(OrchestratorRoutesIntegration, CodebaseResearchTakesItsModelFromTheBody) {
  // The request is sent twice. First the model settings lie inside arguments, where they must be
  // ignored; then the same settings are added at the top level. Since nothing else changes, the
  // step from 400 to 200 is due to their place alone.
  bind_chat();
  const Json llm{{"provider", "openai_compatible"},
                 {"endpoint", "http://127.0.0.1:9/v1"},
                 {"apiKey", "k"},
                 {"model", "m"}};
  Json request{{"toolName", "research.codebase"},
               {"threadId", CHAT},
               {"arguments", {{"question", "where is answer?"}, {"llm", llm}}}};
  const auto in_arguments = curl_post(server, "/v1/tavrin-tool", request.dump());
  EXPECT_EQ(in_arguments.status, 400);
  EXPECT_EQ(in_arguments.body, R"({"error":"Tavrin codebase research requires a backend model.","ok":false})");
  request["llm"] = llm;
  const auto in_body = curl_post(server, "/v1/tavrin-tool", request.dump());
  ASSERT_EQ(in_body.status, 200) << in_body.body;
  EXPECT_NE(parsed_json(in_body.body)["resultText"].get<std::string>().find("answer = 42"), std::string::npos);
}

// A message runs a real chat turn and answers when it has ended; without a
// runnable provider the turn ends failed, and the mode says which kind of
// message it was.
TEST_F(OrchestratorRoutesIntegration, AMessageAnswersTheEndedTurnInItsMode) {
  bind_chat();
  // The mode is trimmed and compared without case, so " Desk " and "MAIN" both count as human.
  // Anything that is not text, like 3, falls back to tavrin.
  const std::vector<std::pair<Json, std::string>> cases = {
      {" Desk ", "human"}, {"MAIN", "human"}, {3, "tavrin"}, {"tavrin", "tavrin"}};
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode.dump());
    const auto reply =
        curl_post(server, "/v1/messages", Json{{"threadId", CHAT}, {"text", "hello"}, {"mode", mode}}.dump());
    // A failed turn is still 200: the message was taken and the turn ended. The failure is told in
    // status and error.
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json body = parsed_json(reply.body);
    EXPECT_EQ(body["mode"], expected);
    EXPECT_EQ(body["threadId"], CHAT);
    EXPECT_EQ(body["status"], "failed");
    EXPECT_EQ(body["error"], "No runnable LLM provider for host chat turn.");
  }
}

// A release tells the job's window first, then settles the job with the
// completion it carries; a job whose window cannot be reached stays as it was.
TEST_F(OrchestratorRoutesIntegration, ReleaseSettlesTheJobThroughItsWindowAndClearsItsCancelledMark) {
  // Two running jobs that differ in one point: just peer-job gets bound to a window below.
  registry->upsert_running(server.app.handle(), "peer-job", "Ship the demo", project.string(), "main",
                           "gravelin_peer", "full");
  registry->upsert_running(server.app.handle(), "lost-job", "Ship it", project.string(), "main", "gravelin_peer",
                           "full");
  bus->bind_job_window("peer-job", "main");
  // Leaves a cancelled mark before the release, so that the empty list at the end shows that the
  // release cleared it.
  server.controller->publish_job_cancelled("peer-job", std::nullopt);

  const std::string lost = R"({"jobId":"lost-job","completion":{"status":"done","summary":"s","rounds":1}})";
  // Sent before any responder runs, which is fine because the route must refuse for want of a
  // binding and not wait for an answer.
  const CurlReply refused = curl_post(server, "/v1/release", lost);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(parsed_json(refused.body)["error"], "No Virelo window is bound to Tavrin job `lost-job`.");
  // Still running: the completion in the refused request must not have been applied.
  EXPECT_EQ(registry->record("lost-job")->status, "running");

  WindowResponder window(server, bus, [](const std::string&, const Json&) { return Json{{"ok", true}}; });
  const std::string body =
      R"({"jobId":" peer-job ","completion":{"status":"blocked","summary":"Needs a key","blocker":"no key","rounds":3}})";
  const CurlReply released = curl_post(server, "/v1/release", body);
  ASSERT_EQ(released.status, 200) << released.body;
  // Compared as parsed JSON, so the order of the keys does not matter here.
  EXPECT_EQ(parsed_json(released.body), (Json{{"jobId", "peer-job"}, {"ok", true}, {"status", "released"}}));
  const auto seen = window.requests();
  // The refused release was for another job, so the window must have seen one request, with the
  // completion intact down to its blocker.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "release");
  EXPECT_EQ(seen[0].second["completion"]["blocker"], "no key");
  // Settled: the registry keeps only live records, the binding and the
  // cancelled mark are gone.
  EXPECT_FALSE(registry->record("peer-job"));
  EXPECT_FALSE(bus->window_for_job("peer-job"));
  EXPECT_TRUE(server.controller->cancellation_events().empty());
}

}  // namespace

namespace {

// A running job's coding chats are its own: a message into either of them
// from anyone but the job itself is refused with the window's words, and
// starts no turn there that would cut the job's own off and pause it.
TEST_F(OrchestratorRoutesIntegration, ARunningJobsChatTakesNoMessageButItsOwn) {
  bind_chat();
  const std::string chat_b = "chat-b-0123456789abcdef";
  ASSERT_TRUE(lanes->bind_chat(chat_b, project.string()));
  const auto app = server.app.handle();
  // A job of kind full drives two chats, and both are closed to others while it runs.
  registry->upsert_running(app, "job-1", "Ship the demo", project.string(), "main", "virelo_host", "full");
  registry->set_coding_threads(app, "job-1", std::string(CHAT), chat_b);
  // A lite job has one thread, set through set_thread_id, and its chat stays open to the person,
  // as the last row shows.
  registry->upsert_running(app, "lite-1", "Tidy", project.string(), "main", "virelo_host", "lite");
  registry->set_thread_id(app, "lite-1", "chat-lite");
  ASSERT_TRUE(lanes->bind_chat("chat-lite", project.string()));
  const std::string refused = R"({"error":"This chat is driven by a job; pause the job to type here.","ok":false})";
  struct Case {
    std::string name;
    Json body;
    int status;
  };
  // A message into a full job's chat passes if it names that very job and its mode is not a
  // person's. The right jobId with mode "main" is refused, since main counts as human, and so is a
  // message without a mode that names job-2 or no job.
  const std::vector<Case> cases = {
      {"a person's message into chat A", Json{{"threadId", CHAT}, {"text", "hi"}, {"mode", "human"}}, 400},
      {"a person's message into chat B", Json{{"threadId", chat_b}, {"text", "hi"}, {"mode", "desk"}}, 400},
      {"an orchestrator's message naming no job", Json{{"threadId", CHAT}, {"text", "hi"}}, 400},
      {"an orchestrator's message naming another job", Json{{"threadId", CHAT}, {"text", "hi"}, {"jobId", "job-2"}},
       400},
      {"the person's message naming the job", Json{{"threadId", CHAT}, {"text", "hi"}, {"jobId", "job-1"}, {"mode", "main"}},
       400},
      {"the job's own message", Json{{"threadId", CHAT}, {"text", "hi"}, {"jobId", "job-1"}}, 200},
      {"a takeover's chat, which its own box drives", Json{{"threadId", "chat-lite"}, {"text", "hi"}, {"mode", "human"}},
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = curl_post(server, "/v1/messages", c.body.dump());
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Accepted rows are judged by their status alone, because their bodies describe the turn that
    // ran.
    if (c.status == 400) EXPECT_EQ(reply.body, refused);
  }
  // The job's own message did run a turn in chat A, and neither that nor the refusals may have
  // paused the job.
  EXPECT_EQ(registry->record("job-1")->status, "running");
  // Once the person paused the job, its chat is theirs to type in.
  ASSERT_TRUE(registry->mark_paused_by_user("job-1"));
  // The same kind of message that the first row saw refused; the pause is the only thing that
  // changed.
  const auto typed = curl_post(server, "/v1/messages", Json{{"threadId", CHAT}, {"text", "hi"}, {"mode", "human"}}.dump());
  EXPECT_EQ(typed.status, 200) << typed.body;
}

}  // namespace
