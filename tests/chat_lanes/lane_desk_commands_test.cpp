// The desk, side-chat and column commands through the router: replies,
// refusals, the events in their order, the window's root following its desk
// chat, and the desk recorded in the folder's history database.

#include <gtest/gtest.h>

#include "support/lane_commands_fixture.hpp"
#include "workspace_files/paths/canonical.hpp"

namespace lane_commands_test {
namespace {

// Set-up goes straight to the host or its supervisor, which sends no events. The lists checked
// after a command therefore hold just what that command sent, with nothing to discard first.
class ChatLaneDeskCommandsIntegration : public LaneCommandsTest {
 protected:
  void bind(const std::string& chat, const std::string& folder) {
    ASSERT_TRUE(host_->bind_chat(chat, folder));
  }
  // A window's root is held in its resolved form, so the expected value has to go through the same
  // function before the two can be compared.
  fs::path canonical(const std::string& folder) {
    return workspace_files::paths::workspace_identity_path(folder);
  }
  // Switches the window to columns without adding any, and without an event.
  void split_view() {
    ASSERT_TRUE(host_->supervisor()->set_window_layout("main", chat_lanes::desk::WindowLayout::columns));
  }
};

TEST_F(ChatLaneDeskCommandsIntegration, SetDeskAnnouncesRecordsAndMovesTheWindowRoot) {
  bind("thread-1", alpha_);
  auto reply = call_request("virelo_chat_lane_set_desk", {{"chatId", "thread-1"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"deskChatId":"thread-1"})");

  auto events = new_events();
  // The order matters: desk, view and open lanes come first, and the last view follows once the
  // root has been dealt with. When the root cannot be set, that last event is missing.
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW, OPEN, VIEW}));
  EXPECT_EQ(events[0].payload, (Json{{"deskChatId", "thread-1"}, {"folder", alpha_}}));
  EXPECT_EQ(events[1].payload,
            j(R"({"layout": "classic", "columns": [], "deskChatId": "thread-1", "seatedSide": []})"));
  // The open-lanes event names its window, while the desk and view payloads above carry no label.
  EXPECT_EQ(events[2].payload,
            j(R"({"windowLabel": "main", "chatId": "thread-1", "seated": true, "seatedSide": []})"));
  EXPECT_EQ(window_root(), canonical(alpha_));
  // The desk chat is also written to the database of its folder, under a fixed key, so it can be
  // found from the folder alone.
  EXPECT_EQ(recorded_desk(alpha_), j(R"({"__workspace__": "thread-1"})"));
}

TEST_F(ChatLaneDeskCommandsIntegration, SetDeskNullClearsWithoutTouchingTheRoot) {
  bind("thread-1", alpha_);
  ASSERT_TRUE(call_request("virelo_chat_lane_set_desk", {{"chatId", "thread-1"}}));
  new_events();
  // Plants a root that differs from the desk chat's folder. If clearing the desk reset the root or
  // derived it again, `beta_` would be gone at the end.
  auto registry = app_->state->get<app_shell::AppRegistry>();
  (**registry->windows.lock())["main"].workspace_root = canonical(beta_);

  auto cleared = call_request("virelo_chat_lane_set_desk", {{"chatId", nullptr}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, j(R"({"deskChatId": null})"));
  auto events = new_events();
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW, OPEN, VIEW}));
  // "No desk chat" has two spellings: an empty text in the desk and open-lanes events, and null in
  // the view and the reply.
  EXPECT_EQ(events[0].payload, (Json{{"deskChatId", ""}, {"folder", ""}}));
  EXPECT_TRUE(events[1].payload["deskChatId"].is_null());
  EXPECT_EQ(events[2].payload["chatId"], "");
  EXPECT_EQ(events[2].payload["seated"], false);
  EXPECT_EQ(window_root(), canonical(beta_));
}

TEST_F(ChatLaneDeskCommandsIntegration, SplitViewNeverMovesTheRoot) {
  bind("thread-1", alpha_);
  // The layout has to change before the desk is set; in the classic layout the same command would
  // move the root to `alpha_`.
  split_view();
  ASSERT_TRUE(call_request("virelo_chat_lane_set_desk", {{"chatId", "thread-1"}}));
  ASSERT_TRUE(call_request("virelo_chat_lane_promote", {{"chatId", "thread-1"}}));
  // The chat is bound to an existing folder and both commands succeed, so it is the layout that
  // keeps the root unset.
  EXPECT_EQ(window_root(), std::nullopt);
}

