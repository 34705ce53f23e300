/*
 * Tests the window layout commands together with the chat lane commands, since a layout change is
 * visible in the lane snapshot and in the events the main window receives. A test sends a command,
 * parses the reply, and compares it with a later snapshot or with the events that arrived in
 * between. SetUp wires the command table, the app and the lane host in that order; `seen` marks
 * how far the events have been read. Chats are created in the temporary brain that the base
 * fixture prepares, so its SetUp runs first and its TearDown last.
 */
#include "workspace_windows/layout/window_layout_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "support/recording_window_shell.hpp"
#include "chat_lanes/lane_commands.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

using brain_test::Json;
namespace fs = std::filesystem;
namespace layout = workspace_windows::layout;

const std::string DESK = "virelo://chat-lane-desk-changed";
const std::string VIEW = "virelo://window-view-changed";
const std::string OPEN = "virelo://open-lanes-changed";

class WindowLayoutTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(layout::register_window_layout_commands(*table));
    ASSERT_TRUE(chat_lanes::register_chat_lane_commands(*table));
    // The app is optional because it can start only here, after the base fixture is ready and the
    // table is filled.
    app.emplace(support::RecordingApp::start(table));
    host = chat_lanes::ChatLaneHost::create();
    app->state->manage(host);
    host->attach_app(app->handle());
    // Skips whatever start-up announced, so that a test sees just the events of its own calls.
    fresh_events();
  }
  void TearDown() override {
    // Pending work is finished before the app goes; the app and then the host are let go while the
    // base fixture's files still exist.
    app->shell->settle();
    app.reset();
    host.reset();
    BrainTest::TearDown();
  }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app->shell->invoke("main", std::move(name), std::move(args));
  }
  Json set_layout(Json request) {
    auto reply = call("virelo_window_layout_set", Json{{"request", std::move(request)}});
    // ASSERT cannot be used in a function that returns a value. The exception ends the test, and
    // gtest reports it as a failure with the command's error.
    if (!reply) throw std::runtime_error(reply.error());
    return Json::parse(reply->text());
  }
  Json snapshot() {
    auto reply = call("virelo_chat_lane_snapshot");
    if (!reply) throw std::runtime_error(reply.error());
    return Json::parse(reply->text());
  }
  // The events the main window received since the last call of this.
  std::vector<support::ReceivedEvent> fresh_events() {
    // Settling first brings in events still under way. `seen` is then an index into the full list:
    // with 4 seen and 7 received, the last 3 are returned and `seen` becomes 7.
    app->shell->settle();
    auto all = app->shell->events("main");
    std::vector<support::ReceivedEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  static std::vector<std::string> tail_names(const std::vector<support::ReceivedEvent>& events, std::size_t n) {
    std::vector<std::string> names;
    // With fewer than n events it starts at 0 and gives them all. Of 6 events, n = 4 starts at
    // index 2, while n = 100 returns the whole list and so also catches unexpected extra events.
    for (std::size_t i = events.size() >= n ? events.size() - n : 0; i < events.size(); ++i) {
      names.push_back(events[i].name);
    }
    return names;
  }
  // Takes a copy, so the caller's list keeps its order. It serves where the test cares which chats
  // are seated and not in what order.
  static Json sorted(Json list) {
    std::sort(list.begin(), list.end());
    return list;
  }
  // Side chats without a folder live in one brain; a file where its folder
  // belongs keeps every new one from being created.
  void break_folderless_brain() {
    auto unbound = workspace_brain::workspace_brain_sqlite_path_for_unbound();
    ASSERT_TRUE(unbound) << unbound.error();
    // The folder goes first, because a file cannot be created under a name that a folder still
    // holds.
    fs::remove_all(unbound->parent_path());
    std::ofstream(unbound->parent_path()) << "not a folder";
  }

  std::optional<support::RecordingApp> app;
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::size_t seen = 0;
};

