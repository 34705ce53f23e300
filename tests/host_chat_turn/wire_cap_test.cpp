/*
 * Holds the estimate of a request's size, and the cap enforced on it, to exact numbers. The
 * fixture builds a turn context and a stored thread; a test takes its cap mostly from wire_tokens
 * itself, so the wire stands right at the cap or one token over it, and enforce then caps the
 * context in place. With orchestrated off the tests expect the previous turns message to shrink or
 * go; with it on, deposit entries are shed and the current versions message is minted again. Where
 * the cap is out of reach, the wire stays as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deposit_double.hpp"
#include "history_fixture.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/wire_cap/token_estimate.hpp"
#include "host_chat_turn/wire_cap/wire_cap.hpp"

namespace wire_cap_test {

using deposit_double::deposit_of;
using deposit_double::entry;
using history_fixture::stored_turn;
using history_fixture::thread_of;
using host_chat_turn::previous_turns::RenderedTurns;
using host_chat_turn::previous_turns::render_previous_turns_seat;
using host_chat_turn::turn_context::CodingTurnContext;
using host_chat_turn::wire_cap::enforce_wire_cap;
using host_chat_turn::wire_cap::WireCapServices;
using host_chat_turn::wire_cap::WireCapTurn;
using host_chat_turn::wire_cap::wire_tokens;
using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;

ChatMessage seated(std::string content, WorldSeat seat) {
  ChatMessage message = ChatMessage::bare("system", std::move(content));
  message.seat = seat;
  return message;
}

// The rows fit two tokens for seven characters, rounded up: 3 characters give 6/7, so 1, and 4
// give 8/7, so 2. The three accented letters are six bytes but count as 3 characters.
TEST(WireTokens, EstimateTable) {
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"a", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefg", 2},
                                         {"\xC3\xA9\xC3\xA9\xC3\xA9", 1}}) {
    EXPECT_EQ(wire_tokens({ChatMessage::user(c.text)}, {}), c.tokens) << c.text;
  }
  // Images are not measured by length: one of over 9000 characters and one short link come to 3200
  // together, which fits 1600 apiece.
  ChatMessage with_images = ChatMessage::user("").with_image_parts({{"data:image/png;base64," + std::string(9000, 'A')},
                                                                    {"https://x.test/a.png"}});
  EXPECT_EQ(wire_tokens({with_images}, {}), 3200u);

  llm::ToolCall call;
  call.id = "c1";
  call.function = {"t", "{}"};
  ChatMessage calls = ChatMessage::assistant_tool_calls("", std::vector<llm::ToolCall>{call});
  platform::OrderedJson list = platform::OrderedJson::array({calls.tool_calls->front().to_json()});
  EXPECT_EQ(wire_tokens({calls}, {}), host_chat_turn::wire_cap::text_tokens(platform::dump_compact(list)));
  const Json tool = {{"type", "function"}, {"function", {{"name", "x"}}}};
  // Each tool is rounded up by itself, so two alike cost exactly twice one.
  EXPECT_EQ(wire_tokens({}, {tool, tool}), 2 * host_chat_turn::wire_cap::text_tokens(platform::dump_compact(tool)));
  // Doubling this count would pass 64 bits; the estimate must stay huge and not wrap round to a
  // small number that fits a cap.
  EXPECT_EQ(host_chat_turn::wire_cap::tokens_for_chars(UINT64_MAX), (UINT64_MAX - 6) / 7);
}

class WireCapTest : public ::testing::Test {
 protected:
  WireCapTest() {
    services.deposits = &deposits;
  }

  // sealed_len 2 spans messages 0 and 1, so taking out the seat at 1 has to lower it.
  CodingTurnContext context_with_seat() {
    CodingTurnContext context;
    context.turn_id = "turn_now";
    context.messages = {ChatMessage::bare("system", std::string(700, 's')),
                        seated(render_previous_turns_seat(thread, false, 0, std::string("turn_now")), WorldSeat::PreviousTurns),
                        seated("CURRENT VERSIONS big " + std::string(2000, 'c'), WorldSeat::CurrentVersions),
                        ChatMessage::user("now")};
    context.sealed_len = 2;
    return context;
  }

  void enforce(CodingTurnContext& context, bool orchestrated) {
    // previous_turns hands out a pointer to this local, good only during the call below, so each
    // enforce sets it anew. A null pointer stands for a thread that cannot be read.
    const RenderedTurns turns(thread, std::string("turn_now"));
    services.previous_turns = [&]() { return readable ? &turns : nullptr; };
    enforce_wire_cap(services, context, WireCapTurn{deposit, orchestrated});
  }

  deposit_double::PlainDeposits deposits;
  WireCapServices services;
  bool readable = true;
  Json thread = thread_of({stored_turn("t0", std::string(1400, 'u'), "first"), stored_turn("t1", "second", "ok"),
                           stored_turn("turn_now", "running", "")});
  std::optional<Json> deposit;
};

TEST_F(WireCapTest, AtTheCapNothingChangesOneOverShrinksTheSeatOnly) {
  CodingTurnContext context = context_with_seat();
  const auto before = context.messages;
  context.wire_cap = wire_tokens(context.messages, context.tools);
  enforce(context, false);
  EXPECT_EQ(context.messages, before);

  // One token over. A deposit is present, but the turn is not orchestrated, so it must come
  // through whole.
  context.wire_cap -= 1;
  deposit = deposit_of({entry("/a.ts", "aaa", 1)});
  const Json deposit_before = *deposit;
  enforce(context, false);
  EXPECT_EQ(context.messages[1].content, render_previous_turns_seat(thread, false, 1, std::string("turn_now")));
  EXPECT_EQ(context.messages[2], before[2]);  // the larger CURRENT VERSIONS message is not touched
  EXPECT_EQ(*deposit, deposit_before);
  EXPECT_EQ(context.sealed_len, 2u);
}

// The cap counts characters, not bytes: a wire of two-byte characters at
// the cap is whole though its bytes are far over it, and one character
// over it still shrinks the seat.
TEST_F(WireCapTest, ACapOfCharactersHoldsForTextOfManyByteCharacters) {
  CodingTurnContext context = context_with_seat();
  // 6000 characters in 9000 bytes: by itself 12000/7, so 1715 tokens, where a count of bytes would
  // give 18000/7, so 2572.
  std::string wide(3000, 'x');
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xBC";  // U+00FC
  context.messages.back() = ChatMessage::user(wide);
  const auto before = context.messages;
  const std::uint64_t chars_total = wire_tokens(context.messages, context.tools);
  context.wire_cap = chars_total;
  enforce(context, false);
  EXPECT_EQ(context.messages, before);

  context.wire_cap = chars_total - 1;
  enforce(context, false);
  EXPECT_EQ(context.messages[1].content, render_previous_turns_seat(thread, false, 1, std::string("turn_now")));
  EXPECT_EQ(context.messages.back(), before.back());
}

TEST_F(WireCapTest, SeatWhoseFirstFitIsEmptyIsRemovedAndTheSealedCountFollows) {
  CodingTurnContext context = context_with_seat();
  std::vector<ChatMessage> without = context.messages;
  without.erase(without.begin() + 1);
  // The cap holds the other three messages and no more, so the seat fits only when rendered empty.
  // It is then erased, not left blank, and sealed_len goes from 2 to 1.
  context.wire_cap = wire_tokens(without, {});
  enforce(context, false);
  EXPECT_EQ(context.messages, without);
  EXPECT_EQ(context.sealed_len, 1u);
}

TEST_F(WireCapTest, NothingFitsOrUnreadableThreadLeavesTheWire) {
  for (bool unreadable : {false, true}) {
    readable = !unreadable;
    CodingTurnContext context = context_with_seat();
    const auto before = context.messages;
    // A cap of 10 is out of reach, as the first message alone is 1400/7 = 200 tokens. In the
    // unreadable case a smaller seat would do, but there is no thread to render it from.
    context.wire_cap = unreadable ? wire_tokens(before, {}) - 1 : 10;
    enforce(context, false);
    EXPECT_EQ(context.messages, before) << unreadable;
  }
}

class ShedTest : public WireCapTest {
 protected:
  // A: large but kept long; B: small and nearest to expiry; C: no
  // "retainWakes", so 6.
  void SetUp() override {
    deposit = deposit_of({entry("/a.ts", std::string(700, 'a'), 5, "c_0000000a:700"),
                          entry("/b.ts", std::string(70, 'b'), 1, "c_0000000b:70"), entry("/c.ts", std::string(70, 'c'))});
    context.messages = {ChatMessage::bare("system", std::string(70, 's')),
                        seated(*deposits.mint_current_versions_from_deposit(*deposit), WorldSeat::CurrentVersions),
                        ChatMessage::user("go")};
    context.sealed_len = 2;
    // base is the wire without the current versions message, total the wire with it; shedding can
    // meet a cap from base upwards.
    base = wire_tokens({context.messages[0], context.messages[2]}, {});
    total = wire_tokens(context.messages, {});
  }
  CodingTurnContext context;
  std::uint64_t base = 0;
  std::uint64_t total = 0;
};

TEST_F(ShedTest, NearestToExpiryGoesFirstWhateverItsSize) {
  // The 70 characters of /b.ts are worth 140/7 = 20 tokens, enough for the 10 wanted, so the
  // larger /a.ts with 5 wakes left stays.
  context.wire_cap = total - 10;
  enforce(context, true);
  EXPECT_EQ(deposits.deposit_paths(*deposit), (std::vector<std::string>{"/a.ts", "/c.ts"}));
  EXPECT_EQ(context.current_versions_deposit, deposit);
  EXPECT_EQ(context.messages[1].content, *deposits.mint_current_versions_from_deposit(*deposit));
  EXPECT_EQ(context.messages[1].seated_fingerprints, (Json{{"/a.ts", "c_0000000a:700"}}));
}

TEST_F(ShedTest, ShedEverythingRemovesTheMessage) {
  context.wire_cap = base;
  enforce(context, true);
  EXPECT_TRUE(deposits.deposit_paths(*deposit).empty());
  ASSERT_EQ(context.messages.size(), 2u);
  EXPECT_EQ(context.messages[1].content, "go");
  EXPECT_EQ(context.sealed_len, 1u);
}

TEST_F(ShedTest, OverTheCapEvenWithoutTheMessageShedsNothing) {
  const Json before = *deposit;
  const auto messages = context.messages;
  // Even with the message gone the wire would be one token over, so no entry is given up for
  // nothing, and current_versions_deposit stays unset.
  context.wire_cap = base - 1;
  enforce(context, true);
  EXPECT_EQ(*deposit, before);
  EXPECT_EQ(context.messages, messages);
  EXPECT_FALSE(context.current_versions_deposit);
}

}  // namespace wire_cap_test
