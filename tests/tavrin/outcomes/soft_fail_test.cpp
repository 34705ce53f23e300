// Which failures pause a job instead of failing it, and the receipts of a
// pause or cancel.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/outcomes/soft_fail.hpp"

namespace {

using tavrin::outcomes::soft_fail_pause_reason;
using tavrin::seals::PauseReason;

// The classifier sees nothing but the error text, so each row is one message and the reason it
// must give. No reason means that the failure is not turned into a pause.
TEST(TavrinSoftFail, ClassifiesProviderFailures) {
  struct Case {
    std::string error;
    std::optional<PauseReason> reason;
  };
  // Rows that fit two groups fix the order of the tests. "credit check hit a timeout" holds both
  // "credit" and "timeout" and must give Tokens, and the 429 row beats "openrouter error" in the
  // same way. With 401 no token phrase is found, so Provider remains. Unlike the codes that count
  // only at the start, house_credits_empty is found in the middle of a text.
  const std::vector<Case> cases = {
      {"virelo.credits_required: top up", PauseReason::Tokens},
      {"upstream said house_credits_empty", PauseReason::Tokens},
      {"virelo.stream_idle_timeout: 60s", PauseReason::Provider},
      {"virelo.provider_start_timeout: x", PauseReason::Provider},
      {"virelo.provider_timeout: x", PauseReason::Provider},
      {"virelo.provider_connect: refused", PauseReason::Provider},
      {"virelo.provider_body: cut", PauseReason::Provider},
      {"virelo.provider_http: 418", PauseReason::Provider},
      // Codes count only at the start.
      {"see virelo.provider_body: cut", std::nullopt},
      // Token phrases are tested before "openrouter error".
      {"OpenRouter error (429 Too Many Requests): slow down", PauseReason::Tokens},
      {"OpenRouter error (401 Unauthorized): bad key", PauseReason::Provider},
      {"provider error (402 Payment Required)", PauseReason::Tokens},
      {"error (503 Service Unavailable)", PauseReason::Provider},
      {"error (502 Bad Gateway)", PauseReason::Provider},
      {"error (500 Internal Server Error)", PauseReason::Provider},
      // The status must be followed by a blank.
      {"error (500)", std::nullopt},
      {"error (402)", std::nullopt},
      {"Connection reset", PauseReason::Provider},
      {"request timed out", PauseReason::Provider},
      {"Rate Limit reached", PauseReason::Tokens},
      {"Insufficient balance", PauseReason::Tokens},
      {"monthly quota", PauseReason::Tokens},
      // Misses the case-sensitive code but finds "credit" once lower-cased.
      {"HOUSE_CREDITS_EMPTY", PauseReason::Tokens},
      {"credit check hit a timeout", PauseReason::Tokens},
      {"Tavrin decision failed: stopped", std::nullopt},
      {"cancelled", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Expects instead of asserting, so one wrong row does not hide the others, and prints the text
    // that was misjudged.
    EXPECT_EQ(soft_fail_pause_reason(c.error), c.reason) << c.error;
  }
}

TEST(TavrinReceipts, PausedAndCancelledReceipts) {
  using namespace tavrin::outcomes;
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a";

  TavrinReceipt cancelled = cancelled_receipt(session, 4);
  // Whole receipts are compared. A cancelled one keeps the thread and the 4 rounds, but has no
  // pause reason and is not marked as sealed.
  EXPECT_EQ(cancelled, (TavrinReceipt{"Task Ready to Begin", std::nullopt, "thread-a", std::nullopt, 4, false,
                                      TavrinStatus::Cancelled}));

  struct Case {
    PauseReason reason;
    std::optional<std::string_view> detail;
    std::string summary;
    std::string name;
  };
  // An absent, empty or blank detail leaves the bare sentence with no trailing space. Other text
  // is trimmed and added after one space, so "  upstream 503  " ends the summary as "upstream
  // 503".
  const std::vector<Case> cases = {
      {PauseReason::User, std::nullopt, "Paused by you.", "user"},
      {PauseReason::Tokens, "", "Paused. Provider credits or token limit.", "tokens"},
      {PauseReason::Provider, "  upstream 503  ", "Paused. Model provider error. upstream 503", "provider"},
      {PauseReason::Provider, " \n ", "Paused. Model provider error.", "provider"},
      {PauseReason::Disconnect, std::nullopt, "Paused. Virelo disconnected.", "disconnect"},
      {PauseReason::Error, "disk full", "Paused. Recoverable error. disk full", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    // The receipt says sealed although the call is given no folder to write to, so writing the
    // seal is up to the caller.
    TavrinReceipt paused = paused_receipt(session, 2, c.reason, c.detail);
    EXPECT_EQ(paused, (TavrinReceipt{c.summary, std::nullopt, "thread-a", c.name, 2, true, TavrinStatus::Paused}));
  }

  // The completion carries the status as text, while thread id and rounds are taken over from the
  // receipt.
  auto completion = completion_from_receipt(cancelled);
  EXPECT_EQ(completion.status, "cancelled");
  EXPECT_EQ(completion.thread_id, "thread-a");
  EXPECT_EQ(completion.rounds, 4u);
}

}  // namespace
