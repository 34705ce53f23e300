// Remote commands against a project folder open in the main window: the file
// commands inside it and their refusals outside it, and the terminal
// commands through the broker: execute with its output in order, the jail,
// and cancel.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_shell/command_list.hpp"
#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/targets.hpp"
#include "gateway_fixture.hpp"
#include "support/folder_swap.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace {

using namespace gateway_test;
using gateway::protocol::BrokerCommand;
using gateway::protocol::DispatchResult;
using std::chrono::milliseconds;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FileCommands : ::testing::Test {
  GatewayFixture fixture;
  fs::path outside;

  void SetUp() override {
    outside = fixture.project.parent_path() / "outside";
    write(outside / "secret.txt", "outside secret");
    write(fixture.project / "a.txt", "alpha\n");
    write(fixture.project / "C.md", "# c\n");
    fs::create_directories(fixture.project / "b");
    fs::create_directory_symlink(outside, fixture.project / "link");
  }

  DispatchResult run(const std::string& type, Json payload) {
    payload["type"] = type;
    if (!payload.contains("workspaceRootPath")) payload["workspaceRootPath"] = fixture.project.string();
    return gateway::commands::dispatch(fixture.app.handle(), BrokerCommand{"m", type, std::nullopt, payload});
  }
};

TEST_F(FileCommands, FilesAreListedReadWrittenAndDeletedInTheOpenFolder) {
  auto listed = run("list_dir", Json::object());
  EXPECT_EQ(listed.type, "done");
  EXPECT_EQ(listed.text, "dir: b\nfile: C.md\nfile: a.txt\nfile: link");

  auto put = run("file_put", Json{{"path", "src/deep/x.txt"}, {"content", "one\ntwo\n"}});
  ASSERT_EQ(put.type, "done") << put.text;
  EXPECT_EQ(put.text, "file written");
  EXPECT_EQ(put.extra["existed"], false);
  EXPECT_EQ(put.extra["beforeContent"], "");
  EXPECT_EQ(put.extra["bytesWritten"], 8);
  EXPECT_EQ(read(fixture.project / "src/deep/x.txt"), "one\ntwo\n");
  auto again = run("file_put", Json{{"path", "a.txt"}, {"content", "beta\n"}});
  EXPECT_EQ(again.extra["existed"], true);
  EXPECT_EQ(again.extra["beforeContent"], "alpha\n");
  EXPECT_EQ(again.extra["diffStats"], (Json{{"added", 1}, {"removed", 1}}));

  auto single = run("read_files", Json{{"path", "/src/deep/x.txt"}, {"paths", {"a.txt"}}});
  EXPECT_EQ(single.type, "done");
  EXPECT_EQ(single.text, "one\ntwo\n");
  EXPECT_TRUE(single.extra.is_null());
  auto many = run("read_files", Json{{"paths", {"a.txt", "missing.txt", 3}}});
  ASSERT_EQ(many.type, "done");
  ASSERT_EQ(many.extra["files"].size(), 2u);
  EXPECT_EQ(many.extra["files"][0], (Json{{"content", "beta\n"}, {"error", nullptr}, {"path", "/a.txt"}}));
  EXPECT_TRUE(many.extra["files"][1]["content"].is_null());
  EXPECT_TRUE(many.extra["files"][1]["error"].is_string());
  EXPECT_EQ(Json::parse(many.text), many.extra);

  auto listed_files = run("list_files", Json::object());
  ASSERT_EQ(listed_files.type, "done");
  EXPECT_NE(listed_files.text.find("\"/src/deep/x.txt\""), std::string::npos) << listed_files.text;

  EXPECT_EQ(run("delete_file", Json{{"path", "src"}}).text, "deleted");
  EXPECT_FALSE(fs::exists(fixture.project / "src"));
  auto gone = run("delete_file", Json{{"path", "src"}});
  EXPECT_EQ(gone.type, "error");
  EXPECT_NE(gone.text.find("(os error 2)"), std::string::npos) << gone.text;
}

