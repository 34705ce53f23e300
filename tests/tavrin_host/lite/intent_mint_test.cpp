// The Lite outcome-intent mint: its conversation text, user message, schema
// and reply reader, and the whole step against the fake model server.

#include "tavrin_host/lite/intent_mint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_chat_turn/turn_commands.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;
namespace lite = tavrin_host::lite;

// Builds one chat turn in the stored shape. The reply is written as an assistant event even when
// it is empty or the turn is unfinished, so a missing `completedAt` is what tells an unfinished
// turn from a completed one.
Json stored_turn(std::string id, std::string user, std::string reply, Json metadata = Json::object(),
                 bool completed = true) {
  Json out = {{"id", id},
              {"userMessage", {{"role", "user"}, {"content", user}, {"metadata", metadata}}},
              {"rawEvents", Json::array({Json{{"type", "message"}, {"role", "assistant"}, {"content", reply}}})}};
  if (completed) out["completedAt"] = "2026-12-17T10:00:00+00:00";
  return out;
}

TEST(LiteIntentConversation, KeepsThePersonsTurnsDropsTheProxysAndInterjectionReplies) {
  // Each turn takes a different path. Turn b is dropped whole for `viaTavrin`, c keeps its
  // question but loses the reply for `liteInterject`, and d shows `modelContent` in place of the
  // visible content. Turns e and z are both unfinished: e still gives its user text, while z, the
  // last turn, is left out together with its partial reply.
  const Json thread{
      {"turns", Json::array({
                    stored_turn("a", "  Build a board ", " Board scaffolded. "),
                    stored_turn("b", "Columns next", "Columns done.", Json{{"viaTavrin", true}}),
                    stored_turn("c", "Dark mode too?", "Noted, after the columns.", Json{{"liteInterject", true}}),
                    stored_turn("d", "shown", "Shown reply.", Json{{"modelContent", "what the model saw"}}),
                    stored_turn("e", "mid", "", Json::object(), /*completed=*/false),
                    stored_turn("z", "live", "partial", Json::object(), /*completed=*/false),
                })}};
  // The text is compared whole, so it also fixes the trimming ("  Build a board " becomes "Build a
  // board"), the two speaker headings and the single blank line between blocks.
  EXPECT_EQ(lite::lite_intent_conversation(thread),
            "User:\nBuild a board\n\nCoding agent:\nBoard scaffolded.\n\nUser:\nDark mode too?\n\n"
            "User:\nwhat the model saw\n\nCoding agent:\nShown reply.\n\nUser:\nmid");
  // A thread without a `turns` key gives an empty string rather than an error. The payload builder
  // tested next turns that empty string into a placeholder.
  EXPECT_EQ(lite::lite_intent_conversation(Json::object()), "");
}

TEST(LiteIntentPayload, FillsWhatIsMissing) {
  struct Case {
    const char* trigger;
    const char* conversation;
    const char* expected;
  };
  // An empty trigger and an empty conversation each get their own placeholder sentence, so neither
  // heading is left standing over nothing. The two texts differ because the first sends the model
  // to the conversation and the second says the trigger is all there is.
  const Case cases[] = {
      {"finish it", "User:\nhi",
       "They tagged Tavrin with this (current focus, may be empty):\nfinish it\n\nConversation so far:\nUser:\nhi"},
      {"", "User:\nhi",
       "They tagged Tavrin with this (current focus, may be empty):\n(none — they only tagged in. Recover from the "
       "conversation.)\n\nConversation so far:\nUser:\nhi"},
      {"finish it", "",
       "They tagged Tavrin with this (current focus, may be empty):\nfinish it\n\nConversation so far:\n(none — only "
       "the trigger)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lite::intent_user_payload(c.trigger, c.conversation), c.expected);
}

TEST(LiteIntentSchema, IsTheFixedSchemaWithKeysAscending) {
  // The schema is compared as dumped text, so a change of wording, key order or nesting fails
  // here. Object keys come out ascending, but `required` is an array and keeps its own order, with
  // `outcome_intent` first. The adjacent raw strings join into one line of JSON.
  EXPECT_EQ(
      lite::intent_schema().dump(),
      R"({"additionalProperties":false,"properties":{"handback_trigger":{"description":"Stop condition. One )"
      R"(sentence: we hand the thread back when this is true. Must be checkable without asking the human.",)"
      R"("minLength":1,"type":"string"},"outcome_intent":{"description":"Destination — why this chat exists, as )"
      R"(it stands now after whatever the conversation changed. Not the next chunk.","minLength":1,"type":"string"},)"
      R"("receipt_must_contain":{"description":"What the architecture-owned `_TavrinHandback` markdown receipt )"
      R"(must cover for handback to be legal. Concrete coverage, not tone.","minLength":1,"type":"string"}},)"
      R"("required":["outcome_intent","handback_trigger","receipt_must_contain"],"type":"object"})");
}

