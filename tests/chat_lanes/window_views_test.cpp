/*
 * Drives one chat lane host through window changes and checks what the window then shows: its desk
 * chat, seated side chats, layout and split-view columns. Some calls go to the host and others
 * straight to its supervisor, and both act on the same window state, so a change made through one
 * is read back through the other. Most steps build on the state the previous ones left, so their
 * order matters. A table of cases covers calls with blank or unbound arguments, each on a fresh
 * host. The last tests cover folder opening, chat lookups and the full snapshot.
 */
#include <gtest/gtest.h>

#include "chat_lanes/chat_lane_host.hpp"
#include "support/lanes_fixture.hpp"

namespace {

using chat_lanes::ChatLaneHost;
using chat_lanes::LaneSupervisor;
using chat_lanes::desk::WindowLayout;
using Chats = std::vector<std::string>;

class WindowViewsTest : public lanes_test::LanesTest {
 protected:
  // The window's view as the front end gets it, without the bindings list
  // and the running turns' change number.
  std::string view(std::string_view label = "main") {
    // The result is compared as text, so the order of the keys counts as well as their values.
    auto json = chat_lanes::registry::to_ordered_json(host_->snapshot_for_window(label));
    json.erase("bindings");
    json.erase("generatingSeq");
    return platform::dump_compact(json);
  }

