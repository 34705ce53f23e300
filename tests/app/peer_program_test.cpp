// The peer server in the program's own state: a one-shot request over HTTP
// opens a side chat in the folder, runs a real turn of the chat loop against
// the fake model server and answers with its outcome; a cancel for that chat
// ends the turn and the one-shot answer says so.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "host_chat_turn/turn_request/turn_request.hpp"
#include "program_exit.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "mcp/configured_servers.hpp"
#include "peer/server/peer_server.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/http.hpp"
#include "support/fake_model_server.hpp"
#include "support/parsed_json.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/bus_texts.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

class PeerNoFolderChooser final : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view, std::string_view) override { return std::nullopt; }
};

support::FakeModelServer::Reply peer_speech(const std::string& text) {
  return support::FakeModelServer::Reply::sse({support::chunk_event(support::content_delta(text)),
                                               support::chunk_event(Json::object(), "stop"),
                                               support::usage_event(5, 2)});
}

struct PeerProgram {
  support::TempHome home{"peer-program"};
  support::RecordingApp app{support::RecordingApp::start(*app::build_command_table())};
  support::FakeModelServer model;
  fs::path folder = home.root() / "project";
  std::string base_url;
  std::string token;

  PeerProgram() {
    app::manage_desktop_state(*app.state, std::make_shared<PeerNoFolderChooser>())->attach_app(app.handle());
    fs::create_directories(folder);
    // Titles come from a side call of their own, not streamed.
    model.on([](const support::FakeModelServer::Request& r) { return !r.streamed(); },
             support::FakeModelServer::Reply::whole(200, R"({"choices":[{"message":{"content":"Peer work"}}]})"));
    EXPECT_TRUE(peer::server::init_peer(app.handle(), {{28834, 28850}}));
    const fs::path file = home.root() / "config" / "VudovoVeviz" / "peer-session.json";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && token.empty()) {
      if (auto text = platform::fs::read_file(file)) {
        if (auto session = platform::parse_json(*text)) {
          base_url = (*session)["baseUrl"];
          token = (*session)["token"];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PeerProgram() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  Json llm() const {
    return Json{{"provider", "openai_compatible"}, {"model", "test/model"}, {"apiKey", "k"},
                {"endpoint", model.endpoint()}};
  }

  std::pair<int, Json> post(const std::string& path, const Json& body) {
    platform::http::Request request;
    request.method = "POST";
    request.url = base_url + path;
    request.headers.push_back({"Authorization", "Bearer " + token});
    request.body = body.dump();
    request.total_timeout = std::chrono::seconds(60);
    auto response = platform::http::send(request);
    if (!response) return {0, Json(response.error().message)};
    return {response->status, support::parsed_json(response->body)};
  }
};

TEST(PeerProgramIntegration, AOneshotRunsARealTurnInANewSideChat) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  program.model.push(peer_speech("The answer is 42."));
  auto [status, reply] = program.post("/v1/oneshot", Json{{"folder", " " + program.folder.string() + " "},
                                                          {"prompt", "What is the answer?"},
                                                          {"llm", program.llm()}});
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["status"], "turn_complete") << reply.dump();
  EXPECT_EQ(reply["assistantText"], "The answer is 42.");
  EXPECT_EQ(reply["command"], "oneshot");
  EXPECT_EQ(reply["mode"], "human");
  EXPECT_EQ(reply["workspaceRoot"], program.folder.string());
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_TRUE(reply["turnReceipt"].contains("usage"));
  // The turn ran in a side chat seated in the window, and the model saw the prompt.
  auto lanes = program.app.state->get<chat_lanes::ChatLaneHost>();
  const auto seated = lanes->supervisor()->seated_side_chats("main");
  EXPECT_NE(std::find(seated.begin(), seated.end(), reply["threadId"].get<std::string>()), seated.end());
  bool prompt_seen = false;
  for (const auto& request : program.model.requests()) {
    if (request.streamed() && request.body.dump().find("What is the answer?") != std::string::npos) prompt_seen = true;
  }
  EXPECT_TRUE(prompt_seen);

  // The folder on the window's desk, without a turn.
  auto [desk_status, desk] = program.post("/v1/open-desk", Json{{"rootPath", program.folder.string()}});
  ASSERT_EQ(desk_status, 200) << desk.dump();
  EXPECT_EQ(desk["command"], "open-desk");
  EXPECT_EQ(desk["mode"], "human");
  EXPECT_EQ(desk["workspaceRoot"], program.folder.string());
  EXPECT_EQ(lanes->supervisor()->desk_chat_id("main"), desk["threadId"].get<std::string>());
  // With a prompt, a turn runs on that desk chat.
  program.model.push(peer_speech("Desk answer."));
  auto [desk_turn_status, desk_turn] = program.post(
      "/v1/open-desk", Json{{"folder", program.folder.string()}, {"text", "Hello desk"}, {"llm", program.llm()}});
  ASSERT_EQ(desk_turn_status, 200) << desk_turn.dump();
  EXPECT_EQ(desk_turn["assistantText"], "Desk answer.");
  EXPECT_EQ(desk_turn["threadId"], desk["threadId"]);
  EXPECT_EQ(desk_turn["workspaceRoot"], program.folder.string());
  EXPECT_FALSE(desk_turn.contains("command"));

  // Without any model anywhere the request is refused before a turn starts.
  auto [refused, refusal] = program.post("/v1/oneshot", Json{{"folder", program.folder.string()}, {"prompt", "x"}});
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(refusal, (Json{{"ok", false},
                           {"error",
                            "No runnable LLM provider on this Virelo. Connect OpenRouter or an OpenAI-compatible "
                            "endpoint."}}));
}

// A running job whose coding chat is the window's desk chat: a prompt the
// peer sends there, as if typed in the window, is refused with the window's
// words, and no turn reaches the model to cut the job's own off.
TEST(PeerProgramIntegration, APromptIntoARunningJobsDeskChatIsRefused) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  auto [desk_status, desk] = program.post("/v1/open-desk", Json{{"rootPath", program.folder.string()}});
  ASSERT_EQ(desk_status, 200) << desk.dump();
  const std::string chat = desk["threadId"];
  auto jobs = program.app.state->get<tavrin_host::TavrinHostController>();
  ASSERT_TRUE(jobs);
  jobs->upsert_running(program.app.handle(), "job-1", "Ship it", program.folder.string(), "main", "virelo_host",
                       "full");
  jobs->set_coding_threads(program.app.handle(), "job-1", chat, "chat-b");
  program.model.push(peer_speech("Should not be asked."));
  auto [status, reply] = program.post(
      "/v1/open-desk", Json{{"folder", program.folder.string()}, {"text", "Hello desk"}, {"llm", program.llm()}});
  EXPECT_EQ(status, 400) << reply.dump();
  EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "This chat is driven by a job; pause the job to type here."}}));
  for (const auto& request : program.model.requests()) {
    EXPECT_FALSE(request.streamed()) << "a turn reached the model: " << request.body.dump();
  }
  EXPECT_EQ(jobs->record("job-1")->status, "running");
  jobs->finish(program.app.handle(), "job-1", "cancelled", "test over", std::nullopt, std::nullopt, 0);
}