TEST(LiteIntentReader, ReadsTheObjectOrThreeStringsAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error_part;  // nullptr: accepted
  };
  // An unknown key is ignored, but a repeated one is refused even with equal values, so the check
  // has to see the keys of the text itself; a parsed object would hold just one of them. Arrays
  // fail in two ways: two entries give the element count error, while a fourth entry is reported
  // as trailing characters.
  const Case cases[] = {
      {R"({"outcome_intent":"a","handback_trigger":"b","receipt_must_contain":"c","extra":1})", nullptr},
      {R"(["a","b","c"])", nullptr},
      {R"({"outcome_intent":"a","handback_trigger":"b"})", "missing field `receipt_must_contain`"},
      {R"({"outcome_intent":"a","outcome_intent":"a","handback_trigger":"b","receipt_must_contain":"c"})",
       "duplicate field `outcome_intent`"},
      {R"({"outcome_intent":1,"handback_trigger":"b","receipt_must_contain":"c"})", "invalid type"},
      {R"(["a","b"])", "expected struct IntentMint with 3 elements"},
      {R"(["a","b","c","d"])", "trailing characters"},
      {R"("abc")", "expected struct IntentMint"},
  };
  for (const auto& c : cases) {
    auto read = lite::IntentMint::json_reader().read_text(c.text);
    if (c.error_part == nullptr) {
      // ASSERT rather than EXPECT, because the next line dereferences the result. It leaves the
      // whole test, so the cases after a failing one do not run.
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, (lite::IntentMint{"a", "b", "c"})) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

TEST(LiteIntentMintRecord, TrimsAndFillsTheIntentOnlyWhenEmpty) {
  const lite::IntentMint raw{"  ", " b ", "\tc\n"};
  // An intent of blanks becomes the empty string, and that is the state in which the trigger may
  // fill it. The fill is therefore called on the trimmed record.
  EXPECT_EQ(raw.trimmed(), (lite::IntentMint{"", "b", "c"}));
  EXPECT_EQ(raw.trimmed().fill_intent_from_trigger("  finish it "), (lite::IntentMint{"finish it", "b", "c"}));
  // A blank trigger leaves the intent empty instead of copying its spaces into it, so a caller can
  // still get a record without an intent.
  EXPECT_EQ(raw.trimmed().fill_intent_from_trigger("   "), (lite::IntentMint{"", "b", "c"}));
  EXPECT_EQ((lite::IntentMint{"keep", "b", "c"}).fill_intent_from_trigger("other"),
            (lite::IntentMint{"keep", "b", "c"}));
}

// Builds the command table for the fixture's app. It returns a value and runs in a member
// initializer, where gtest's ASSERT macros cannot be used, so a failed registration throws.
std::shared_ptr<const app_shell::CommandTable> mint_routes() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

// Sets up a running Lite job, `job-1`, tied to `chat-1`, with its project folder in a temporary
// home and a model server of its own. gtest builds a new fixture for each test, so requests and
// wakes start from zero.
class LiteIntentMintCall : public ::testing::Test {
 public:
  LiteIntentMintCall() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    std::filesystem::create_directories(root_);
    controller_->upsert_running(app(), "job-1", "finish it", root_.string(), "main", "virelo_host", "lite");
    controller_->set_thread_id(app(), "job-1", "chat-1");
    // The spaces around the briefing are deliberate: the tests expect "finish it" in the user
    // message, which shows that the mint trims it before use.
    session_.briefing = " finish it ";
    session_.receipt_path = "_TavrinHandback/20261218-140000-job1abcd.md";
  }

  app_shell::AppHandle app() const { return app_.handle(); }

  tavrin::brief::DriverLlm driver() const {
    return tavrin::brief::DriverLlm::virelo_host("sk-test", "mint/model", server_.endpoint());
  }

  platform::Result<lite::MintedIntent> mint() {
    return lite::mint_outcome_intent(*controller_, app(), "job-1", session_, root_.string(), "chat-1", driver(),
                                     platform::runtime::CancellationToken(), 1ms);
  }

  // Puts one completed turn into the brain database of the project folder, under the same chat id
  // that `mint()` passes. A test that skips this call mints with an empty conversation.
  void store_conversation() {
    auto database = workspace_brain::workspace_brain_sqlite_path_for_root(root_);
    ASSERT_TRUE(database) << database.error();
    ASSERT_TRUE(workspace_brain::upsert_turn(*database, "chat-1", stored_turn("t1", "Build a board", "Scaffolded.")));
  }

  // Returns a fresh copy of the job's wakes, so it has to be called again after a mint to see the
  // new entry.
  std::vector<tavrin::ledger::AutopilotWakeEvent> wakes() { return *controller_->wakes_for_job("job-1"); }

  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(mint_routes());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  // Built from `home_`, so it must stay declared after it: members are initialized in declaration
  // order.
  std::filesystem::path root_ = home_.root() / "project";
  FakeModelServer server_;
  lite::LiteSession session_;
};

