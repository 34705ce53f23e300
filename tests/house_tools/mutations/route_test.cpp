/*
 * Runs the file creation and edit tools end to end: a call goes through the dispatcher and the
 * live routes, and the tests then compare the file on disk with the returned results and tool
 * events. The fixture ties one thread id to a project folder and to the window "main", and this
 * has to be done before a round runs. The hand_off flag separates the two ways of working: with it
 * set, an edit lands with no request to the window, and without it the window is asked and its
 * reply lets the edit go on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "chat_lanes/chat_lane_host.hpp"
#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/dispatch/execute_house_tools.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "platform/fs/fs.hpp"
#include "support/paths_fixture.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using house_tools::dispatch::fixture::call;
using platform::Json;

// The chat host, the window bus and the round's turn all use this one id. If they differed, the
// round would run for a thread that has no project or window bound to it.
constexpr std::string_view ROUTE_THREAD = "thread-0123456789abcdef0123456789abcdef";

// Ignores its arguments and returns an empty object. It is there because the route table takes a
// pointer to such a function.
Json no_route_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
              std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return Json::object();
}

// The file tools as the program binds them, driven through the dispatcher.
class MutationRoute : public ::testing::Test {
 protected:
  // The folder is created before it is bound. ASSERT_TRUE is fatal, so when the bind fails the
  // routes are left unset and gtest skips the test body.
  void SetUp() override {
    host = chat_lanes::ChatLaneHost::create();
    app.state->manage(host);
    project = home.root() / "project";
    std::filesystem::create_directories(project);
    ASSERT_TRUE(host->bind_chat(ROUTE_THREAD, project.string()));
    bus->bind_chat_window(ROUTE_THREAD, "main");
    bus->set_window_ready_for_workspace("main", project.string());
    house_tools::mutations::MutationServices services;
    services.lanes = host->supervisor();
    services.brain = std::make_shared<paths_test::FixedBrainFolders>(home.root() / "brain");
    services.check_search_path = "";
    services.probe_search_path = "";
    routes = house_tools::routes::live_dispatch_routes({.mint_side_call_trace = &no_route_trace, .mutations = services});
  }

  // The streak is local, so nothing dispatch records in it carries over from one run to the next.
  // The messages pointer is borrowed and may be null; a caller that passes one must keep the
  // vector alive until run returns.
  HouseExecuteOut run(std::vector<ExpandedToolCall> calls, bool hand_off,
                      const std::vector<llm::ChatMessage>* messages = nullptr) {
    house_tools::dispatch::HouseToolRound round{.app = app.handle(),
                                                .turn = {.thread_id = std::string(ROUTE_THREAD), .turn_id = "turn-1"},
                                                .turn_context = Json{{"threadId", ROUTE_THREAD}},
                                                .cancel = {},
                                                .calls = std::move(calls),
                                                .bus = bus,
                                                .window_label = "main",
                                                .hand_off = hand_off,
                                                .orchestrated = false,
                                                .messages = messages};
    house_tools::wire::SameRequestStreak streak;
    return house_tools::dispatch::execute_house_tools(round, routes, streak);
  }

  // A failed read gives "<missing>", so a comparison fails with readable text.
  std::string read_file(const std::string& name) {
    return platform::fs::read_file(project / name).value_or("<missing>");
  }

  // Members are destroyed in reverse order, so the routes, bus, host and app are gone before the
  // temp home is.
  support::TempHome home{"vv-mut-route"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  std::filesystem::path project;
  house_tools::dispatch::DispatchRoutes routes;
};

// The second call names no path and still edits the file the first one created. CRLF in the
// content reaches the disk as LF, so "- one\r\n- two\r\n" ends up as "- one\n- 2\n".
TEST_F(MutationRoute, AHandOffTurnCreatesAndEditsWithoutAsking) {
  const auto out = run({call("files_create_new", R"({"path":"notes/todo.md","content":"- one\r\n- two\r\n"})", "1"),
                        call("files.make_edits", R"({"edits":[{"exact_text":"- two","replace":"- 2"}]})", "2")},
                       true);
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(read_file("notes/todo.md"), "- one\n- 2\n");
  EXPECT_EQ(out.tool_events[0]["label"], "Created");
  EXPECT_EQ(out.tool_events[1]["label"], "Applied") << out.results[1].dump(1);
  EXPECT_EQ(out.results[1]["wireKind"], "mutation");
  EXPECT_EQ(out.results[1]["transportToolCallId"], "t-2");
  for (const auto& event : app.shell->events("main")) EXPECT_NE(event.name, "virelo://host-turn-request");
}

TEST_F(MutationRoute, AChatTurnAsksTheChatsWindowBeforeEditing) {
  std::ofstream(project / "a.txt") << "old\n";
  // The answer comes from a second thread, started before run, because run occupies this one while
  // the request is open. The lambda polls every 2 ms for at most 10 seconds.
  auto answered = std::async(std::launch::async, [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : app.shell->events("main")) {
        if (event.name != "virelo://host-turn-request") continue;
        EXPECT_EQ(event.payload["action"], "host_turn_file_edit_approval");
        EXPECT_EQ(event.payload["body"]["paths"], Json::array({"a.txt"}));
        // The texts to approve, which the feed's card leaves out.
        EXPECT_EQ(event.payload["body"]["args"]["exact_text_to_replace"], "old");
        EXPECT_EQ(event.payload["body"]["args"]["replacement_text"], "new");
        // The reply has to carry the requestId taken from the event, which pairs it with the open
        // request. The result says whether the bus accepted it.
        return bus
            ->reply(app.handle(), turn_bus::ReplyOrigin::window("main"), event.payload["requestId"].get<std::string>(),
                    Json{{"ok", true}, {"approved", true}})
            .has_value();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  });
  const auto out =
      run({call("files_make_edits", R"({"path":"a.txt","exact_text_to_replace":"old","replacement_text":"new"})", "1")},
          false);
  // get() waits for the polling thread, and a deadline that passed without a request shows up here
  // as false.
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(read_file("a.txt"), "new\n");
  EXPECT_EQ(out.tool_events[0]["status"], "done");
}

// The call has no path. The tool message in the conversation names b.txt as its sourceFile, so
// b.txt is edited and a.txt keeps its text.
TEST_F(MutationRoute, AnOmittedPathIsTheFileThatHangsInTheConversation) {
  std::ofstream(project / "a.txt") << "alpha\n";
  std::ofstream(project / "b.txt") << "beta\n";
  auto read = llm::ChatMessage::tool_result("r1", "###### FILE\nsourceFile: b.txt\nbeta\n###### END FILE");
  const std::vector<llm::ChatMessage> messages{read};
  const auto out = run({call("files_make_edits", R"({"exact_text":"beta","replace":"BETA"})", "1")}, true, &messages);
  EXPECT_EQ(read_file("b.txt"), "BETA\n") << out.results[0].dump(1);
  EXPECT_EQ(read_file("a.txt"), "alpha\n");
}

}  // namespace