// The desk chat's turn runs (a message typed in the window): a prompt the
// peer sends there is refused as busy, and the running turn goes on.
TEST(PeerProgramIntegration, APromptIntoADeskChatWhoseTurnRunsIsRefusedAndLeavesIt) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  auto [desk_status, desk] = program.post("/v1/open-desk", Json{{"rootPath", program.folder.string()}});
  ASSERT_EQ(desk_status, 200) << desk.dump();
  program.app.state->manage(std::make_shared<host_chat_turn::turn_request::BusyChatGrace>(
      host_chat_turn::turn_request::BusyChatGrace{std::chrono::milliseconds(20)}));
  auto lanes = program.app.state->get<chat_lanes::ChatLaneHost>();
  auto running = lanes->reclaim_chat_turn(desk["threadId"].get<std::string>(), std::nullopt);
  ASSERT_TRUE(running) << running.error();
  program.model.push(peer_speech("Should not be asked."));
  auto [status, reply] = program.post(
      "/v1/open-desk", Json{{"folder", program.folder.string()}, {"text", "Hello desk"}, {"llm", program.llm()}});
  EXPECT_EQ(status, 409) << reply.dump();
  EXPECT_EQ(reply, (Json{{"ok", false}, {"error", std::string(host_chat_turn::turn_request::CHAT_BUSY_TEXT)}}));
  for (const auto& request : program.model.requests()) {
    EXPECT_FALSE(request.streamed()) << "a turn reached the model: " << request.body.dump();
  }
  EXPECT_FALSE(running->token.is_cancelled());
  EXPECT_TRUE(lanes->finish_turn(desk["threadId"].get<std::string>(), running->turn_seq));
}