TEST_F(ChatLaneDeskCommandsIntegration, AFolderThatCannotBeTheRootFailsAfterTheDeskChanged) {
  // This directory is never created. The host still accepts the binding, and the trouble appears
  // when the folder is to become the window's root.
  const std::string gone = (root_ / "gone").string();
  bind("thread-1", gone);
  auto reply = call_request("virelo_chat_lane_set_desk", {{"chatId", "thread-1"}});
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  // The first three events are already out when the root fails, and the desk change is not taken
  // back: callers get an error while the new chat sits at the desk.
  EXPECT_EQ(names(new_events()), (std::vector<std::string>{DESK, VIEW, OPEN}));
  EXPECT_EQ(host_->supervisor()->desk_chat_id("main"), "thread-1");
  EXPECT_EQ(window_root(), std::nullopt);
}

TEST_F(ChatLaneDeskCommandsIntegration, PromoteRepliesTheOutcomeOrRefusesAnUnboundChat) {
  auto refused = call_request("virelo_chat_lane_promote", {{"chatId", " ghost "}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot promote unbound chat `ghost`. Bind the chat to a folder first.");
  EXPECT_TRUE(new_events().empty());

  bind("thread-1", alpha_);
  // Seated at the side first, so the empty `seatedSide` in the event below shows that promotion
  // moves the chat to the desk instead of listing it in both places.
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "thread-1"));
  auto promoted = call_request("virelo_chat_lane_promote", {{"chatId", "thread-1"}});
  ASSERT_TRUE(promoted) << promoted.error();
  // Compared as text to hold the key order. The folder appears twice, once on its own and once
  // inside the binding.
  EXPECT_EQ(promoted->text(), R"({"deskChatId":"thread-1","folder":")" + alpha_ + R"(","binding":{"chatId":"thread-1","main":{"folder":")" + alpha_ + R"(","isWritable":true},"attached":[]}})");
  auto events = new_events();
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW, OPEN, VIEW}));
  EXPECT_EQ(events[2].payload,
            j(R"({"windowLabel": "main", "chatId": "thread-1", "seated": true, "seatedSide": []})"));
  EXPECT_EQ(window_root(), canonical(alpha_));
}

TEST_F(ChatLaneDeskCommandsIntegration, SeatAndUnseatSideChats) {
  // A side chat needs no bound folder, unlike a promoted one. The reply lists the seated chats
  // with their ids trimmed.
  auto seated = call_request("virelo_chat_lane_seat_side", {{"chatId", " side-1 "}});
  ASSERT_TRUE(seated) << seated.error();
  EXPECT_EQ(*seated, j(R"(["side-1"])"));
  auto events = new_events();
  ASSERT_EQ(names(events), std::vector<std::string>{OPEN});
  // The chat id as the page sent it, untrimmed.
  EXPECT_EQ(events[0].payload,
            j(R"({"windowLabel": "main", "chatId": " side-1 ", "seated": true, "seatedSide": ["side-1"]})"));

  // No desk chat: the re-announcement is all blanks and no root is set.
  auto unseated = call_request("virelo_chat_lane_unseat_side", {{"chatId", "side-1"}});
  ASSERT_TRUE(unseated) << unseated.error();
  EXPECT_EQ(*unseated, Json::array());
  events = new_events();
  // Unseating announces the desk chat again instead of the chat that left, and no second view
  // event follows.
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW, OPEN}));
  EXPECT_EQ(events[0].payload, (Json{{"deskChatId", ""}, {"folder", ""}}));
  EXPECT_EQ(events[2].payload, j(R"({"windowLabel": "main", "chatId": "", "seated": false, "seatedSide": []})"));
  EXPECT_EQ(window_root(), std::nullopt);
}