TEST_F(WindowLayoutTest, OnlyTheWordColumnsSelectsSplitView) {
  struct Case {
    Json request;
    const char* layout;
  };
  // Case and surrounding white space do not matter, an unknown or empty word means classic, and an
  // extra key is ignored. A request may also be an array whose one element is the layout.
  for (const auto& c : std::vector<Case>{{{{"layout", "columns"}}, "columns"},
                                         {{{"layout", "classic"}}, "classic"},
                                         {{{"layout", " \tCoLuMnS\n "}}, "columns"},
                                         {{{"layout", "split"}}, "classic"},
                                         {Json::array({"COLUMNS"}), "columns"},
                                         {{{"layout", ""}, {"other", 1}}, "classic"}}) {
    EXPECT_EQ(set_layout(c.request)["layout"], c.layout) << c.request.dump();
    // The snapshot is a separate command, so this shows that the layout was stored and not merely
    // echoed.
    EXPECT_EQ(snapshot()["layout"], c.layout) << c.request.dump();
  }
}

TEST_F(WindowLayoutTest, AMalformedRequestIsRefusedByTheReader) {
  const std::string start = "invalid args `request` for command `virelo_window_layout_set`: ";
  // In turn: no request at all, a request without a layout, an array with one element too many,
  // and a layout that is not text. Just the start of the message is compared, as the rest differs
  // from case to case.
  for (const auto& args : {Json::object(), Json{{"request", Json::object()}}, Json{{"request", Json::array({"a", "b"})}},
                           Json{{"request", {{"layout", 3}}}}}) {
    auto reply = call("virelo_window_layout_set", args);
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_EQ(reply.error().substr(0, start.size()), start) << reply.error();
  }
  // A refused request leaves the window as it was, classic and with no side chats.
  EXPECT_EQ(snapshot()["layout"], "classic");
  EXPECT_EQ(snapshot()["seatedSide"], Json::array());
}

TEST_F(WindowLayoutTest, SplitViewOfAnEmptyWindowGetsTwoNewSideChatsAsColumns) {
  auto reply = set_layout({{"layout", "columns"}});
  EXPECT_EQ(reply["layout"], "columns");
  ASSERT_EQ(reply["columns"].size(), 2u);
  EXPECT_EQ(sorted(reply["seatedSide"]), sorted(reply["columns"]));
  // The reply has to be the same state that a snapshot taken afterwards shows.
  EXPECT_EQ(reply, snapshot());

  // The focused column, the newest, is the desk that the events announce.
  const std::string desk = reply["desk"]["deskChatId"];
  EXPECT_EQ(desk, reply["columns"][1]);
  auto events = fresh_events();
  // Only the last four are compared, so events sent earlier, while the two chats were being made,
  // do not matter. OPEN comes last and names the desk chat.
  ASSERT_EQ(tail_names(events, 4), (std::vector<std::string>{DESK, VIEW, VIEW, OPEN}));
  EXPECT_EQ(events.back().payload["chatId"], desk);
  EXPECT_EQ(events.back().payload["seated"], true);
  EXPECT_EQ(events.back().payload["windowLabel"], "main");
}

TEST_F(WindowLayoutTest, ADeskChatIsTheFirstColumnAndOneSideChatJoinsIt) {
  // The desk chat already fills one of the two columns, so a single new chat is enough.
  ASSERT_TRUE(call("virelo_chat_lane_set_desk", {{"request", {{"chatId", "thread-desk"}}}}));
  auto reply = set_layout({{"layout", "columns"}});
  ASSERT_EQ(reply["columns"].size(), 2u);
  EXPECT_EQ(reply["columns"][0], "thread-desk");
  EXPECT_EQ(sorted(reply["seatedSide"]), sorted(reply["columns"]));
}

TEST_F(WindowLayoutTest, BackToClassicCreatesNothingAndStillAnnouncesTheWindow) {
  auto split = set_layout({{"layout", "columns"}});
  // Drops the events of the first switch, so the check at the end sees those of the way back
  // alone.
  fresh_events();
  auto classic = set_layout({{"layout", "classic"}});
  EXPECT_EQ(classic["layout"], "classic");
  EXPECT_EQ(classic["columns"], Json::array());
  Json known = classic["seatedSide"];
  // Back in classic a chat may sit on the desk or at the side. Both together must be exactly the
  // chats of the split view: a lost, new or doubly listed one makes the sorted lists differ.
  if (!classic["desk"]["deskChatId"].is_null()) known.push_back(classic["desk"]["deskChatId"]);
  EXPECT_EQ(sorted(known), sorted(split["seatedSide"]));
  EXPECT_EQ(tail_names(fresh_events(), 100), (std::vector<std::string>{DESK, VIEW, VIEW, OPEN}));
}

