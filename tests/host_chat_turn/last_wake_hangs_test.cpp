/*
 * Checks how the messages sent in one wake are kept and reused by the chat's next turn. The store
 * captures a wire per thread and drops the seats that do not carry over. It later hands back a
 * continuation, provided the snapshot is fresh, belongs to the right turn and its seated files
 * still have the fingerprints the index reports. Adopting that continuation fills the turn
 * context, with the previous reply and the new user message at its end. The last tests cover the
 * helpers that work on plain message lists: picking live file rounds, folding and splicing them,
 * and stubbing touched files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_chat_turn/wake_hangs/last_wake_hangs.hpp"
#include "house_tools/inspect/file_hang.hpp"

namespace last_wake_hangs_test {

using namespace std::chrono_literals;
using host_chat_turn::turn_context::CodingTurnContext;
using host_chat_turn::wake_hangs::ContinueInput;
using host_chat_turn::wake_hangs::LastWakeStore;
using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;

// Paths go in as given, without a leading slash, while the store and the stubbing code report them
// with one, as "/src/a.ts".
std::string file_section(const std::string& path) {
  return "###### FILE\nsourceFile: " + path + "\nbody\n###### END FILE";
}

// The calls differ only in their ids, since a result is paired with its call by id.
ChatMessage assistant_calls(std::vector<std::string> ids) {
  std::vector<llm::ToolCall> calls;
  for (auto& id : ids) {
    llm::ToolCall call;
    call.id = id;
    call.function = {"workspace_read_files", "{}"};
    calls.push_back(std::move(call));
  }
  return ChatMessage::assistant_tool_calls("", std::move(calls));
}

// Without a print the message has no seated fingerprint, which is what separates a dead file
// result from a live one.
ChatMessage file_result(const std::string& id, const std::string& path, std::optional<std::string> print) {
  ChatMessage message = ChatMessage::tool_result(id, file_section(path));
  if (print) message.seated_fingerprints = Json{{path, *print}};
  return message;
}

ChatMessage on_seat(std::string text, WorldSeat seat) {
  ChatMessage message = ChatMessage::bare("system", std::move(text));
  message.seat = seat;
  return message;
}

// The store is declared last because its lookup callback uses index and looked_up through this.
// Both must be built before the store and destroyed after it.
class LastWakeStoreTest : public ::testing::Test {
 protected:
  // The callback reads index at the time of the call, so a test can change the index after a
  // capture. It also records each lookup as root, space, path, which lets tests check what was
  // asked and that nothing was.
  LastWakeStoreTest()
      : store(clock, [this](const std::filesystem::path& root, std::string_view path) -> std::optional<std::string> {
          looked_up.push_back(root.string() + " " + std::string(path));
          auto found = index.find(std::string(path));
          if (found == index.end()) return std::nullopt;
          return found->second;
        }) {}

  static host_chat_turn::wake_hangs::SentMessages sent(std::vector<ChatMessage> messages) {
    return std::make_shared<const std::vector<ChatMessage>>(std::move(messages));
  }

  // Seven messages: a base, one message on each of three seats, the user's text, and a round of
  // one call with its seated file result. Its fingerprint equals the default entry in index, so by
  // default the file counts as unchanged.
  static host_chat_turn::wake_hangs::SentMessages wire() {
    return sent({ChatMessage::bare("system", "base"),
            on_seat("previous turns", WorldSeat::PreviousTurns),
            on_seat("CURRENT VERSIONS", WorldSeat::CurrentVersions),
            on_seat("map", WorldSeat::WorkspaceMap),
            ChatMessage::user("read a.ts"),
            assistant_calls({"c1"}),
            file_result("c1", "src/a.ts", "c_0000000a:4")});
  }

  // adopt_into works on an rvalue, so a continuation is used up by adopting it. When the store
  // declines, the context is left untouched.
  bool continue_into(const ContinueInput& input, CodingTurnContext& context) {
    auto continued = store.continue_last_world(input);
    if (!continued) return false;
    std::move(*continued).adopt_into(context);
    return true;
  }

  bool try_continue(CodingTurnContext& context, std::optional<std::string> root = std::string("/w"),
                    std::string prior = "Here it is.", std::vector<llm::ImagePart> images = {}) {
    return continue_into(ContinueInput{"thread-h", std::move(root), "and now b?", std::move(prior), std::move(images)},
                         context);
  }

  platform::time::ManualClock clock;
  std::map<std::string, std::string> index = {{"/src/a.ts", "c_0000000a:4"}};
  std::vector<std::string> looked_up;
  LastWakeStore store;
};

// Of the seven messages five stay: the current versions and the map are dropped, the previous
// turns are kept. The empty string in the list is the content of the assistant's tool call. The
// blanks around the thread id are trimmed, so "  thread-h " is found as "thread-h".
TEST_F(LastWakeStoreTest, CaptureKeepsHangingFilesAndOnlyThePreviousTurnsSeat) {
  store.capture("  thread-h ", wire());
  const auto snapshot = store.snapshot("thread-h");
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->parts.size(), 1u);
  ASSERT_EQ(snapshot->parts[0].files.size(), 1u);
  EXPECT_EQ(snapshot->parts[0].files[0].path, "/src/a.ts");
  EXPECT_EQ(snapshot->parts[0].files[0].fingerprint, "c_0000000a:4");
  std::vector<std::string> kept;
  for (const auto& message : snapshot->messages) kept.push_back(message.content);
  EXPECT_EQ(kept, (std::vector<std::string>{"base", "previous turns", "read a.ts", "", file_section("src/a.ts")}));
}

// The window includes its end: at 300 s the snapshot still continues, at 301 s it does not.
TEST_F(LastWakeStoreTest, ContinuesUpToThreeHundredSecondsAndNotAfter) {
  store.capture("thread-h", wire());
  clock.advance(300s);
  CodingTurnContext context;
  // A value no correct result could leave in place, so the check below proves that adopting
  // overwrites it.
  context.sealed_len = 42;
  ASSERT_TRUE(try_continue(context));
  ASSERT_EQ(context.messages.size(), 7u);
  EXPECT_EQ(context.messages[5], ChatMessage::bare("assistant", "Here it is."));
  EXPECT_EQ(context.messages[6], ChatMessage::bare("user", "and now b?"));
  // The sealed part covers the five kept messages. The reply and the new user message come after
  // it, at indices 5 and 6.
  EXPECT_EQ(context.sealed_len, 5u);
  EXPECT_EQ(looked_up, (std::vector<std::string>{"/w /src/a.ts"}));

  clock.advance(1s);
  CodingTurnContext late;
  EXPECT_FALSE(try_continue(late));
  EXPECT_TRUE(late.messages.empty());
  EXPECT_EQ(store.size(), 0u);  // a stale snapshot is forgotten, not kept
}

// The copy made as a turn begins stands for the wire only while that wire is
// still the thread's last: a wake captured in between (the previous turn's
// tool round, a turn on the same chat) must win over it.
TEST_F(LastWakeStoreTest, AWireCopiedAheadStandsOnlyForTheWireItWasCopiedFrom) {
  const auto later = sent({ChatMessage::bare("system", "base"), ChatMessage::user("read b.ts")});
  struct Case {
    const char* name;
    bool captured_before_copy;
    bool captured_again_after;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the copied wire", true, false,
       {"base", "previous turns", "read a.ts", "", file_section("src/a.ts"), "Here it is.", "and now b?"}},
      {"a wire captured after the copy", true, true, {"base", "read b.ts", "Here it is.", "and now b?"}},
      {"no wire kept when copying", false, true, {"base", "read b.ts", "Here it is.", "and now b?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A store for each case, so that no wire from an earlier case can stand in for the missing one
    // in the last case. Its lookup always reports the fingerprint that wire() seats, so files
    // never cause a decline here.
    LastWakeStore own(clock, [](const std::filesystem::path&, std::string_view) -> std::optional<std::string> {
      return "c_0000000a:4";
    });
    if (c.captured_before_copy) own.capture("thread-h", wire());
    host_chat_turn::wake_hangs::WireCopyAhead ahead = own.copy_ahead("thread-h");
    if (c.captured_again_after) own.capture("thread-h", later);
    // Time for the copy to be made, so that a stale one would be there to take.
    std::this_thread::sleep_for(50ms);
    auto continued =
        own.continue_last_world(ContinueInput{"thread-h", std::string("/w"), "and now b?", "Here it is.", {}}, &ahead);
    ASSERT_TRUE(continued);
    std::vector<std::string> contents;
    for (const auto& message : continued->messages) contents.push_back(message.content);
    EXPECT_EQ(contents, c.expected);
    // Taken once: a second continue copies the wire again.
    EXPECT_FALSE(ahead.take_for(c.captured_again_after ? later : nullptr));
  }
}

// At the third capture thread-old is 200 + 101 = 301 s old and goes, while thread-mid is 101 s old
// and stays.
TEST_F(LastWakeStoreTest, StaleSnapshotsAreEvictedByLaterCaptures) {
  store.capture("thread-old", wire());
  clock.advance(200s);
  store.capture("thread-mid", wire());
  clock.advance(101s);
  store.capture("thread-new", wire());
  EXPECT_FALSE(store.snapshot("thread-old"));
  EXPECT_TRUE(store.snapshot("thread-mid"));
  EXPECT_EQ(store.size(), 2u);
}

// All the chats' wires together are kept within the store's bytes: a new
// capture lets the oldest go, a wire larger than the bound alone is not
// kept (its chat starts afresh, as after the window), and a kept wire is
// let go by its chat's next capture, never by another's smaller one.
TEST(LastWakeStoreBytes, WiresAreKeptWithinTheStoresBytes) {
  platform::time::ManualClock clock;
  // The lookup can be left empty because this test only captures and reads snapshots and never
  // continues one.
  LastWakeStore store(clock, {}, 10'000);
  // The fixed texts take 7 + 10 + 22 = 39 bytes, so shot(4'000) counts 4,039 and two of them make
  // 8,078, within the 10,000 bound.
  const auto shot = [](std::size_t bytes) {
    ChatMessage result = ChatMessage::tool_result("c1", "Screenshot");
    result.image_parts = std::vector<llm::ImagePart>{{"data:image/png;base64," + std::string(bytes, 'A')}};
    return std::make_shared<const std::vector<ChatMessage>>(
        std::vector<ChatMessage>{ChatMessage::user("take it"), std::move(result)});
  };
  const auto first = shot(4'000);
  store.capture("thread-a", first);
  clock.advance(1s);
  store.capture("thread-b", shot(4'000));
  EXPECT_EQ(store.size(), 2u);
  // Again for thread-a: its old wire is handed back, not counted twice.
  clock.advance(1s);
  // The wires now hold 4,539 + 4,039 = 8,578 bytes. Counting the replaced wire as well would give
  // 12,617 and push a chat out. The return value is compared as a pointer, so it must be the very
  // wire captured first.
  EXPECT_EQ(store.capture("thread-a", shot(4'500)), first);
  EXPECT_EQ(store.size(), 2u);
  // A third chat passes the bound: the oldest (thread-b) goes.
  clock.advance(1s);
  // Adding 2,039 bytes makes 10,617, over the bound. The capture of thread-a was renewed after
  // that of thread-b, which makes thread-b the oldest.
  store.capture("thread-c", shot(2'000));
  EXPECT_TRUE(store.snapshot("thread-a"));
  EXPECT_FALSE(store.snapshot("thread-b"));
  EXPECT_TRUE(store.snapshot("thread-c"));
  // A wire past the bound on its own is not kept, and its chat's older one
  // goes with it.
  clock.advance(1s);
  store.capture("thread-a", shot(20'000));
  EXPECT_FALSE(store.snapshot("thread-a"));
  EXPECT_TRUE(store.snapshot("thread-c"));
  EXPECT_EQ(store.size(), 1u);
  // Pins the measure the sums above rely on: image data counts at its full encoded length along
  // with the message texts, here 139 bytes.
  EXPECT_EQ(llm::messages_text_bytes(*shot(100)), std::string("take it").size() +
                                                                     std::string("Screenshot").size() + 100 +
                                                                     std::string("data:image/png;base64,").size());
}

// One file that cannot be confirmed as unchanged is enough to decline the whole continuation. That
// includes a file unknown to the index, a result with no fingerprint, and a root that is missing
// or blank, since the lookup needs one.
TEST_F(LastWakeStoreTest, DeclinedContinuations) {
  struct Case {
    const char* name;
    std::optional<std::string> indexed;  // none: the index does not know the file
    std::optional<std::string> seated;
    std::optional<std::string> root;
  };
  for (const Case& c : std::vector<Case>{
           {"edited since", "c_000000ff:9", "c_0000000a:4", "/w"},
           {"never indexed", std::nullopt, "c_0000000a:4", "/w"},
           {"never seated", "c_0000000a:4", std::nullopt, "/w"},
           {"no root", "c_0000000a:4", "c_0000000a:4", std::nullopt},
           {"blank root", "c_0000000a:4", "c_0000000a:4", "  "},
       }) {
    index.clear();
    if (c.indexed) index["/src/a.ts"] = *c.indexed;
    // The captured wire is const and shared, so the case edits its own copy and replaces just the
    // file result at the end.
    auto messages = *wire();
    messages.back() = file_result("c1", "src/a.ts", c.seated);
    store.capture("thread-h", sent(messages));
    CodingTurnContext context;
    EXPECT_FALSE(try_continue(context, c.root)) << c.name;
    EXPECT_TRUE(context.messages.empty()) << c.name;
  }
  CodingTurnContext unknown;
  EXPECT_FALSE(continue_into(ContinueInput{"thread-none", "/w", "x", "", {}}, unknown));
}

// A snapshot belongs to the turn that took it: when the chat's last stored
// turn is another one (the chat was rewound past it), the wire it holds is
// history the chat no longer has.
TEST_F(LastWakeStoreTest, ContinuesOnlyFromTheChatsLastStoredTurn) {
  struct Case {
    const char* name;
    const char* captured_in;
    const char* prior_turn;
    bool continues;
  };
  for (const Case& c : std::vector<Case>{
           {"the turn just before", "turn-3", "turn-3", true},
           {"rewound past it", "turn-3", "turn-2", false},
           {"every turn cut", "turn-3", "", false},
           {"taken with no turn named", "", "turn-2", true},
       }) {
    // The capture is renewed for each case under the same thread id, so the turn named here is the
    // one that counts. An empty name on the two sides means different things: a capture that names
    // no turn continues after "turn-2", but one taken in "turn-3" is declined when the prior turn
    // is "".
    store.capture("thread-h", wire(), c.captured_in);
    CodingTurnContext context;
    EXPECT_EQ(continue_into(ContinueInput{"thread-h", "/w", "and now b?", "Here it is.", {}, c.prior_turn}, context),
              c.continues)
        << c.name;
    EXPECT_EQ(context.messages.empty(), !c.continues) << c.name;
  }
}

// The root serves only to check files, so a wire without them continues with no root and no
// lookup. A reply of blanks adds no assistant message: two kept messages plus the user's make
// three, and the images travel on that user message.
TEST_F(LastWakeStoreTest, WithoutHangingFilesNoRootIsNeededAndAnEmptyReplyAddsOnlyTheUser) {
  store.capture("thread-h", sent({ChatMessage::bare("system", "base"), ChatMessage::user("hello")}));
  CodingTurnContext context;
  ASSERT_TRUE(try_continue(context, std::nullopt, "   ", {{"data:image/png;base64,AA"}}));
  ASSERT_EQ(context.messages.size(), 3u);
  EXPECT_EQ(context.sealed_len, 2u);
  EXPECT_EQ(context.messages[2].role, "user");
  EXPECT_EQ(context.messages[2].image_parts, (std::vector<llm::ImagePart>{{"data:image/png;base64,AA"}}));
  EXPECT_TRUE(looked_up.empty());
}

// A round is an assistant message with tool calls and the results right after it that answer those
// calls. One seated result keeps the whole round, so y.ts stays because x.ts is seated. The result
// "zz" answers no call of b1, so that round ends without a seated file and is dropped, along with
// the stray result.
TEST(LastWakeRounds, LiveFileRoundsTable) {
  const std::vector<ChatMessage> messages = {
      ChatMessage::user("u"),
      assistant_calls({"a1", "a2"}),
      file_result("a1", "x.ts", "c_1:1"),
      file_result("a2", "y.ts", std::nullopt),
      assistant_calls({"d1"}),            // a dead round: nothing seated
      file_result("d1", "z.ts", std::nullopt),
      assistant_calls({"b1"}),
      file_result("zz", "w.ts", "c_2:2"),  // not one of b1's calls: ends the round
      assistant_calls({"c1"}),
      file_result("c1", "v.ts", "c_3:3"),
  };
  const auto rounds = host_chat_turn::wake_hangs::live_file_rounds(messages);
  const std::vector<ChatMessage> expected = {messages[1], messages[2], messages[3], messages[8], messages[9]};
  EXPECT_EQ(rounds, expected);
}

// Folding makes hangs hold live rounds only, and splicing puts such a list back in front of the
// current user message.
TEST(LastWakeRounds, FoldAndSplice) {
  const ChatMessage live_call = assistant_calls({"l1"});
  const ChatMessage live_result = file_result("l1", "x.ts", "c_1:1");
  const ChatMessage dead_call = assistant_calls({"d1"});
  const ChatMessage dead_result = file_result("d1", "y.ts", std::nullopt);

  CodingTurnContext context;
  context.messages = {ChatMessage::bare("system", "s"), dead_call, dead_result, live_call, live_result,
                      ChatMessage::user("now")};
  context.sealed_len = 4;
  std::vector<ChatMessage> hangs = {dead_call, dead_result};
  host_chat_turn::wake_hangs::fold_dead_above_live_user(context, hangs);
  // The dead pair passed in is gone and the live pair found above the user has taken its place.
  // The context still has six messages, but sealed_len falls from 4 to 0.
  EXPECT_EQ(hangs, (std::vector<ChatMessage>{live_call, live_result}));
  EXPECT_EQ(context.sealed_len, 0u);
  EXPECT_EQ(context.messages.size(), 6u);

  // Nothing live above the user: the hang list keeps only its own live rounds.
  CodingTurnContext plain;
  plain.messages = {ChatMessage::user("now")};
  hangs = {dead_call, dead_result, live_call, live_result};
  host_chat_turn::wake_hangs::fold_dead_above_live_user(plain, hangs);
  EXPECT_EQ(hangs, (std::vector<ChatMessage>{live_call, live_result}));

  // The hangs go directly before the last user message, so the user's text remains the end of the
  // list.
  host_chat_turn::wake_hangs::splice_hangs_before_last_user(plain, hangs);
  EXPECT_EQ(plain.messages, (std::vector<ChatMessage>{live_call, live_result, ChatMessage::user("now")}));

  CodingTurnContext no_user;
  no_user.messages = {ChatMessage::bare("system", "s")};
  // With no user message the hangs are appended at the end. The empty list in the next call
  // changes nothing, so the count stays 3.
  host_chat_turn::wake_hangs::splice_hangs_before_last_user(no_user, hangs);
  EXPECT_EQ(no_user.messages, (std::vector<ChatMessage>{ChatMessage::bare("system", "s"), live_call, live_result}));
  host_chat_turn::wake_hangs::splice_hangs_before_last_user(no_user, {});
  EXPECT_EQ(no_user.messages.size(), 3u);
}

// The same file section sits in a user, an assistant and a tool message, so the test shows that
// only the tool body is rewritten. The return value tells whether anything was changed.
TEST(LastWakeRounds, PathTouchStubsToolBodiesOnly) {
  ChatMessage tool = file_result("t1", "a.ts", "c_1:1");
  // Two files in one result show that the stub replaces a single section and leaves its neighbour
  // as it was.
  tool.content += "\n" + file_section("b.ts");
  tool.seated_fingerprints = Json{{"a.ts", "c_1:1"}, {"b.ts", "c_2:2"}};
  std::vector<ChatMessage> messages = {ChatMessage::user(file_section("a.ts")), ChatMessage::bare("assistant", file_section("a.ts")),
                                       tool};
  EXPECT_FALSE(host_chat_turn::wake_hangs::path_touch_messages(messages, {"c.ts"}));
  EXPECT_FALSE(host_chat_turn::wake_hangs::path_touch_messages(messages, {}));
  ASSERT_TRUE(host_chat_turn::wake_hangs::path_touch_messages(messages, {"a.ts"}));
  EXPECT_EQ(messages[0].content, file_section("a.ts"));
  EXPECT_EQ(messages[1].content, file_section("a.ts"));
  // The stubbed header is written anew, which is why a.ts now appears as /a.ts, while the section
  // for b.ts keeps its text exactly.
  EXPECT_EQ(messages[2].content, "###### FILE\nsourceFile: /a.ts\n" + std::string(house_tools::inspect::SUPERSEDED_BODY) +
                                     "\n###### END FILE\n" + file_section("b.ts"));
  // The fingerprint goes together with the body, so the result no longer claims to hold a.ts. The
  // entry for b.ts stays, and with it the round remains live.
  EXPECT_EQ(messages[2].seated_fingerprints, (Json{{"b.ts", "c_2:2"}}));
}

}  // namespace last_wake_hangs_test
