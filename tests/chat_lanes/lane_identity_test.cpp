/*
 * Pins the text forms of a lane's identity: its string key and the way back, its two JSON
 * renderings, the reader that takes an object or an array, and the rendering of a chat's folder
 * binding. The reader cases come from one table whose rows hold either an expected chat id or an
 * exact error text, so the wording of errors is under test too. The tests share no state and touch
 * no disk.
 */
#include <gtest/gtest.h>

#include "chat_lanes/identity/binding_json.hpp"
#include "chat_lanes/identity/lane_id.hpp"
#include "platform/json.hpp"

namespace {

using workspace_files::paths::ChatBinding;
using chat_lanes::identity::LaneId;
using chat_lanes::identity::lane_from_key;
using chat_lanes::identity::read_lane_id;

TEST(LaneIdTest, KeysKeepTheChatIdAsPassedAndOnlyNonEmptyKeysNameALane) {
  // The leading space stays: trimming it would put " thread-1" and "thread-1" on the same lane.
  EXPECT_EQ(LaneId::chat(" thread-1").lane_key(), "chat: thread-1");
  EXPECT_EQ(LaneId::chat("").lane_key(), "chat:");
  EXPECT_EQ(lane_from_key("chat: thread-1"), LaneId::chat(" thread-1"));
  // The empty id is the one id here that does not make the round trip: it renders as the bare
  // prefix, which the key reader refuses.
  EXPECT_EQ(lane_from_key("chat:"), std::nullopt);
  EXPECT_EQ(lane_from_key("job:x"), std::nullopt);
}

TEST(LaneIdTest, JsonFormsDifferOnlyInKeyOrder) {
  // The dumped text is compared, since comparing parsed objects could hide the key order.
  EXPECT_EQ(platform::dump_compact(chat_lanes::identity::to_json(LaneId::chat("t1"))),
            R"({"chatId":"t1","kind":"chat"})");
  EXPECT_EQ(platform::dump_compact(chat_lanes::identity::to_ordered_json(LaneId::chat("t1"))),
            R"({"kind":"chat","chatId":"t1"})");
}

struct LaneReadCase {
  const char* name;
  const char* input;
  const char* chat_id;  // nullptr when refused
  // Compared as a whole; nullptr in rows that expect success, where it is not read.
  const char* error;
};

void PrintTo(const LaneReadCase& c, std::ostream* os) { *os << c.name; }

class LaneIdReadTest : public ::testing::TestWithParam<LaneReadCase> {};

TEST_P(LaneIdReadTest, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
  const auto& c = GetParam();
  auto read = read_lane_id(platform::Json::parse(c.input));
  if (c.chat_id != nullptr) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->chat_id, c.chat_id);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaneIdReadTest,
    ::testing::Values(
        LaneReadCase{"object_with_extra_key", R"({"kind":"chat","chatId":"thread-1","extra":3})", "thread-1", nullptr},
        LaneReadCase{"keys_in_any_order", R"({"chatId":"thread-1","kind":"chat"})", "thread-1", nullptr},
        LaneReadCase{"array_form", R"(["chat","thread-1"])", "thread-1", nullptr},
        LaneReadCase{"other_kind", R"({"kind":"job","chatId":"t"})", nullptr, "unknown variant `job`, expected `chat`"},
        LaneReadCase{"no_kind", R"({"chatId":"thread-1"})", nullptr, "missing field `kind`"},
        LaneReadCase{"no_chat_id", R"({"kind":"chat"})", nullptr, "missing field `chatId`"},
        LaneReadCase{"chat_id_not_a_string", R"({"kind":"chat","chatId":5})", nullptr, "invalid type: integer `5`, expected a string"},
        LaneReadCase{"bare_string", R"("chat")", nullptr, "invalid type: string \"chat\", expected struct LaneId"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatBindingJsonTest, WritesKeysInDeclaredOrderWithAnEmptyAttachedList) {
  // The empty list must still be written: the bindings file loader refuses a binding without
  // `attached`.
  ChatBinding binding{"t1", {"/home/u/app", true}, {}};
  EXPECT_EQ(platform::dump_compact(chat_lanes::identity::to_ordered_json(binding)),
            R"({"chatId":"t1","main":{"folder":"/home/u/app","isWritable":true},"attached":[]})");
}

}  // namespace