TEST_F(WindowLayoutTest, SplitViewSurvivesSideChatsThatCannotBeCreated) {
  break_folderless_brain();
  // The capture spans just the layout change, so other output cannot disturb the line count below.
  testing::internal::CaptureStderr();
  auto reply = set_layout({{"layout", "columns"}});
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply["layout"], "columns");
  EXPECT_EQ(reply["columns"], Json::array());
  EXPECT_EQ(errors.rfind("[desktop] split view mint failed: ", 0), 0u) << errors;
  // Two chats were wanted, but the failure is reported in one line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The layout still changed, so the window is told in the same way as after a successful switch.
  EXPECT_EQ(tail_names(fresh_events(), 100), (std::vector<std::string>{DESK, VIEW, VIEW, OPEN}));
}

TEST_F(WindowLayoutTest, NewColumnsAndSplitChatsNeedSplitView) {
  struct Case {
    const char* command;
    std::string_view error;
  };
  for (const auto& c :
       std::vector<Case>{{"virelo_column_add", "Add column requires split view."},
                         {"virelo_split_new_chat", "New split chat requires split view."}}) {
    auto reply = call(c.command);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_EQ(reply.error(), c.error);
  }
  // The refusal comes before anything is created: no chat is left seated and no event is sent.
  EXPECT_EQ(snapshot()["seatedSide"], Json::array());
  EXPECT_TRUE(fresh_events().empty());
}

TEST_F(WindowLayoutTest, AThirdColumnFitsAndAFourthChatStaysSeatedBesideAFullSplitView) {
  set_layout({{"layout", "columns"}});
  fresh_events();
  auto third = call("virelo_column_add");
  ASSERT_TRUE(third) << third.error();
  auto three = Json::parse(third->text());
  ASSERT_EQ(three["columns"].size(), 3u);
  // A new column goes to the end, so the added chat is the one at index 2.
  const std::string added = three["columns"][2];
  EXPECT_NE(std::find(three["seatedSide"].begin(), three["seatedSide"].end(), added), three["seatedSide"].end());
  auto events = fresh_events();
  ASSERT_EQ(tail_names(events, 2), (std::vector<std::string>{VIEW, OPEN}));
  EXPECT_EQ(events.back().payload["chatId"], added);
  EXPECT_EQ(events.back().payload["seated"], true);

  auto fourth = call("virelo_column_add");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "Split view holds at most three chats.");
  auto after = snapshot();
  EXPECT_EQ(after["columns"], three["columns"]);
  // The call fails, yet its chat exists: three chats in columns and a fourth that is seated
  // without one. A caller must not take the error to mean that nothing changed.
  EXPECT_EQ(after["seatedSide"].size(), 4u);
}

TEST_F(WindowLayoutTest, ASplitChatTakesTheFocusedColumnAndItsChatStaysSeated) {
  auto split = set_layout({{"layout", "columns"}});
  const Json before = split["columns"];
  fresh_events();
  auto reply = call("virelo_split_new_chat");
  ASSERT_TRUE(reply) << reply.error();
  auto after = Json::parse(reply->text());
  ASSERT_EQ(after["columns"].size(), 2u);
  // The newest column, index 1, has the focus. Columns [A, B] become [A, C], while A, B and C all
  // stay seated, which makes the three counted below.
  EXPECT_EQ(after["columns"][0], before[0]);
  const std::string added = after["columns"][1];
  EXPECT_NE(added, before[1]);
  EXPECT_EQ(after["seatedSide"].size(), 3u);
  EXPECT_NE(std::find(after["seatedSide"].begin(), after["seatedSide"].end(), before[1]), after["seatedSide"].end());
  auto events = fresh_events();
  ASSERT_EQ(tail_names(events, 2), (std::vector<std::string>{VIEW, OPEN}));
  EXPECT_EQ(events.back().payload["chatId"], added);
}

}  // namespace
