// Seating a job's two coding chats, their extra folders, and stamping the
// job onto them.

#include <gtest/gtest.h>

#include "../backend/backend_fixture.hpp"

namespace {

using backend_test::BackendHarness;
using platform::Json;
namespace seats = tavrin_host::seats;

// The folder goes in with two blanks on each side and the binding is compared with the bare root,
// so seating has to trim before it binds. Only the first chat must carry the exact title; the
// second just has to differ, which keeps the two distinguishable.
TEST(CodingSeats, SeatingCreatesTwoChatsInTheProjectAndBindsThem) {
  BackendHarness b;
  auto seated = seats::seat_tavrin_coding_chats(b.h.turn.handle(), "  " + b.root() + "  ");
  ASSERT_TRUE(seated) << seated.error();
  const auto& [a, second] = *seated;
  EXPECT_NE(a, second);
  const auto stored_a = b.stored_thread(a);
  const auto stored_b = b.stored_thread(second);
  // Both records are checked before either is dereferenced, so a missing chat ends the test here.
  ASSERT_TRUE(stored_a && stored_b);
  EXPECT_EQ((*stored_a)["title"], "Tavrin");
  EXPECT_NE((*stored_b)["title"], "Tavrin");
  for (const auto& thread : {a, second}) {
    auto binding = b.h.lanes->supervisor()->binding(thread);
    ASSERT_TRUE(binding) << thread;
    EXPECT_EQ(binding->main.folder, b.root());
  }

  // Three blanks trim to nothing and are refused with a fixed message, the same as having no
  // folder.
  auto blank = seats::seat_tavrin_coding_chats(b.h.turn.handle(), "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Tavrin seating requires a project folder.");
}

TEST(CodingSeats, ThreadIdsComeOnlyFromANonBlankStringId) {
  // The id is trimmed, so " t-1 " becomes "t-1". The number 7 is not turned into text, and an
  // array holding "t-1" has no id member to read, so both end in the same error as a blank or
  // absent id.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases{
      {Json{{"id", " t-1 "}}, "t-1"},
      {Json{{"id", "  "}}, std::nullopt},
      {Json{{"id", 7}}, std::nullopt},
      {Json::object(), std::nullopt},
      {Json::array({"t-1"}), std::nullopt},
  };
  for (const auto& [record, want] : cases) {
    auto id = seats::thread_id_from_record(record);
    if (want) {
      ASSERT_TRUE(id) << record.dump();
      EXPECT_EQ(*id, *want);
    } else {
      ASSERT_FALSE(id) << record.dump();
      EXPECT_EQ(id.error(), "create_thread returned no id");
    }
  }
}

TEST(CodingSeats, ExtraFoldersGoToBothChatsAndAreAnnouncedOncePerChat) {
  BackendHarness b;
  b.seat_job();
  const auto docs = b.h.turn.home.root() / "docs";
  const auto assets = b.h.turn.home.root() / "assets";
  std::filesystem::create_directories(docs);
  std::filesystem::create_directories(assets);
  // Four entries shrink to two. The blank one is dropped, and the root with a trailing slash is
  // still recognised as the chat's main folder, so only docs and assets stay attached, in the
  // order given.
  auto list = std::vector<seats::AttachedLaneFolder>{
      {docs.string(), true}, {"  ", false}, {b.root() + "/", false}, {assets.string(), false}};
  ASSERT_TRUE(seats::attach_tavrin_extra_folders(b.h.turn.handle(), b.thread_a, b.thread_b, b.root(), list));
  const auto events = b.h.turn.events_named("main", seats::LANE_BINDING_CHANGED_EVENT);
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::string> chats{b.thread_a, b.thread_b, b.thread_a, b.thread_b};
  // The order of chats alternates A, B, A, B, and the payload names the chat's main root, not the
  // extra folder that was attached.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (Json{{"chatId", chats[i]}, {"folder", b.root()}})) << i;
  }
  for (const auto& thread : {b.thread_a, b.thread_b}) {
    auto binding = b.h.lanes->supervisor()->binding(thread);
    ASSERT_TRUE(binding);
    ASSERT_EQ(binding->attached.size(), 2u) << thread;
    EXPECT_EQ(binding->attached[0].folder, docs.string());
    EXPECT_EQ(binding->attached[1].folder, assets.string());
  }
}