TEST_F(LiteIntentMintCall, AnAcceptedMintReadsTheChatFillsTheIntentAndIsRecorded) {
  store_conversation();
  // The reply is valid but has a blank intent and a padded trigger, so one accepted call exercises
  // both the fill from the briefing and the trimming.
  server_.on(FakeModelServer::forced_tool("tavrin_lite_intent"),
             support::whole_tool_call_reply("tavrin_lite_intent",
                                            Json{{"outcome_intent", "  "},
                                                 {"handback_trigger", " Hand back when cards drag. "},
                                                 {"receipt_must_contain", "What shipped."}}));
  auto minted = mint();
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->mint, (lite::IntentMint{"finish it", "Hand back when cards drag.", "What shipped."}));
  EXPECT_EQ(minted->usage.prompt_tokens, 11u);

  const auto requests = server_.requests();
  // The count is asserted before `requests[0]` is used, and it also shows that an accepted reply
  // is not asked for again.
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_EQ(body["model"], "mint/model");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  EXPECT_EQ(body["stream"], false);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(lite::intent_system_prompt()));
  // Joins both sources in one check: the briefing arrives trimmed, and the conversation is the
  // turn read back from the database.
  EXPECT_EQ(body["messages"][1]["content"],
            lite::intent_user_payload("finish it", "User:\nBuild a board\n\nCoding agent:\nScaffolded."));
  EXPECT_EQ(body["tools"][0]["function"]["parameters"], lite::intent_schema());

  const auto list = wakes();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].actor, tavrin::ledger::WakeActor::LiteIntent);
  EXPECT_EQ(list[0].result, tavrin::ledger::WakeResult::Ok);
  // The ledger stores the finished mint, trimmed and with its intent filled, not the reply as the
  // model sent it.
  EXPECT_EQ(list[0].structured_output, minted->mint.to_json());
  EXPECT_EQ(list[0].coding_thread_id, "chat-1");
  EXPECT_EQ(controller_->record("job-1")->live_actor, "lite_intent");
}