TEST_F(FileCommands, NothingOutsideTheOpenFolderIsReached) {
  struct Case {
    std::string type;
    Json payload;
  };
  const std::vector<Case> cases = {
      {"read_files", Json{{"path", "../outside/secret.txt"}}},
      {"read_files", Json{{"path", (outside / "secret.txt").string()}}},
      {"read_files", Json{{"path", "link/secret.txt"}}},
      {"read_files", Json{{"paths", {"a.txt", "link/secret.txt"}}}},
      {"list_dir", Json{{"path", "link"}}},
      {"file_put", Json{{"path", "link/planted.txt"}, {"content", "x"}}},
      {"file_put", Json{{"path", "../planted.txt"}, {"content", "x"}}},
      {"delete_file", Json{{"path", "link/secret.txt"}}},
      {"delete_file", Json{{"path", "/"}}},
      {"delete_file", Json{{"path", ""}}},
      {"delete_file", Json{{"path", "b/.."}}},
      // A folder that exists but no window has open.
      {"read_files", Json{{"path", "secret.txt"}, {"workspaceRootPath", outside.string()}}},
      {"list_dir", Json{{"workspaceRootPath", "/"}}},
  };
  for (const Case& c : cases) {
    auto result = run(c.type, c.payload);
    EXPECT_EQ(result.type, "error") << c.type << " " << c.payload.dump() << " gave " << result.text;
    EXPECT_EQ(result.text.find("outside secret"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_FALSE(fs::exists(fixture.project.parent_path() / "planted.txt"));
  EXPECT_TRUE(fs::exists(fixture.project / "a.txt"));
  EXPECT_EQ(run("delete_file", Json{{"path", "/"}}).text, std::string(gateway::commands::ROOT_DELETE_REFUSED_TEXT));
}

// A neighbour keeps swapping a folder of the project for a link to a folder
// outside while remote writes and deletes land in it: nothing is written or
// deleted outside, however the race falls.
TEST_F(FileCommands, AFolderSwappedForALinkSendsNoWriteOrDeleteOutside) {
  fs::create_directories(fixture.project / "swapped");
  const fs::path elsewhere = fixture.project.parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  support::FolderSwapper swapper(fixture.project / "swapped", elsewhere);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (rounds < 1500 && std::chrono::steady_clock::now() < until) {
    write(elsewhere / "keep.txt", "outside");
    (void)run("file_put", Json{{"path", "swapped/planted.txt"}, {"content", "x"}});
    (void)run("delete_file", Json{{"path", "swapped/keep.txt"}});
    ++rounds;
    ASSERT_FALSE(fs::exists(elsewhere / "planted.txt")) << "round " << rounds;
    ASSERT_TRUE(fs::exists(elsewhere / "keep.txt")) << "round " << rounds;
  }
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_GT(rounds, 50);
}

TEST_F(FileCommands, TheTableAnswersEveryTypeAndRefusesWindowsWithoutAProject) {
  EXPECT_EQ(run("ping", Json::object()), (DispatchResult{"pong", "", Json()}));
  EXPECT_EQ(run("Ping", Json::object()).text, "Unknown command type: Ping");
  EXPECT_EQ(run("", Json::object()).text, "Unknown command type: ");
  EXPECT_EQ(run("execute", Json::object()).text, "execute must use the async gateway handler");
  EXPECT_EQ(run("command_cancel", Json{{"cancelMessageId", ""}}).text, "cancelMessageId is required");
  EXPECT_EQ(run("command_cancel", Json{{"cancelMessageId", "nope"}}),
            (DispatchResult{"done", "no matching in-flight command", Json()}));
  EXPECT_EQ(run("read_files", Json{{"paths", Json::array()}}).text, "path or paths are required");
  EXPECT_EQ(run("file_put", Json::object()).text, "path is required");
  {
    auto registry = fixture.app.state->get<app_shell::AppRegistry>();
    auto windows = registry->windows.lock();
    (**windows)["main"].workspace_root.reset();
  }
  EXPECT_EQ(run("file_put", Json{{"path", "x"}}).text, "Remote Control can only target an open project folder.");
  EXPECT_EQ(run("terminal_read", Json{{"sessionId", "s"}}).text,
            "Remote Control can only target an open project folder.");
}

TEST(GatewayRemoteCommands, RemoteSettingsNeverCarryTheKey) {
  GatewayFixture fixture;
  ASSERT_TRUE(fixture.app.shell->invoke(
      "main", "gateway_set_session_credentials",
      Json{{"credentials", {{"provider", "openrouter"}, {"model", "m/x"}, {"openRouterApiKey", "sk-or-hidden"}}}}));
  auto result = gateway::commands::dispatch(fixture.app.handle(),
                                            BrokerCommand{"m", "llm_settings_get", std::nullopt, Json::object()});
  ASSERT_EQ(result.type, "done");
  EXPECT_EQ(result.extra, (Json{{"model", "m/x"}, {"provider", "openrouter"}}));
  ASSERT_TRUE(fixture.app.shell->invoke("main", "gateway_set_session_credentials",
                                        Json{{"credentials", {{"model", "  "}}}}));
  EXPECT_EQ(gateway::commands::dispatch(fixture.app.handle(),
                                        BrokerCommand{"m", "llm_settings_get", std::nullopt, Json::object()})
                .text,
            "Desktop window has no active model selected. Choose a model on desktop, then reconnect Remote Control.");
}

TEST(GatewayRemoteTerminalIntegration, ExecuteSendsItsOutputInOrderThenItsBoundary) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  const Json execute{{"type", "execute"},
                     {"command", "for i in 1 2 3 4 5 6; do echo line$i; sleep 0.15; done"},
                     {"workspaceRootPath", fixture.project.string()}};
  conn->send_text(command_frame("e1", execute));
  // Other commands are answered while it runs.
  conn->send_text(command_frame("p1", Json{{"type", "ping"}}));
  std::vector<std::string> outputs;
  const Json answer = final_response(*conn, "e1", &outputs);
  ASSERT_EQ(answer["type"], "done") << answer.dump();
  std::string joined;
  for (const auto& piece : outputs) joined += piece;
  EXPECT_GE(outputs.size(), 2u) << "output arrives while the command runs";
  std::size_t at = 0;
  for (int i = 1; i <= 6; ++i) {
    const auto found = joined.find("line" + std::to_string(i), at);
    ASSERT_NE(found, std::string::npos) << "line" << i << " missing or out of order in " << joined;
    at = found;
  }
  const Json packet = Json::parse(answer["text"].get<std::string>());
  EXPECT_TRUE(packet.is_object());
  // The ping was answered before the command finished.
  bool ping_answered = false;
  for (const std::string& text : conn->texts_seen()) ping_answered |= text.find("\"messageId\":\"p1\"") != std::string::npos;
  EXPECT_TRUE(ping_answered);
  EXPECT_EQ(fixture.controller->inflight()->size(), 0u);
  const Json told{{"messageId", "e1"}, {"type", "execute"}};
  auto executed = fixture.events_named("gateway://command-executed");
  const auto told_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::find(executed.begin(), executed.end(), told) == executed.end() && std::chrono::steady_clock::now() < told_by) {
    std::this_thread::sleep_for(milliseconds(5));
    executed = fixture.events_named("gateway://command-executed");
  }
  EXPECT_NE(std::find(executed.begin(), executed.end(), told), executed.end());
}

TEST(GatewayRemoteTerminalIntegration, ExecuteGoesThroughTheShellJail) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  std::string far_up;
  for (int i = 0; i < 16; ++i) far_up += "../";
  const fs::path marker = fixture.project / "ran";
  // Each would reach outside the project; none may run, so none leaves the marker.
  const std::pair<std::string, std::string> cases[] = {
      {"cat /etc/hostname", "/etc/hostname"},
      {"touch ran; cat " + far_up + "x", far_up + "x"},
      {"touch ran && cd " + far_up + " && ls", far_up},
  };
  int n = 0;
  for (const auto& [command, token] : cases) {
    const std::string id = "e" + std::to_string(++n);
    conn->send_text(command_frame(
        id, Json{{"type", "execute"}, {"command", command}, {"workspaceRootPath", fixture.project.string()}}));
    const Json answer = final_response(*conn, id);
    EXPECT_EQ(answer["type"], "error") << command;
    EXPECT_EQ(answer["text"], "Shell path escapes the bound folders: `" + token + "`") << answer.dump();
  }
  EXPECT_FALSE(fs::exists(marker));
  conn->send_text(command_frame("e0", Json{{"type", "execute"}, {"command", 5}}));
  EXPECT_EQ(final_response(*conn, "e0")["text"], "command is required");
}