// Messages into one idle desk chat at the same moment, from the window's
// start command and from the peer's open-desk route: one claims the chat,
// the rest wait for its end and run, or are refused as busy (409 on the
// route, the busy text in the window). No turn is cut off by another: every
// stored turn completed, none overlaps another, and every message told it
// started (or answered 200) is one of them.
TEST(PeerProgramIntegration, MessagesSentTogetherRunOneAtATimeOrAreRefused) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  auto [desk_status, desk] = program.post("/v1/open-desk", Json{{"rootPath", program.folder.string()}});
  ASSERT_EQ(desk_status, 200) << desk.dump();
  const std::string chat = desk["threadId"];
  ASSERT_TRUE(program.app.shell->invoke("main", "virelo_host_provider_set", Json{{"llm", program.llm()}}));
  // Every turn's answer takes a moment, so that the others arrive while it runs.
  auto slow = peer_speech("Done.");
  slow.steps.insert(slow.steps.begin(), {support::FakeModelServer::Step::Kind::Delay, "", std::chrono::milliseconds(150)});
  program.model.on(support::FakeModelServer::any(), slow);

  constexpr int PER_DOOR = 4;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::vector<std::future<std::pair<int, Json>>> routes;
  std::vector<std::future<app_shell::CommandReply>> windows;
  for (int i = 0; i < PER_DOOR; ++i) {
    routes.push_back(std::async(std::launch::async, [&, i] {
      released.wait();
      return program.post("/v1/open-desk", Json{{"folder", program.folder.string()},
                                                {"text", "From the terminal " + std::to_string(i)},
                                                {"llm", program.llm()}});
    }));
    windows.push_back(std::async(std::launch::async, [&, i] {
      released.wait();
      return program.app.shell->invoke(
          "main", "virelo_host_chat_turn_start",
          Json{{"request", {{"threadId", chat}, {"text", "From the window " + std::to_string(i)}, {"mode", "human"},
                            {"workspaceRoot", program.folder.string()}}}});
    }));
  }
  go.set_value();

  std::set<std::string> told_ran;
  int refused = 0;
  for (auto& route : routes) {
    auto [status, reply] = route.get();
    if (status == 409) {
      EXPECT_EQ(reply, (Json{{"ok", false}, {"error", std::string(host_chat_turn::turn_request::CHAT_BUSY_TEXT)}}));
      ++refused;
      continue;
    }
    ASSERT_EQ(status, 200) << reply.dump();
    EXPECT_EQ(reply["status"], "turn_complete") << reply.dump();
    EXPECT_EQ(reply["threadId"], chat);
    told_ran.insert(reply["turnId"].get<std::string>());
  }
  for (auto& window : windows) {
    auto reply = window.get();
    if (!reply) {
      EXPECT_EQ(reply.error(), host_chat_turn::turn_request::CHAT_BUSY_TEXT);
      ++refused;
      continue;
    }
    EXPECT_EQ((*reply)["status"], "started") << reply->dump();
    told_ran.insert((*reply)["turnId"].get<std::string>());
  }
  EXPECT_GE(told_ran.size(), 1u);
  EXPECT_EQ(told_ran.size() + refused, 2u * PER_DOOR);

  // The window's turns run on after "started": the chat's record, once every
  // one of them has ended.
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(program.folder.string());
  ASSERT_TRUE(database);
  Json turns;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto thread = workspace_brain::load_thread(*database, chat);
    ASSERT_TRUE(thread) << thread.error();
    turns = *thread && (**thread).contains("turns") ? (**thread)["turns"] : Json::array();
    const bool all_ended = std::all_of(turns.begin(), turns.end(), [](const Json& t) { return t["completedAt"].is_string(); });
    if (turns.size() >= told_ran.size() && all_ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::set<std::string> stored;
  std::vector<std::pair<std::string, std::string>> spans;
  for (const Json& turn : turns) {
    SCOPED_TRACE(turn.value("id", ""));
    EXPECT_EQ(turn.value("status", ""), "turn_complete") << turn.dump();
    ASSERT_TRUE(turn["completedAt"].is_string()) << turn.dump();
    stored.insert(turn.value("id", ""));
    spans.emplace_back(turn.value("startedAt", ""), turn["completedAt"].get<std::string>());
  }
  EXPECT_EQ(stored, told_ran);
  // One at a time: each turn began once the one before it had ended.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

// The key the person seated is sent only to the seated endpoint: a request
// that names an endpoint of its own runs there without it.
TEST(PeerProgramIntegration, ARequestsOwnEndpointNeverGetsTheSeatedKey) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  constexpr std::string_view SEATED_KEY = "sk-seated-peer-key-7781";
  ASSERT_TRUE(program.app.shell->invoke("main", "virelo_host_provider_set",
                                        Json{{"llm",
                                              {{"provider", "openai_compatible"},
                                               {"model", "test/model"},
                                               {"apiKey", SEATED_KEY},
                                               {"endpoint", program.model.endpoint()}}}}));
  // What the window last sent of the person's MCP servers.
  auto configured = program.app.state->get<mcp::ConfiguredServers>();
  ASSERT_TRUE(configured) << "the program keeps the configured MCP servers";
  configured->remember(Json::array({{{"id", "github"}, {"command", "npx"}}}));
  support::FakeModelServer elsewhere;
  elsewhere.on([](const support::FakeModelServer::Request& r) { return !r.streamed(); },
               support::FakeModelServer::Reply::whole(200, R"({"choices":[{"message":{"content":"Title"}}]})"));
  elsewhere.on(support::FakeModelServer::any(), peer_speech("Answered elsewhere."));

  auto [status, reply] = program.post(
      "/v1/oneshot", Json{{"folder", program.folder.string()},
                          {"prompt", "Who are you?"},
                          {"llm", {{"model", "test/model"}, {"endpoint", elsewhere.endpoint()}}}});
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["assistantText"], "Answered elsewhere.") << reply.dump();
  ASSERT_FALSE(elsewhere.requests().empty());
  for (const auto& request : elsewhere.requests()) {
    EXPECT_EQ(request.header("authorization").value_or("").find(SEATED_KEY), std::string::npos);
  }

  // Without an endpoint of its own the request runs where the key belongs.
  program.model.push(peer_speech("Answered at the seat."));
  auto [seated_status, seated] =
      program.post("/v1/oneshot", Json{{"folder", program.folder.string()}, {"prompt", "And now?"}});
  ASSERT_EQ(seated_status, 200) << seated.dump();
  EXPECT_EQ(seated["assistantText"], "Answered at the seat.") << seated.dump();
  bool seated_key_used = false;
  for (const auto& request : program.model.requests()) {
    seated_key_used |= request.header("authorization").value_or("").find(SEATED_KEY) != std::string::npos;
  }
  EXPECT_TRUE(seated_key_used);
  // A peer request is not the window: the person's servers stay as they were.
  EXPECT_EQ(configured->resolve(Json::array({"github"})).size(), 1u);
}

