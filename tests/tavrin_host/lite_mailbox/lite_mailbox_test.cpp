// The Lite interjection mailboxes: queueing, packaging, taking, the cut flag,
// clearing, and the loop's wait for replies still being minted.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_host/lite_mailbox/lite_mailbox.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using tavrin_host::LiteInterjects;
using Texts = std::vector<std::string>;

// A bound no test here reaches: these gathers end by packaging or cancel.
constexpr auto NO_HURRY = std::chrono::milliseconds(std::chrono::hours(1));

TEST(LiteInterjectQueue, PackagingAndTakingFollowQueueOrder) {
  struct Step {
    const char* op;  // "enqueue", "package"
    const char* id;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Texts taken;
    bool waiting_after;
  };
  const Case cases[] = {
      {"packaged, unpackaged, blank: only the first is taken, the unpackaged stays",
       {{"enqueue", "A", ""},
        {"enqueue", "B", ""},
        {"enqueue", "C", ""},
        {"package", "A", " keep my spaces "},
        {"package", "C", "  \n "}},
       {" keep my spaces "},
       true},
      {"out of arrival order: taken in queue order",
       {{"enqueue", "A", ""}, {"enqueue", "B", ""}, {"package", "B", "b"}, {"package", "A", "a"}},
       {"a", "b"},
       false},
      {"an unknown id and a second packaging change nothing",
       {{"enqueue", "A", ""}, {"package", "Z", "z"}, {"package", "A", "a"}, {"package", "A", "again"}},
       {"a"},
       false},
      {"one id queued twice: the first unpackaged one is packaged",
       {{"enqueue", "A", ""}, {"enqueue", "A", ""}, {"package", "A", "first"}},
       {"first"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteInterjects boxes;
    for (const Step& step : c.steps) {
      if (std::string(step.op) == "enqueue") {
        ASSERT_TRUE(boxes.enqueue("job", step.id));
      } else {
        ASSERT_TRUE(boxes.set_packaged("job", step.id, step.text));
      }
    }
    EXPECT_EQ(boxes.take_ready("job"), c.taken);
    EXPECT_EQ(boxes.waiting("job"), c.waiting_after);
    // Taken texts are gone.
    EXPECT_EQ(boxes.take_ready("job"), Texts{});
  }
}

TEST(LiteInterjectQueue, MailboxesAreMadeOnlyByQueueingOrAskingForTheNotifier) {
  LiteInterjects boxes;
  EXPECT_EQ(boxes.waiting("job"), false);
  EXPECT_EQ(boxes.take_ready("job"), Texts{});
  // Packaging for a job without a mailbox drops the text.
  ASSERT_TRUE(boxes.set_packaged("job", "A", "lost"));
  ASSERT_TRUE(boxes.enqueue("job", "A"));
  EXPECT_EQ(boxes.waiting("job"), true);
  EXPECT_EQ(boxes.take_ready("job"), Texts{});
  // Mailboxes are per job, the id taken as given.
  EXPECT_EQ(boxes.waiting(" job "), false);
  EXPECT_EQ(boxes.waiting("other"), false);
}

TEST(LiteInterjectCut, TakenOnceAndNeverMadeWithoutAMailbox) {
  LiteInterjects boxes;
  ASSERT_TRUE(boxes.mark_cut("job"));
  EXPECT_EQ(boxes.take_cut("job"), false);
  ASSERT_TRUE(boxes.enqueue("job", "A"));
  ASSERT_TRUE(boxes.mark_cut("job"));
  EXPECT_EQ(boxes.take_cut("job"), true);
  EXPECT_EQ(boxes.take_cut("job"), false);
}

// A cut armed ahead of a stop that found nothing to stop is withdrawn,
// but never one that an earlier stop left for the loop.
TEST(LiteInterjectCut, ArmedAheadOfAStopAndWithdrawnOnlyByItsOwnArmer) {
  LiteInterjects boxes;
  EXPECT_EQ(boxes.arm_cut("job"), false);  // no mailbox: nothing armed
  EXPECT_EQ(boxes.take_cut("job"), false);
  ASSERT_TRUE(boxes.enqueue("job", "A"));
  EXPECT_EQ(boxes.arm_cut("job"), true);
  EXPECT_EQ(boxes.arm_cut("job"), false);  // already set by the first
  ASSERT_TRUE(boxes.withdraw_cut("job"));
  EXPECT_EQ(boxes.take_cut("job"), false);
}

TEST(LiteInterjectClear, RemovesTheMailboxAndANewOneStartsEmpty) {
  LiteInterjects boxes;
  auto first = boxes.enqueue("job", "A");
  ASSERT_TRUE(first);
  ASSERT_TRUE(boxes.mark_cut("job"));
  ASSERT_TRUE(boxes.clear("job"));
  EXPECT_EQ(boxes.waiting("job"), false);
  auto fresh = boxes.notifier("job");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->same_as(*first));
  EXPECT_EQ(boxes.take_cut("job"), false);
  EXPECT_EQ(boxes.waiting("job"), false);
}

// Each event that must wake a waiter on the job's notifier, and one that
// must not.
TEST(LiteInterjectNotify, WhoWakesTheWaiters) {
  struct Case {
    const char* name;
    void (*act)(LiteInterjects&);
    bool wakes;
  };
  const Case cases[] = {
      {"packaging a queued item", [](LiteInterjects& b) { (void)b.set_packaged("job", "A", "a"); }, true},
      {"packaging an unknown id", [](LiteInterjects& b) { (void)b.set_packaged("job", "Z", "z"); }, true},
      {"a cut", [](LiteInterjects& b) { (void)b.mark_cut("job"); }, true},
      {"clearing the mailbox", [](LiteInterjects& b) { (void)b.clear("job"); }, true},
      {"queueing another item", [](LiteInterjects& b) { (void)b.enqueue("job", "B"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteInterjects boxes;
    auto notifier = boxes.enqueue("job", "A");
    ASSERT_TRUE(notifier);
    const auto ticket = notifier->ticket();
    c.act(boxes);
    CancellationToken give_up;
    CancellationToken finished;
    std::thread timer([&] {
      if (!finished.wait_for(c.wakes ? 5s : 100ms)) give_up.cancel();
    });
    EXPECT_EQ(notifier->wait(ticket, give_up, platform::runtime::SteadyTime::max()), c.wakes);
    finished.cancel();
    timer.join();
  }
}

TEST(LiteInterjectNotify, ANotificationIsNotKeptForALaterWait) {
  LiteInterjects boxes;
  auto notifier = boxes.notifier("job");
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(boxes.mark_cut("job"));
  CancellationToken give_up;
  std::thread timer([&] {
    std::this_thread::sleep_for(100ms);
    give_up.cancel();
  });
  EXPECT_FALSE(notifier->wait(notifier->ticket(), give_up, platform::runtime::SteadyTime::max()));
  timer.join();
}

TEST(LiteInterjectGather, WaitsForRepliesStillBeingMinted) {
  LiteInterjects boxes;
  ASSERT_TRUE(boxes.enqueue("job", "A"));
  ASSERT_TRUE(boxes.enqueue("job", "B"));
  ASSERT_TRUE(boxes.set_packaged("job", "A", "first"));
  auto gathered = std::async(std::launch::async, [&] { return boxes.gather("job", CancellationToken(), NO_HURRY); });
  EXPECT_EQ(gathered.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(boxes.set_packaged("job", "B", "second"));
  ASSERT_EQ(gathered.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(gathered.get(), (Texts{"first", "second"}));
  // Nothing left: the next gather returns at once.
  EXPECT_EQ(boxes.gather("job", CancellationToken(), NO_HURRY), Texts{});
}

TEST(LiteInterjectGather, RepliesFinishingOutOfOrderAreTakenInTheOrderSent) {
  LiteInterjects boxes;
  ASSERT_TRUE(boxes.enqueue("job", "A"));
  ASSERT_TRUE(boxes.enqueue("job", "B"));
  ASSERT_TRUE(boxes.set_packaged("job", "B", "use red after all"));
  auto gathered = std::async(std::launch::async, [&] { return boxes.gather("job", CancellationToken(), NO_HURRY); });
  EXPECT_EQ(gathered.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(boxes.set_packaged("job", "A", "use blue"));
  ASSERT_EQ(gathered.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(gathered.get(), (Texts{"use blue", "use red after all"}));
}

TEST(LiteInterjectGather, StopsWhenTheJobIsCancelledOrItsMailboxCleared) {
  {
    LiteInterjects boxes;
    ASSERT_TRUE(boxes.enqueue("job", "A"));
    CancellationToken work;
    auto gathered = std::async(std::launch::async, [&] { return boxes.gather("job", work, NO_HURRY); });
    EXPECT_EQ(gathered.wait_for(100ms), std::future_status::timeout);
    work.cancel();
    ASSERT_EQ(gathered.wait_for(5s), std::future_status::ready);
    auto result = gathered.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), tavrin_host::LITE_INTERJECT_STOPPED_TEXT);
  }
  {
    // A settled job's mailbox goes: the loop stops waiting for its replies.
    LiteInterjects boxes;
    ASSERT_TRUE(boxes.enqueue("job", "A"));
    auto gathered = std::async(std::launch::async, [&] { return boxes.gather("job", CancellationToken(), NO_HURRY); });
    EXPECT_EQ(gathered.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(boxes.clear("job"));
    ASSERT_EQ(gathered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(gathered.get(), Texts{});
  }
}

// A reply that is not packaged in time: the loop takes the item's fallback
// in its place, and the reply, when it comes, is not taken a second time.
TEST(LiteInterjectGather, AnOverdueReplyIsHandedOnAsItsFallbackAndItsLateReplyDropped) {
  struct Case {
    const char* name;
    std::vector<const char*> packaged_first;  // ids packaged with "<id> reply" before the gather
    std::chrono::milliseconds bound;
    Texts gathered;
  };
  const Case cases[] = {
      {"replies that never come: the words, and nothing for a blank fallback", {}, 150ms, {"A words"}},
      {"the fallback keeps the queue order", {"B"}, 150ms, {"A words", "B reply"}},
      {"a reply in time beats its fallback, even overdue", {"A", "B"}, 0ms, {"A reply", "B reply"}},
      {"already overdue when the loop looks: at once", {}, 0ms, {"A words"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteInterjects boxes;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(boxes.enqueue("job", "A", "A words"));
    ASSERT_TRUE(boxes.enqueue("job", "B", c.packaged_first.empty() ? "" : "B words"));
    for (const char* id : c.packaged_first) ASSERT_TRUE(boxes.set_packaged("job", id, std::string(id) + " reply"));
    CancellationToken give_up;
    auto gathered = std::async(std::launch::async, [&] { return boxes.gather("job", give_up, c.bound); });
    // A gather that ignored its bound would still be waiting.
    const bool ended = gathered.wait_for(10s) == std::future_status::ready;
    if (!ended) give_up.cancel();
    ASSERT_TRUE(ended);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(gathered.get(), c.gathered);
    EXPECT_GE(took, c.bound);
    // The late replies find nothing to package.
    ASSERT_TRUE(boxes.set_packaged("job", "A", "late A"));
    ASSERT_TRUE(boxes.set_packaged("job", "B", "late B"));
    EXPECT_EQ(boxes.waiting("job"), false);
    EXPECT_EQ(boxes.take_ready("job"), Texts{});
  }
}

TEST(LiteInterjectGather, NoReplyIsMissedWhilePackagingRaces) {
  // Many short rounds with the packaging landing around the gather's check:
  // each gather ends with its one text.
  // A missed wake would wait forever: the watchdog turns it into "stopped".
  CancellationToken watchdog;
  CancellationToken finished;
  std::thread timer([&] {
    if (!finished.wait_for(20s)) watchdog.cancel();
  });
  for (int round = 0; round < 200; ++round) {
    LiteInterjects boxes;
    ASSERT_TRUE(boxes.enqueue("job", "A"));
    std::thread packager([&] { (void)boxes.set_packaged("job", "A", "reply"); });
    auto gathered = boxes.gather("job", watchdog, NO_HURRY);
    packager.join();
    EXPECT_EQ(gathered, Texts{"reply"}) << "round " << round;
    if (!gathered) break;
  }
  finished.cancel();
  timer.join();
}

}  // namespace