TEST(CodingSeats, AttachedFoldersReadAsObjectsOrArrays) {
  const auto& reader = seats::AttachedLaneFolder::json_reader();
  // Both JSON shapes must give equal structs: an object is read by name and its unknown member is
  // ignored, an array is read by position. A one-element array leaves the writable flag at false,
  // so write access has to be asked for.
  EXPECT_EQ(reader.read_value(Json{{"folder", "/a"}, {"isWritable", true}, {"other", 1}}).value(),
            (seats::AttachedLaneFolder{"/a", true}));
  EXPECT_EQ(reader.read_value(Json::array({"/b"})).value(), (seats::AttachedLaneFolder{"/b", false}));
  EXPECT_EQ(reader.read_value(Json::array({"/c", true})).value(), (seats::AttachedLaneFolder{"/c", true}));
  // A bare string is neither shape. The error has to name the type, so that a bad list entry can
  // be traced.
  auto wrong = reader.read_value(Json("/d"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct AttachedLaneFolder"), std::string::npos) << wrong.error();
}

TEST(CodingSeats, StampingMarksOnlyRealDistinctThreadsAndSaysWhich) {
  // The expected result is written as slot letters because the thread ids exist only once each
  // case has seated its own chats.
  struct Case {
    std::string name;
    std::string job;
    bool blank_root = false;
    enum { Both, BBlank, BSameAsA } b_form = Both;
    std::vector<std::string> want;  // "a", "b"
  };
  const std::vector<Case> cases{
      {"both", "job-1", false, Case::Both, {"a", "b"}},
      {"B blank", "job-1", false, Case::BBlank, {"a"}},
      {"B equal to A", "job-1", false, Case::BSameAsA, {"a"}},
      {"blank job", "  ", false, Case::Both, {}},
      {"blank root", "job-1", true, Case::Both, {}},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps events and stamped metadata from one case out of the
    // next.
    BackendHarness b;
    auto seated = seats::seat_tavrin_coding_chats(b.h.turn.handle(), b.root());
    ASSERT_TRUE(seated);
    const auto& [a, second] = *seated;
    // Both passes the real second id, BBlank passes one blank, and BSameAsA passes A's id again.
    const std::string given_b = c.b_form == Case::Both ? second : c.b_form == Case::BBlank ? " " : a;
    seats::stamp_tavrin_job_threads(b.h.turn.handle(), c.blank_root ? " " : b.root(), c.job, a, given_b, "main");
    std::vector<std::string> want_ids;
    for (const auto& slot : c.want) want_ids.push_back(slot == "a" ? a : second);
    const auto events = b.h.turn.events_named("main", seats::BRAIN_NOTIFY_EVENT);
    // A blank job or blank root must leave no trace at all: no event is sent and chat A gets no
    // job id.
    if (want_ids.empty()) {
      EXPECT_TRUE(events.empty()) << c.name;
      EXPECT_FALSE((*b.stored_thread(a))["metadata"].contains("tavrinJobId")) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    // One event carries the whole list. When B equals A the list is [a], not [a, a], so the id is
    // not repeated.
    EXPECT_EQ(events[0]["threadIds"], Json(want_ids)) << c.name;
    EXPECT_EQ((*b.stored_thread(a))["metadata"].value("tavrinSlot", ""), "a") << c.name;
    // The second chat was really seated even when its id was not passed, so its record can be read
    // in each case. Unstamped metadata need not be an object, hence the test before the lookup.
    const Json b_meta = (*b.stored_thread(second))["metadata"];
    EXPECT_EQ(b_meta.is_object() && b_meta.contains("tavrinJobId"), c.b_form == Case::Both) << c.name;
  }
}

}  // namespace