TEST_F(ChatLaneDeskCommandsIntegration, UnseatingASideChatPointsTheRootBackAtTheDesk) {
  bind("desk-1", alpha_);
  // Set through the supervisor, so neither the root nor the folder's database has been touched
  // yet; both checks at the end depend on the unseat command doing that work.
  ASSERT_TRUE(host_->supervisor()->set_desk_chat("main", std::string_view("desk-1")));
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "side-1"));
  auto registry = app_->state->get<app_shell::AppRegistry>();
  (**registry->windows.lock())["main"].workspace_root = canonical(beta_);

  ASSERT_TRUE(call_request("virelo_chat_lane_unseat_side", {{"chatId", "side-1"}}));
  auto events = new_events();
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW, OPEN}));
  EXPECT_EQ(events[0].payload, (Json{{"deskChatId", "desk-1"}, {"folder", alpha_}}));
  EXPECT_EQ(events[2].payload, j(R"({"windowLabel": "main", "chatId": "desk-1", "seated": true, "seatedSide": []})"));
  // The root moved from the planted `beta_` to the folder of the desk chat, and the desk was
  // recorded along the way.
  EXPECT_EQ(window_root(), canonical(alpha_));
  EXPECT_EQ(recorded_desk(alpha_), j(R"({"__workspace__": "desk-1"})"));
}

TEST_F(ChatLaneDeskCommandsIntegration, SnapshotRepliesTheWindowViewInDeclaredOrder) {
  bind("thread-1", alpha_);
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "side-1"));
  auto snapshot = call("virelo_chat_lane_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  // The whole reply is compared as text, so field order counts and empty fields must be present:
  // the desk chat is null, and the lists that hold nothing are written as [].
  EXPECT_EQ(snapshot->text(), R"({"desk":{"deskChatId":null},"bindings":[{"chatId":"thread-1","main":{"folder":")" +
                                  alpha_ + R"(","isWritable":true},"attached":[]}],"generating":[],"seatedSide":["side-1"],"layout":"classic","columns":[],"generatingSeq":0})");
  EXPECT_TRUE(new_events().empty());
}

TEST_F(ChatLaneDeskCommandsIntegration, ColumnCommandsNeedSplitViewAndAnnounceTheView) {
  // Tried while the window still has the classic layout, so the layout check refuses it. The focus
  // below fails because its chat is not in a column.
  auto classic = call_request("virelo_column_rotate", {{"chatId", "thread-1"}});
  ASSERT_FALSE(classic);
  EXPECT_EQ(classic.error(), "Column rotate requires split view.");
  auto unseated_focus = call_request("virelo_column_focus", {{"chatId", " thread-9 "}});
  ASSERT_FALSE(unseated_focus);
  EXPECT_EQ(unseated_focus.error(), "Focus requires a column chat; `thread-9` is not seated.");
  EXPECT_TRUE(new_events().empty());

  split_view();
  ASSERT_TRUE(host_->supervisor()->add_column("main", "thread-1"));
  // The column added last has the focus, so the rotation below swaps out `thread-2` and leaves
  // `thread-1` where it was.
  ASSERT_TRUE(host_->supervisor()->add_column("main", "thread-2"));
  // Rotating replaces the focused column.
  auto rotated = call_request("virelo_column_rotate", {{"chatId", "thread-3"}});
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ((*rotated)["columns"], j(R"(["thread-1", "thread-3"])"));
  auto focused = call_request("virelo_column_focus", {{"chatId", "thread-1"}});
  ASSERT_TRUE(focused) << focused.error();
  EXPECT_EQ((*focused)["layout"], "columns");
  auto events = new_events();
  // Rotate and focus send one view event each, and leave the desk and open lanes alone.
  ASSERT_EQ(names(events), (std::vector<std::string>{VIEW, VIEW}));
  EXPECT_EQ(events[1].payload["layout"], "columns");
  EXPECT_EQ(events[1].payload["columns"], j(R"(["thread-1", "thread-3"])"));

  // Two columns minus one leaves `thread-1`, so the window falls back to the classic layout and
  // its column list is emptied.
  auto unseated = call_request("virelo_column_unseat", {{"chatId", "thread-3"}});
  ASSERT_TRUE(unseated) << unseated.error();
  // One chat left is no split view any more.
  EXPECT_EQ((*unseated)["layout"], "classic");
  EXPECT_EQ((*unseated)["columns"], Json::array());
  // Leaving split view goes through the desk announcement, so three events are sent where rotate
  // and focus send one.
  EXPECT_EQ(names(new_events()), (std::vector<std::string>{DESK, VIEW, OPEN}));
}

}  // namespace
}  // namespace lane_commands_test
