/*
 * Checks the session record: its JSON form, what its reader accepts and refuses, how slot names
 * pick a thread, and how agent replies update the stored facts. The reply tests call the recording
 * methods several times on one session, so each step depends on what the former one left there.
 * Single and parallel replies treat blank text and empty deposits differently, and the tests pin
 * down both behaviours.
 */
#include <gtest/gtest.h>

#include "cv_fixture.hpp"
#include "platform/json.hpp"
#include "tavrin/current_versions/deposit.hpp"
#include "tavrin/session/session.hpp"

namespace {

using namespace tavrin::session;
using platform::Json;
using tavrin_test::parse;

platform::Result<TavrinSession> read_session(std::string_view text) {
  return platform::json_record::read_text_as<TavrinSession>(text);
}

TurnReceipt receipt_with(std::vector<Json> verification, std::string revision) {
  TurnReceipt receipt;
  receipt.verification_receipts = std::move(verification);
  receipt.workspace_revision = std::move(revision);
  return receipt;
}

// Makes a deposit holding one complete file, starting from an empty deposit and merging a single
// block. Tests then look for the content word in the session's rendered text.
Json deposit_of(const char* path, const char* content) {
  Json deposit = tavrin::current_versions::empty_deposit();
  tavrin::current_versions::merge_blocks_into_deposit(
      deposit, {Json{{"path", path}, {"content", content}, {"completeFile", true}}});
  return deposit;
}

TEST(TavrinSessionRecord, FreshRecordJsonForm) {
  const TavrinSession fresh;
  EXPECT_EQ(platform::dump_compact(fresh.to_json()),
            R"({"turns":[],"codingThreadId":null,"latestTurnReceipt":null,"latestCurrentVersionsContent":"",)"
            R"("latestVerificationReceipts":[],"verificationCloseChallengeIssued":false,)"
            R"("qualityGateIterationFocus":[],"qualityGateRedirectIssued":false,"qualityGateRunCount":0,)"
            R"("uiChassisDispatched":false})");
  auto back = read_session(platform::dump_pretty(fresh.to_json()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, fresh);
  // An unknown key is ignored, and a null second thread id reads the same as a missing one.
  EXPECT_EQ(*read_session(R"({"turns":[],"other":1,"codingThreadIdB":null})"), fresh);
}

TEST(TavrinSessionRecord, FullRecordRoundTrips) {
  TavrinSession session;
  session.coding_thread_id = "t-a";
  session.coding_thread_id_b = "t-b";
  session.push_user_slot(" do it ", " B ");
  TurnReceipt receipt = receipt_with({parse(R"({"ok":true})")}, "rev");
  // Usage, both thread ids, a deposit and a slot are filled in so that the comparison covers
  // fields a fresh record leaves at their defaults.
  receipt.usage = llm::usage::LlmUsage{1, 2, 3, 0, 0.5};
  receipt.step_budget_exhausted = true;
  session.record_agent_turn_slot("done", receipt, std::nullopt, deposit_of("a.ts", "x"), "b");
  session.quality_gate_run_count = 3;
  session.quality_gate_iteration_focus = {"focus"};
  session.ui_chassis_dispatched = true;
  auto back = read_session(platform::dump_pretty(session.to_json()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, session);
}

TEST(TavrinSessionRecord, ReaderRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `turns`"},
      {R"({"turns":[{"role":"user"}]})", "missing field `content`"},
      {R"({"turns":[],"turns":[]})", "duplicate field `turns`"},
      {R"({"turns":[],"latestCurrentVersionsContent":null})", "invalid type: null, expected a string"},
      {R"([[],null])", "invalid length 2, expected struct TavrinSession with 12 elements"},
      {R"({"turns":[],"latestTurnReceipt":{"usage":{"promptTokens":1,"completionTokens":1}}})",
       "missing field `totalTokens`"},
  };
  for (const auto& [text, error] : cases) {
    auto session = read_session(text);
    ASSERT_FALSE(session) << text;
    // Looks for the message anywhere in the error, so text around it does not matter.
    EXPECT_NE(session.error().find(error), std::string::npos) << session.error();
  }
  // Four positions are enough here, while two are refused above. A turn may be positional as well,
  // and its absent slot reads as unset.
  auto positional = read_session(R"([[["user","hi"]],"t",null,null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->turns, (std::vector<TavrinTurn>{{"user", "hi", std::nullopt}}));
  EXPECT_EQ(positional->coding_thread_id, "t");
}

TEST(TavrinSessionRecord, UserTurnSlots) {
  // Slots are trimmed and lowercased, and a blank one becomes unset. The last case keeps its two
  // non-ASCII bytes unchanged, so lowercasing covers ASCII only. The message itself keeps its
  // spaces.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" B ", "b"}, {"   ", std::nullopt}, {std::nullopt, std::nullopt}, {" Agent\xc3\x89 ", "agent\xc3\x89"}};
  for (const auto& [slot, expected] : cases) {
    TavrinSession session;
    session.push_user_slot("  msg ", slot);
    ASSERT_EQ(session.turns.size(), 1u);
    EXPECT_EQ(session.turns[0], (TavrinTurn{"user", "  msg ", expected}));
  }
}

TEST(TavrinSessionRecord, SlotLookupsAndNames) {
  TavrinSession session;
  session.coding_thread_id = " thread-a ";
  session.coding_thread_id_b = "  thread-b\t";
  // Only "b", after trimming and lowercasing, picks the second thread. Other slots fall to the
  // first, even the display name "CodingAgentB". The thread ids come back trimmed.
  const std::pair<const char*, const char*> threads[] = {
      {" B ", "thread-b"}, {"b", "thread-b"}, {"", "thread-a"}, {"c", "thread-a"}, {"CodingAgentB", "thread-a"}};
  for (const auto& [slot, thread] : threads) EXPECT_EQ(session.thread_for_slot(slot), thread) << slot;
  // The first thread is still set here, so this shows that a blank second id gives no thread at
  // all instead of falling back to the first.
  session.coding_thread_id_b = "  ";
  EXPECT_EQ(session.thread_for_slot("b"), std::nullopt);
  session.coding_thread_id.reset();
  EXPECT_EQ(session.thread_for_slot("a"), std::nullopt);

  const std::pair<std::optional<std::string_view>, std::string_view> names[] = {
      {std::nullopt, "CodingAgentA"}, {"a", "CodingAgentA"}, {"A ", "CodingAgentA"}, {"bb", "CodingAgentA"},
      {" b", "CodingAgentB"},         {"B", "CodingAgentB"}};
  for (const auto& [slot, name] : names) EXPECT_EQ(coding_agent_name(slot), name);
}

TEST(TavrinSessionRecord, SingleReplySideFacts) {
  TavrinSession session;
  session.quality_gate_run_count = 4;
  session.verification_close_challenge_issued = true;
  session.quality_gate_redirect_issued = true;
  session.quality_gate_iteration_focus = {"x"};

  // The deposit wins over the text passed beside it. Recording the reply also clears both issued
  // flags and the focus list, but the run count stays at 4.
  session.record_agent_turn_slot("r1", receipt_with({Json(1)}, "one"), "ignored", deposit_of("a.ts", "alpha"), "a");
  ASSERT_TRUE(session.current_versions_deposit);
  EXPECT_NE(session.latest_current_versions_content.find("alpha"), std::string::npos);
  EXPECT_EQ(session.latest_verification_receipts, std::vector<Json>{Json(1)});
  EXPECT_EQ(session.quality_gate_run_count, 4u);
  EXPECT_FALSE(session.verification_close_challenge_issued || session.quality_gate_redirect_issued);
  EXPECT_TRUE(session.quality_gate_iteration_focus.empty());

  // With no deposit, the text is stored as it is, even when blank, and the earlier deposit is
  // kept. The receipts are replaced, so an empty list clears them.
  session.record_agent_turn_slot("r2", receipt_with({}, "two"), "  ", std::nullopt, std::nullopt);
  EXPECT_EQ(session.latest_current_versions_content, "  ");
  EXPECT_TRUE(session.current_versions_deposit);
  EXPECT_TRUE(session.latest_verification_receipts.empty());
  EXPECT_EQ(session.latest_turn_receipt->workspace_revision, "two");

  // An empty deposit is not the same as none: it drops the kept deposit and leaves the content
  // empty, although text was passed too.
  session.record_agent_turn_slot("r3", receipt_with({}, "three"), "text", Json::array(), std::nullopt);
  EXPECT_FALSE(session.current_versions_deposit);
  EXPECT_EQ(session.latest_current_versions_content, "");
  EXPECT_EQ(session.turns.back(), (TavrinTurn{"assistant", "r3", std::nullopt}));
}

TEST(TavrinSessionRecord, ParallelRepliesLaterAgentWins) {
  TavrinSession session;
  session.latest_current_versions_content = "old";
  std::vector<ParallelAgentTurn> round;
  round.push_back({"ra", receipt_with({Json("a1"), Json("a2")}, "A"), "text a", deposit_of("a.ts", "alpha"), "a"});
  // The second agent brings blank text and an empty deposit. Unlike a single reply, this must not
  // wipe what the first agent delivered in the same round.
  round.push_back({"rb", receipt_with({Json("b1")}, "B"), "  ", Json::array(), " B"});
  session.record_parallel_agent_turns(round);
  EXPECT_EQ(session.turns, (std::vector<TavrinTurn>{{"assistant", "ra", "a"}, {"assistant", "rb", "b"}}));
  EXPECT_NE(session.latest_current_versions_content.find("alpha"), std::string::npos);
  // Verification receipts of the whole round are joined in order, whereas the latest turn receipt
  // is the last agent's alone.
  EXPECT_EQ(session.latest_verification_receipts, (std::vector<Json>{Json("a1"), Json("a2"), Json("b1")}));
  EXPECT_EQ(session.latest_turn_receipt->workspace_revision, "B");

  // Now both agents bring files. The later content replaces the earlier one and is not merged with
  // it, so "alpha" disappears.
  round[1].deposit = deposit_of("b.ts", "beta");
  session.record_parallel_agent_turns(round);
  EXPECT_NE(session.latest_current_versions_content.find("beta"), std::string::npos);
  EXPECT_EQ(session.latest_current_versions_content.find("alpha"), std::string::npos);

  TavrinSession texts;
  texts.latest_current_versions_content = "old";
  // Blank text without a deposit keeps the old content here, while a single reply would have
  // stored the blanks.
  texts.record_parallel_agent_turns({{"r", TurnReceipt{}, "  ", std::nullopt, "a"}});
  EXPECT_EQ(texts.latest_current_versions_content, "old");
  texts.latest_turn_receipt = receipt_with({}, "kept");
  // An empty round has no last receipt to take, so the stored one must stay.
  texts.record_parallel_agent_turns({});
  EXPECT_EQ(texts.latest_turn_receipt->workspace_revision, "kept");
}

TEST(TavrinSessionRecord, AbsorbCurrentVersionsFacts) {
  TavrinSession session;
  session.current_versions_deposit = deposit_of("a.ts", "alpha");
  session.latest_current_versions_content = "shown";
  // With no facts and the flag false nothing changes, which the false result reports. The same
  // call with the flag true clears the shown content and returns true.
  EXPECT_FALSE(session.absorb_current_versions_facts({}, std::nullopt, false));
  EXPECT_EQ(session.latest_current_versions_content, "shown");
  EXPECT_TRUE(session.absorb_current_versions_facts({}, std::nullopt, true));
  EXPECT_EQ(session.latest_current_versions_content, "");
  // Either outcome is accepted: the deposit may be gone or may remain without paths.
  EXPECT_TRUE(!session.current_versions_deposit ||
              tavrin::current_versions::deposit_paths(*session.current_versions_deposit).empty());
}

}  // namespace