TEST(GatewayRemoteTerminalIntegration, CancelAnswersCancelledAndStopsTheSession) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  conn->send_text(command_frame(
      "e1", Json{{"type", "execute"}, {"command", "sleep 30"}, {"workspaceRootPath", fixture.project.string()}}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fixture.controller->inflight()->size() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(fixture.controller->inflight()->size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  conn->send_text(command_frame("c1", Json{{"type", "command_cancel"}, {"cancelMessageId", "e1"}}));
  const auto answers = final_responses(*conn, {"c1", "e1"});
  EXPECT_EQ(answers, (std::map<std::string, Json>{
                         {"c1", Json{{"extra", nullptr}, {"text", "cancelled"}, {"type", "done"}}},
                         {"e1", Json{{"extra", nullptr}, {"text", "cancelled"}, {"type", "error"}}}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  conn->send_text(command_frame("c2", Json{{"type", "command_cancel"}, {"cancel_message_id", "e1"}}));
  EXPECT_EQ(final_response(*conn, "c2")["text"], "no matching in-flight command");
  auto core = terminal::windows::terminal_core_for_label(fixture.app.handle(), "main");
  ASSERT_TRUE(core);
  const auto stopped_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t sessions = 1;
  while (sessions != 0 && std::chrono::steady_clock::now() < stopped_by) {
    sessions = (*(*core)->lock())->session_count();
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(sessions, 0u) << "the cancelled command's session was stopped";
}

}  // namespace

namespace {

using namespace gateway_test;
using gateway::protocol::BrokerCommand;

TEST(GatewayRemoteBrain, ThreadsAreWrittenAndReadInTheOpenFoldersHistory) {
  GatewayFixture fixture;
  const auto run = [&](const std::string& type, Json payload) {
    payload["type"] = type;
    payload["workspaceRootPath"] = fixture.project.string();
    return gateway::commands::dispatch(fixture.app.handle(), BrokerCommand{"m", type, std::nullopt, payload});
  };
  const std::string id = "thread-00112233445566778899aabbccddeeff";
  // The chat id names the thread and, bound, the folder whose history it is.
  ASSERT_TRUE(fixture.lanes->open_desk_folder("main", id, fixture.project.string()));
  auto missing = run("workspace_brain_get_thread", Json{{"threadId", id}});
  ASSERT_EQ(missing.type, "done") << missing.text;
  EXPECT_EQ(missing.extra, (Json{{"thread", nullptr}}));
  EXPECT_EQ(run("workspace_brain_get_thread", Json::object()).text, "threadId is required");
  auto saved = run("workspace_brain_save_state",
                   Json{{"threads", {{{"id", id}, {"title", "Remote"}, {"turns", Json::array()}}}}});
  ASSERT_EQ(saved.text, "workspace brain state saved");
  auto loaded = run("workspace_brain_get_thread", Json{{"threadId", id}});
  ASSERT_TRUE(loaded.extra["thread"].is_object()) << loaded.extra.dump();
  EXPECT_EQ(loaded.extra["thread"]["title"], "Remote");
  auto state = run("workspace_brain_load_state", Json::object());
  EXPECT_NE(state.text.find(id), std::string::npos);
  EXPECT_TRUE(run("workspace_brain_upsert_thread", Json::object()).text.starts_with(
      "Invalid workspace_brain_upsert_thread payload: "));
}

TEST(GatewayRemoteDesk, ALiveChatIsAttachedAndOnlyAnOpenFolderIsPutOnADesk) {
  GatewayFixture fixture;
  const std::string chat = "thread-aabbccddeeff00112233445566778899";
  ASSERT_TRUE(fixture.lanes->open_desk_folder("main", chat, fixture.project.string()));
  const auto run = [&](Json payload) {
    payload["type"] = "desk_attach";
    return gateway::commands::dispatch(fixture.app.handle(), BrokerCommand{"m", "desk_attach", std::nullopt, payload});
  };
  auto attached = run(Json{{"chatId", chat}});
  ASSERT_EQ(attached.text, "attached") << attached.text;
  EXPECT_EQ(attached.extra["kind"], "desk");
  EXPECT_EQ(attached.extra["deskChatId"], chat);
  EXPECT_EQ(attached.extra["name"], "project");
  EXPECT_EQ(run(Json::object()).text, "Open that folder on the phone: the desktop has no live chat to attach.");
  const fs::path elsewhere = fixture.project.parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  auto refused = run(Json{{"folder", elsewhere.string()}});
  EXPECT_EQ(refused.type, "error");
  auto opened = run(Json{{"folder", fixture.project.string()}});
  EXPECT_EQ(opened.text, "opened") << opened.text;
  EXPECT_EQ(opened.extra["kind"], "desk");
}

}  // namespace

namespace {

using namespace gateway_test;
using std::chrono::milliseconds;

// A remote client's message into a running job's coding chat is refused as
// the window refuses it, before any turn could start there; a takeover's
// chat and a paused job's are not meant.
TEST(GatewayRemoteDesk, ARunningJobsChatTakesNoRemoteMessage) {
  GatewayFixture fixture;
  const std::string chat = "thread-aabbccddeeff00112233445566778899";
  ASSERT_TRUE(fixture.lanes->open_desk_folder("main", chat, fixture.project.string()));
  auto jobs = tavrin_host::TavrinHostController::load();
  fixture.app.state->manage(jobs);
  const auto app = fixture.app.handle();
  jobs->upsert_running(app, "job-1", "Ship it", fixture.project.string(), "main", "virelo_host", "full");
  jobs->set_coding_threads(app, "job-1", chat, "thread-b");
  const auto start = [&] {
    const Json payload{{"type", "host_chat_turn_start"}, {"threadId", chat}, {"text", "hello"}};
    return gateway::commands::dispatch(app, BrokerCommand{"m", "host_chat_turn_start", std::nullopt, payload});
  };
  auto refused = start();
  EXPECT_EQ(refused.type, "error");
  EXPECT_EQ(refused.text, tavrin_host::JOB_DRIVES_CHAT_TEXT);
  EXPECT_EQ(jobs->record("job-1")->status, "running");
  ASSERT_TRUE(jobs->mark_paused_by_user("job-1"));
  EXPECT_NE(start().text, tavrin_host::JOB_DRIVES_CHAT_TEXT);
}

TEST(GatewayRemoteTerminalIntegration, AFinishedSessionIsAwaitedReadAndStoppedByItsId) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  conn->send_text(command_frame(
      "e1", Json{{"type", "execute"}, {"command", "echo remote-done"}, {"workspaceRootPath", fixture.project.string()}}));
  const Json executed = final_response(*conn, "e1");
  ASSERT_EQ(executed["type"], "done") << executed.dump();
  const Json packet = Json::parse(executed["text"].get<std::string>());
  std::string session;
  for (const Json* holder : {&packet, packet.contains("boundary") ? &packet["boundary"] : &packet}) {
    if (holder->contains("sessionId")) session = (*holder)["sessionId"].get<std::string>();
  }
  ASSERT_FALSE(session.empty()) << packet.dump();

  // The completion report nobody took answers at once, spelled either way.
  conn->send_text(command_frame("w1", Json{{"type", "terminal_await_completion"}, {"session_id", session}}));
  const Json completion = final_response(*conn, "w1");
  EXPECT_EQ(completion["type"], "done") << completion.dump();
  EXPECT_NE(completion["text"].get<std::string>().find("remote-done"), std::string::npos) << completion.dump();

  // Reading a finished session hands over its last packet; the core then
  // lets it go.
  conn->send_text(command_frame("r1", Json{{"type", "terminal_read"}, {"sessionId", session}}));
  EXPECT_EQ(final_response(*conn, "r1")["type"], "done");
  conn->send_text(command_frame("s1", Json{{"type", "terminal_stop"}, {"sessionId", session}}));
  EXPECT_EQ(final_response(*conn, "s1")["text"], "Terminal session was not found.");
  conn->send_text(command_frame("w2", Json{{"type", "terminal_await_boundary"}, {"sessionId", "nope"}}));
  EXPECT_EQ(final_response(*conn, "w2")["text"], "Terminal session was not found.");
  conn->send_text(command_frame("w3", Json{{"type", "terminal_await_boundary"}}));
  EXPECT_EQ(final_response(*conn, "w3")["text"], "sessionId is required");
  EXPECT_EQ(fixture.controller->inflight()->size(), 0u);
}

TEST(GatewayProjects, OpenChatsAreListedOnceWithTheirFolderName) {
  GatewayFixture fixture;
  const std::string chat = "thread-0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";
  ASSERT_TRUE(fixture.lanes->open_desk_folder("main", chat, fixture.project.string()));
  auto listed = fixture.app.shell->invoke("main", "gateway_list_projects");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)[0], (Json{{"id", chat},
                                {"chatId", chat},
                                {"windowLabel", "main"},
                                {"name", "project"},
                                {"path", fixture.project.string()},
                                {"kind", "desk"},
                                {"active", true}}));
}

// The page's calls reach the router on the window's thread, and an inline
// command runs there: the project list, which the presence tick asks for
// every few seconds and which reads one chat history database per row, must
// run as the command list says, on the blocking pool.
TEST(GatewayCommands, RunInTheModesTheCommandListGives) {
  auto table = gateway_table();
  for (const std::string& name : table->names()) {
    const auto* listed = app_shell::find_listed_command(name);
    ASSERT_NE(listed, nullptr) << name;
    EXPECT_EQ(table->find(name)->mode, listed->mode) << name;
  }
  EXPECT_EQ(app_shell::find_listed_command("gateway_list_projects")->mode, app_shell::CommandMode::TaskPool);
}

TEST(GatewayTargets, TheNamedWindowWinsOnlyWhenItExists) {
  GatewayFixture fixture;
  const auto app = fixture.app.handle();
  using gateway::commands::command_window_label;
  EXPECT_EQ(command_window_label(app, Json{{"windowLabel", "main"}}), "main");
  EXPECT_EQ(command_window_label(app, Json{{"windowLabel", "workspace-closed"}}), "main");
  EXPECT_EQ(command_window_label(app, Json{{"windowLabel", 5}, {"window_label", "main"}}), "main");
  EXPECT_EQ(command_window_label(app, Json{{"terminalOwner", {{"windowLabel", "main"}}}}), "main");
  EXPECT_FALSE(gateway::commands::window_has_workspace_root(app, " main"));
  EXPECT_TRUE(gateway::commands::window_has_workspace_root(app, "main"));
}

}  // namespace
