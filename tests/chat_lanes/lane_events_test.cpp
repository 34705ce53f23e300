// The emitters on their own: what the desk record writes, and what goes out
// without a chat lane host.

#include <gtest/gtest.h>

#include "support/lane_commands_fixture.hpp"

namespace lane_commands_test {
namespace {

// Calls the emitters directly, which allows padded texts, another window or a state without a
// host, where the commands would first look up the host and its data.
class ChatLaneEventsIntegration : public LaneCommandsTest {
 protected:
  chat_lanes::LaneWindow main_window() { return {app_->handle(), "main"}; }
};

TEST_F(ChatLaneEventsIntegration, DeskChangedRecordsTheTrimmedChatAndSendsTheTextsAsPassed) {
  // Both texts are padded. The event repeats them unchanged, while the record uses the trimmed id
  // and finds `alpha_` despite the leading space.
  chat_lanes::emit_desk_changed(main_window(), "  thread-1 ", " " + alpha_);
  auto events = new_events();
  ASSERT_EQ(names(events), (std::vector<std::string>{DESK, VIEW}));
  EXPECT_EQ(events[0].payload, (Json{{"deskChatId", "  thread-1 "}, {"folder", " " + alpha_}}));
  EXPECT_EQ(recorded_desk(alpha_), j(R"({"__workspace__": "thread-1"})"));
}

TEST_F(ChatLaneEventsIntegration, ABlankDeskOrFolderWritesNoDatabase) {
  chat_lanes::emit_desk_changed(main_window(), "   ", alpha_);
  // Either blank alone is enough to skip the record, but both calls still send their two events.
  chat_lanes::emit_desk_changed(main_window(), "thread-1", "  ");
  EXPECT_EQ(names(new_events()), (std::vector<std::string>{DESK, VIEW, DESK, VIEW}));
  // The lookup must not create the directory, so that the check does not itself change what it
  // examines.
  auto dir = workspace_brain::workspace_brain_cache_dir_without_create(fs::path(alpha_));
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_FALSE(fs::exists(*dir / chat_lanes::HISTORY_DATABASE_NAME));
}

// The desk and view payloads name no window, so a page applies whichever it
// receives to itself: another window must never hear them.
TEST_F(ChatLaneEventsIntegration, DeskAndViewChangesReachOnlyTheirOwnWindow) {
  const std::string other = "workspace-other";
  open_window(other);
  shell().settle();
  // `events` returns all that the window has received so far, so the count is taken after things
  // have settled and marks where the new ones start.
  const std::size_t other_before = shell().events(other).size();
  // Seated directly, so no event results. It gives the other window a view that differs from
  // main's, which the last checks rely on.
  ASSERT_TRUE(host_->supervisor()->seat_side_chat(other, "side-1"));

  chat_lanes::emit_desk_changed(main_window(), "thread-1", alpha_);
  ASSERT_TRUE(call_request("virelo_chat_lane_set_desk", {{"chatId", "thread-2"}}));
  chat_lanes::emit_window_view_changed({app_->handle(), other});
  shell().settle();

  // The direct emit gives the first two and the command the next four; the view of the other
  // window does not show up here.
  EXPECT_EQ(names(new_events()), (std::vector<std::string>{DESK, VIEW, DESK, VIEW, OPEN, VIEW}));
  auto heard = shell().events(other);
  std::vector<support::ReceivedEvent> fresh(heard.begin() + static_cast<std::ptrdiff_t>(other_before), heard.end());
  // The open-lanes event comes from main's desk command and reaches other windows too, which its
  // window label makes possible. The view is the other window's own, with its side chat and no
  // desk chat.
  ASSERT_EQ(names(fresh), (std::vector<std::string>{OPEN, VIEW}));
  EXPECT_EQ(fresh[1].payload["seatedSide"], Json::array({"side-1"}));
  EXPECT_EQ(fresh[1].payload["deskChatId"], Json());
}

TEST_F(ChatLaneEventsIntegration, WithoutAHostTheViewIsNotSentAndNoSideChatsAreListed) {
  // An empty state on the same shell: events still reach the window being watched, but no host can
  // be found.
  auto bare_state = std::make_shared<app_shell::ManagedState>();
  app_shell::AppHandle bare(app_->shell, bare_state);
  // Seated in the real host, so the empty list below shows that the emitter asks the state it was
  // handed.
  ASSERT_TRUE(host_->supervisor()->seat_side_chat("main", "side-1"));
  chat_lanes::emit_window_view_changed({bare, "main"});
  chat_lanes::emit_open_lanes_changed(bare, "main", "side-1", true);
  auto events = new_events();
  ASSERT_EQ(names(events), std::vector<std::string>{OPEN});
  EXPECT_EQ(events[0].payload["seatedSide"], Json::array());
}

}  // namespace
}  // namespace lane_commands_test