TEST(PeerProgramIntegration, ACancelForTheChatEndsItsOneshotTurn) {
  PeerProgram program;
  ASSERT_FALSE(program.token.empty());
  program.model.push(support::FakeModelServer::Reply::chunks({}).then_hang());
  auto oneshot = std::async(std::launch::async, [&] {
    return program.post("/v1/oneshot",
                        Json{{"folder", program.folder.string()}, {"prompt", "Think forever"}, {"llm", program.llm()}});
  });
  // The side chat is seated once its turn started; its id is what a client cancels.
  auto lanes = program.app.state->get<chat_lanes::ChatLaneHost>();
  std::string thread;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (thread.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& id : lanes->supervisor()->seated_side_chats("main")) {
      if (lanes->is_generating(chat_lanes::identity::LaneId::chat(id))) thread = id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(thread.empty()) << "the turn never started";

  // The window answers the cancel request the route sends it.
  auto window = std::async(std::launch::async, [&]() -> bool {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& event : program.app.shell->events("main")) {
        if (event.name != turn_bus::REQUEST_EVENT || event.payload.value("action", "") != "cancel") continue;
        const Json reply{{"requestId", event.payload["requestId"]},
                         {"payload", {{"ok", true}, {"status", "cancelled"}, {"threadId", thread}}}};
        return static_cast<bool>(
            program.app.shell->invoke("main", "virelo_host_turn_reply", Json{{"request", reply}}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  });
  auto [cancel_status, cancel_reply] = program.post("/v1/cancel", Json{{"threadId", thread}});
  EXPECT_TRUE(window.get());
  EXPECT_EQ(cancel_status, 200) << cancel_reply.dump();
  EXPECT_EQ(cancel_reply["status"], "cancelled");

  auto [status, reply] = oneshot.get();
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["status"], "cancelled") << reply.dump();
  EXPECT_EQ(reply["threadId"], thread);
  EXPECT_TRUE(reply["error"].is_string()) << reply.dump();
}

}  // namespace