  // Must be declared before `lanes_`: members are initialised in declaration order, and that
  // reference is taken from this host.
  std::shared_ptr<ChatLaneHost> host_ = ChatLaneHost::create();
  LaneSupervisor& lanes_ = *host_->supervisor();
};

// Walks one window through a whole cycle, classic to split view and back, with each expected view
// depending on all steps before it.
TEST_F(WindowViewsTest, DeskSeatSplitAddRotatePromoteUnseatStepByStep) {
  ASSERT_TRUE(host_->bind_chat("d", "/w/a"));
  ASSERT_TRUE(host_->bind_chat("p", "/w/b"));

  // Label and chat id are both trimmed: the desk is stored as `d` and read back under plain
  // `main`.
  ASSERT_EQ(*lanes_.set_desk_chat(" main ", " d "), "d");
  EXPECT_EQ(view(), R"({"desk":{"deskChatId":"d"},"generating":[],"seatedSide":[],"layout":"classic","columns":[]})");

  // Seating the same chat twice succeeds both times but lists it once.
  ASSERT_TRUE(lanes_.seat_side_chat("main", "s1"));
  ASSERT_TRUE(lanes_.seat_side_chat("main", "s1"));
  ASSERT_TRUE(lanes_.seat_side_chat("main", "s2"));
  EXPECT_EQ(view(), R"({"desk":{"deskChatId":"d"},"generating":[],"seatedSide":["s1","s2"],"layout":"classic","columns":[]})");

  // Split view: the desk chat first and focused, then the side chats; the
  // former desk chat is seated too.
  ASSERT_EQ(*lanes_.set_window_layout("main", WindowLayout::columns), WindowLayout::columns);
  EXPECT_EQ(view(),
            R"({"desk":{"deskChatId":"d"},"generating":[],"seatedSide":["d","s1","s2"],"layout":"columns","columns":["d","s1","s2"]})");

  // The limit applies to new chats only. With d, s1 and s2 in place, s3 is refused, while adding
  // s1 again succeeds, leaves the order alone and moves the focus from d to s1.
  EXPECT_EQ(lanes_.add_column("main", "s3").error(), "Split view holds at most three chats.");
  ASSERT_EQ(*lanes_.add_column("main", "s1"), (Chats{"d", "s1", "s2"}));
  EXPECT_EQ(lanes_.focused_column("main"), "s1");

  // Rotating puts the chat in the focused column; the chat it replaced stays seated.
  ASSERT_EQ(*lanes_.rotate_into_column("main", "x"), (Chats{"d", "x", "s2"}));
  // The desk follows the focused column, so it is now x. The seated chats come out sorted rather
  // than in the order they were seated.
  EXPECT_EQ(view(),
            R"({"desk":{"deskChatId":"x"},"generating":[],"seatedSide":["d","s1","s2","x"],"layout":"columns","columns":["d","x","s2"]})");

  // Promoting a bound chat in split view rotates it into the focused column.
  auto promoted = host_->promote_to_main("main", " p ");
  ASSERT_TRUE(promoted) << promoted.error();
  EXPECT_EQ(platform::dump_compact(chat_lanes::registry::to_ordered_json(*promoted)),
            R"({"deskChatId":"p","folder":"/w/b","binding":{"chatId":"p","main":{"folder":"/w/b","isWritable":true},"attached":[]}})");
  EXPECT_EQ(lanes_.columns("main"), (Chats{"d", "p", "s2"}));

  // Being a side chat is not enough to take the focus: s1 is still in `seatedSide`, but x took its
  // column, so it is refused.
  ASSERT_TRUE(host_->focus_column("main", "s2"));
  EXPECT_EQ(host_->focus_column("main", "s1").error(), "Focus requires a column chat; `s1` is not seated.");

  // Down to one column: back to classic, the last column becomes the desk chat.
  ASSERT_EQ(*host_->unseat_column("main", "p"), (Chats{"d", "s2"}));
  ASSERT_EQ(*host_->unseat_column("main", "s2"), Chats{});
  EXPECT_EQ(view(), R"({"desk":{"deskChatId":"d"},"generating":[],"seatedSide":["p","s1","s2","x"],"layout":"classic","columns":[]})");

  // In classic, promoting takes the chat off the side chats.
  ASSERT_TRUE(host_->bind_chat("s1", "/w/c"));
  ASSERT_TRUE(host_->promote_to_main("main", "s1"));
  EXPECT_EQ(view(), R"({"desk":{"deskChatId":"s1"},"generating":[],"seatedSide":["p","s2","x"],"layout":"classic","columns":[]})");
}

// Four chats compete for three columns: d, s1 and s2 get them, and s3 stays a side chat only. On
// return to classic the focused s1 becomes the desk and leaves the side chats, while the former
// desk d remains among them.
TEST_F(WindowViewsTest, BackToClassicMakesTheFocusedColumnTheDesk) {
  ASSERT_TRUE(lanes_.set_desk_chat("main", "d"));
  for (const char* side : {"s1", "s2", "s3"}) ASSERT_TRUE(lanes_.seat_side_chat("main", side));
  ASSERT_TRUE(lanes_.set_window_layout("main", WindowLayout::columns));
  ASSERT_EQ(lanes_.columns("main"), (Chats{"d", "s1", "s2"}));
  ASSERT_TRUE(host_->focus_column("main", "s1"));

  ASSERT_EQ(*lanes_.set_window_layout("main", WindowLayout::classic), WindowLayout::classic);
  EXPECT_EQ(view(), R"({"desk":{"deskChatId":"s1"},"generating":[],"seatedSide":["d","s2","s3"],"layout":"classic","columns":[]})");
}

// No column was focused explicitly, so the focus is still on the first one, a. Setting the desk to
// x therefore turns {a, b} into {x, b}.
TEST_F(WindowViewsTest, SetDeskInSplitViewReplacesTheFocusedColumn) {
  ASSERT_TRUE(lanes_.set_desk_chat("main", "a"));
  ASSERT_TRUE(lanes_.seat_side_chat("main", "b"));
  ASSERT_TRUE(lanes_.set_window_layout("main", WindowLayout::columns));
  ASSERT_EQ(*lanes_.set_desk_chat("main", "x"), "x");
  EXPECT_EQ(lanes_.columns("main"), (Chats{"x", "b"}));
  EXPECT_EQ(lanes_.desk_chat_id("main"), "x");
}

TEST_F(WindowViewsTest, AnEmptySplitViewHasNoColumnsAndOpensClassicAfterARestart) {
  ASSERT_TRUE(lanes_.set_window_layout("w2", WindowLayout::columns));
  EXPECT_EQ(lanes_.window_layout("w2"), WindowLayout::columns);
  EXPECT_TRUE(lanes_.columns("w2").empty());
  EXPECT_EQ(lanes_.focused_column("w2"), std::nullopt);
  // The first chat added to an empty split view also takes the focus.
  ASSERT_EQ(*lanes_.add_column("w2", "a"), Chats{"a"});
  EXPECT_EQ(lanes_.focused_column("w2"), "a");
  // Loading a second supervisor plays the part of the restart. The window held the single column
  // a, and it comes back as classic.
  EXPECT_EQ(LaneSupervisor::load()->window_layout("w2"), WindowLayout::classic);
}

// Columns can be written while the layout is classic, but they read as empty. Unseating then
// succeeds with an empty list, whereas focusing, adding and rotating are refused.
TEST_F(WindowViewsTest, ColumnsStayHiddenInClassicLayout) {
  ASSERT_TRUE(lanes_.write_columns("main", {"a", "b"}));
  EXPECT_TRUE(lanes_.columns("main").empty());
  EXPECT_EQ(host_->focus_column("main", "a").error(), "Focus requires a column chat; `a` is not seated.");
  EXPECT_EQ(*host_->unseat_column("main", "a"), Chats{});
  EXPECT_EQ(lanes_.add_column("main", "c").error(), "Add column requires split view.");
  EXPECT_EQ(lanes_.rotate_into_column("main", "c").error(), "Column rotate requires split view.");
}

struct RefusalCase {
  const char* name;
  std::function<platform::Result<void>(ChatLaneHost&)> call;
  const char* error;  // nullptr: succeeds
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WindowViewRefusalTest : public lanes_test::LanesTest, public ::testing::WithParamInterface<RefusalCase> {};

// Discards the value but keeps the error text, so calls returning different result types fit the
// one signature of `RefusalCase::call`.
template <class T>
platform::Result<void> drop(platform::Result<T> result) {
  if (!result) return platform::fail(result.error());
  return {};
}

TEST_P(WindowViewRefusalTest, RefusesWithItsOwnText) {
  auto host = ChatLaneHost::create();
  auto result = GetParam().call(*host);
  // Null has to be handled first, since the other branch compares the error with this pointer as a
  // string.
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(result) << result.error();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

// `seat_blank_chat` leaves both arguments blank and expects the chat id message, which fixes that
// the chat is checked before the label. Unseating with a blank label is no error, but a blank chat
// is. The generated test names come from `name`, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowViewRefusalTest,
    ::testing::Values(
        RefusalCase{"seat_blank_label", [](ChatLaneHost& h) { return h.supervisor()->seat_side_chat(" ", "a"); },
                    "Window label is required to seat a side chat."},
        RefusalCase{"seat_blank_chat", [](ChatLaneHost& h) { return h.supervisor()->seat_side_chat(" ", " "); },
                    "Chat id is required."},
        RefusalCase{"unseat_blank_label", [](ChatLaneHost& h) { return h.supervisor()->unseat_side_chat(" ", "a"); },
                    nullptr},
        RefusalCase{"unseat_blank_chat", [](ChatLaneHost& h) { return h.supervisor()->unseat_side_chat(" ", ""); },
                    "Chat id is required."},
        RefusalCase{"desk_blank_label",
                    [](ChatLaneHost& h) { return drop(h.supervisor()->set_desk_chat(" ", std::nullopt)); },
                    "Desk set requires a window label."},
        RefusalCase{"add_blank_label", [](ChatLaneHost& h) { return drop(h.supervisor()->add_column("", "a")); },
                    "Window label is required to add a column."},
        RefusalCase{"rotate_blank_label",
                    [](ChatLaneHost& h) { return drop(h.supervisor()->rotate_into_column("", "a")); },
                    "Window label is required to rotate a column."},
        RefusalCase{"layout_blank_label",
                    [](ChatLaneHost& h) { return drop(h.supervisor()->set_window_layout("", WindowLayout::columns)); },
                    "Window label is required to set layout."},
        RefusalCase{"promote_unbound", [](ChatLaneHost& h) { return drop(h.promote_to_main("main", " t9 ")); },
                    "Cannot promote unbound chat `t9`. Bind the chat to a folder first."},
        RefusalCase{"open_desk_blank_label", [](ChatLaneHost& h) { return drop(h.open_desk_folder(" ", "d", "/w/a")); },
                    "Desk set requires a window label."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowViewsTest, OpenDeskFolderBindsThenSetsTheDeskAndKeepsTheBindingOnFailure) {
  auto opened = host_->open_desk_folder("main", " d ", " /w/a ");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->desk_chat_id, "d");
  EXPECT_EQ(opened->folder, "/w/a");
  EXPECT_EQ(lanes_.desk_chat_id("main"), "d");

  // The blank label fails only after the chat is bound, and the binding of e is not rolled back.
  ASSERT_FALSE(host_->open_desk_folder(" ", "e", "/w/e"));
  EXPECT_TRUE(lanes_.binding("e"));
}

TEST_F(WindowViewsTest, HumanDeskThreadAndOpenChatLookups) {
  ASSERT_TRUE(lanes_.set_desk_chat("w1", "d"));
  ASSERT_TRUE(lanes_.seat_side_chat("w1", "s"));
  // A chat seated in the window resolves to itself, and one that is not gives way to the window's
  // desk, so `other` becomes d in w1. With no desk (w2) or a blank label the trimmed chat id is
  // returned. A blank chat gives an empty string even though w1 has a desk.
  EXPECT_EQ(host_->resolve_human_desk_thread("w1", " s "), "s");
  EXPECT_EQ(host_->resolve_human_desk_thread("w1", "other"), "d");
  EXPECT_EQ(host_->resolve_human_desk_thread("w2", " other "), "other");
  EXPECT_EQ(host_->resolve_human_desk_thread(" ", "other"), "other");
  EXPECT_EQ(host_->resolve_human_desk_thread("w1", "  "), "");

  // The reverse lookup finds the window whether the chat is its desk or a side chat.
  EXPECT_EQ(host_->window_label_for_open_chat(" d "), "w1");
  EXPECT_EQ(host_->window_label_for_open_chat("s"), "w1");
  EXPECT_EQ(host_->window_label_for_open_chat("nobody"), std::nullopt);
}

// Nothing was done in w9, yet its snapshot carries both bindings and the running turn of t2: these
// belong to the host, while the desk belongs to the window and is null here.
TEST_F(WindowViewsTest, SnapshotListsEveryBindingAndTheGeneratingLanes) {
  ASSERT_TRUE(host_->bind_chat("t1", "/w/a"));
  ASSERT_TRUE(host_->bind_chat("t2", "/w/b"));
  ASSERT_TRUE(host_->reclaim_chat_turn("t2", std::nullopt));
  auto snapshot = chat_lanes::registry::to_ordered_json(host_->snapshot_for_window("w9"));
  EXPECT_EQ(snapshot["bindings"].size(), 2u);
  EXPECT_EQ(platform::dump_compact(snapshot["generating"]), R"([{"kind":"chat","chatId":"t2"}])");
  EXPECT_EQ(snapshot["desk"]["deskChatId"], nullptr);
}

}  // namespace