TEST_F(LiteIntentMintCall, ABriefingAloneStillMintsAndNothingAtAllMakesNoCall) {
  // No conversation is stored here, so the briefing alone has to carry the mint. The reply uses
  // the array form, whose order is intent, trigger, receipt terms.
  server_.on(FakeModelServer::any(), support::whole_tool_call_reply(
                                         "tavrin_lite_intent", Json::array({"Intent", "Trigger", "Terms"})));
  auto minted = mint();
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->mint, (lite::IntentMint{"Intent", "Trigger", "Terms"}));
  EXPECT_EQ(server_.requests().at(0).body["messages"][1]["content"],
            lite::intent_user_payload("finish it", ""));

  // With neither a chat nor a briefing, the mint is refused before it calls the model or opens a
  // wake. Both counts below therefore stay at 1, the one left by the first mint.
  session_.briefing = "   ";
  auto refused = mint();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Takeover needs a conversation or a briefing for Tavrin.");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(wakes().size(), 1u);
}

TEST_F(LiteIntentMintCall, AnEmptyTriggerIsRefusedThoughTheWakeIsOk) {
  // A blank trigger has no fallback, unlike a blank intent, which the briefing can fill. The model
  // call itself succeeded, so the wake closes as Ok even though the caller gets an error.
  server_.on(FakeModelServer::any(),
             support::whole_tool_call_reply("tavrin_lite_intent", Json{{"outcome_intent", "I"},
                                                                       {"handback_trigger", "  "},
                                                                       {"receipt_must_contain", "T"}}));
  auto minted = mint();
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error(), "Could not mint a handback stop from this chat.");
  ASSERT_EQ(wakes().size(), 1u);
  EXPECT_EQ(wakes()[0].result, tavrin::ledger::WakeResult::Ok);
}

TEST_F(LiteIntentMintCall, FailedCallsRetryAsTheirErrorAllowsAndCloseTheWakeFailed) {
  struct Case {
    const char* name;
    Reply reply;
    std::size_t attempts;
    const char* error_part;
  };
  // A reply that cannot be read is retried just like a server error, three calls in all, while a
  // 401 ends the mint after the first call.
  const Case cases[] = {
      {"malformed reply", support::whole_tool_call_reply("tavrin_lite_intent", Json{{"outcome_intent", "I"}}), 3,
       "missing field `handback_trigger`"},
      {"provider error", Reply::whole(500, R"({"error":{"message":"boom"}})"), 3, "500"},
      {"refused request", Reply::whole(401, R"({"error":{"message":"bad key"}})"), 1, "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case starts its request count at zero. The driver is built by hand below
    // because `driver()` points at the fixture's own server.
    FakeModelServer server;
    server.on(FakeModelServer::any(), c.reply);
    auto minted = lite::mint_outcome_intent(
        *controller_, app(), "job-1", session_, root_.string(), "chat-1",
        tavrin::brief::DriverLlm::virelo_host("sk-test", "mint/model", server.endpoint()),
        platform::runtime::CancellationToken(), 1ms);
    ASSERT_FALSE(minted);
    EXPECT_NE(minted.error().find(c.error_part), std::string::npos) << minted.error();
    EXPECT_EQ(server.requests().size(), c.attempts);
    // Wakes are listed oldest first, so the last one belongs to this case. Its error must equal
    // the one returned to the caller.
    const auto last = wakes().back();
    EXPECT_EQ(last.result, tavrin::ledger::WakeResult::Failed);
    EXPECT_EQ(last.error, minted.error());
  }
  // One wake per mint, each opened and closed under one id.
  EXPECT_EQ(wakes().size(), 3u);
}

TEST_F(LiteIntentMintCall, ACancelledTokenStopsTheCall) {
  server_.on(FakeModelServer::any(), Reply::whole(500, R"({"error":{"message":"boom"}})"));
  platform::runtime::CancellationToken work;
  // The token is cancelled before the call starts, so the mint ends with "stopped" and the server
  // sees no request. Had the call gone out, the canned 500 would have shown up as the error
  // instead.
  work.cancel();
  auto minted = lite::mint_outcome_intent(*controller_, app(), "job-1", session_, root_.string(), "chat-1", driver(),
                                          work, 1ms);
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error(), "stopped");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
