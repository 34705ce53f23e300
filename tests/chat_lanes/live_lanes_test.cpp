#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "support/lanes_fixture.hpp"

namespace {

using chat_lanes::ChatLaneHost;
using chat_lanes::StopTurnOutcome;
using chat_lanes::identity::LaneId;

class LiveLanesTest : public lanes_test::LanesTest {
 protected:
  std::vector<platform::Json> generating_events() {
    std::vector<platform::Json> out;
    for (const auto& event : shell_->events()) {
      EXPECT_EQ(event.name, "virelo://chat-lane-generating-changed");
      out.push_back(event.payload);
    }
    return out;
  }

  platform::time::ManualClock clock_{1'700'000'000'123};
  std::shared_ptr<ChatLaneHost> host_ = ChatLaneHost::create(clock_);
};

TEST_F(LiveLanesTest, ANewTurnCancelsTheEarlierOneAndOnlyItsOwnerCanFinishIt) {
  ASSERT_TRUE(host_->bind_chat("t1", "/w/a"));
  auto first = host_->reclaim_chat_turn("t1", std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->turn_seq, 1u);
  EXPECT_EQ(first->folder, "/w/a");
  EXPECT_EQ(first->started_at_ms, 1'700'000'000'123u);

  auto second = host_->reclaim_chat_turn("t1", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->turn_seq, 2u);
  EXPECT_TRUE(first->token.is_cancelled());
  EXPECT_FALSE(second->token.is_cancelled());

  EXPECT_FALSE(host_->finish_turn("t1", first->turn_seq));
  EXPECT_TRUE(host_->is_generating(LaneId::chat("t1")));
  EXPECT_TRUE(host_->finish_turn("t1", second->turn_seq));
  EXPECT_FALSE(host_->is_generating(LaneId::chat("t1")));
  EXPECT_FALSE(second->token.is_cancelled());  // finishing releases, never cancels
}

// Claims that arrive together on a free chat: one takes the lane, and the
// others wait for its end; each then takes it in turn or, once the wait is
// over, gets nothing. No claim cancels the turn it found running.
TEST_F(LiveLanesTest, ClaimsOfAFreeChatTakeItOneAtATimeAndCancelNothing) {
  constexpr int CLAIMS = 8;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> claimed{0};
  std::atomic<int> refused{0};
  std::atomic<int> cut_off{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < CLAIMS; ++i) {
    threads.emplace_back([&, i] {
      // The last one waits too short a while for the others to be done.
      const auto wait = i == CLAIMS - 1 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(20000);
      auto claim = host_->claim_free_chat_turn("t1", std::nullopt, wait);
      ASSERT_TRUE(claim) << claim.error();
      if (!*claim) {
        ++refused;
        return;
      }
      const int now = ++running;
      for (int seen = most_at_once.load(); now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if ((*claim)->token.is_cancelled()) ++cut_off;
      --running;
      ++claimed;
      EXPECT_TRUE(host_->finish_turn("t1", (*claim)->turn_seq));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_EQ(cut_off.load(), 0);
  EXPECT_EQ(claimed.load() + refused.load(), CLAIMS);
  EXPECT_GE(claimed.load(), CLAIMS - 1);
  EXPECT_FALSE(host_->is_generating(LaneId::chat("t1")));

  // A claim while a turn runs gets nothing once its wait is over, and the
  // running turn goes on.
  auto held = host_->claim_free_chat_turn("t1", std::nullopt, std::chrono::milliseconds(0));
  ASSERT_TRUE(held && *held);
  auto late = host_->claim_free_chat_turn("t1", std::nullopt, std::chrono::milliseconds(5));
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  EXPECT_FALSE((*held)->token.is_cancelled());
  EXPECT_TRUE(host_->finish_turn("t1", (*held)->turn_seq));
}

TEST_F(LiveLanesTest, AnUnboundChatGetsNoFolderAndLaneKeysAreNotTrimmed) {
  auto turn = host_->reclaim_chat_turn(" t1", std::nullopt);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->chat_id, " t1");
  EXPECT_EQ(turn->folder, std::nullopt);
  EXPECT_TRUE(host_->is_generating(LaneId::chat(" t1")));
  EXPECT_FALSE(host_->is_generating(LaneId::chat("t1")));
}

TEST_F(LiveLanesTest, ParentCancelReachesTheTurnButStopLeavesTheParentAlone) {
  platform::runtime::CancellationToken parent;
  auto turn = host_->reclaim_chat_turn("t1", parent);
  ASSERT_TRUE(turn);
  EXPECT_EQ(host_->stop_turn("t1"), StopTurnOutcome::stopped);
  EXPECT_TRUE(turn->token.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  auto next = host_->reclaim_chat_turn("t1", parent);
  parent.cancel();
  EXPECT_TRUE(next->token.is_cancelled());
}

TEST_F(LiveLanesTest, GeneratingChangedFollowsEveryStartAndEndButNotANoOp) {
  auto before_attach = host_->reclaim_chat_turn("t0", std::nullopt);
  ASSERT_TRUE(host_->finish_turn("t0", before_attach->turn_seq));
  EXPECT_TRUE(shell_->events().empty());

  host_->attach_app(make_app());
  auto turn = host_->reclaim_chat_turn("t1", std::nullopt);
  EXPECT_TRUE(host_->finish_turn("t1", turn->turn_seq));
  EXPECT_FALSE(host_->finish_turn("t1", turn->turn_seq));
  EXPECT_EQ(host_->stop_turn("t1"), StopTurnOutcome::nothing_running);
  auto stopped = host_->reclaim_chat_turn("t2", std::nullopt);
  EXPECT_EQ(host_->stop_turn("t2"), StopTurnOutcome::stopped);

  auto events = generating_events();
  ASSERT_EQ(events.size(), 4u);
  // Each change is numbered, the ones before the window was attached too;
  // a finish or a stop that changed nothing takes no number.
  EXPECT_EQ(platform::dump_compact(events[0]),
            R"({"chatIds":["t1"],"generating":[{"chatId":"t1","kind":"chat"}],"generatingSeq":3})");
  EXPECT_EQ(platform::dump_compact(events[1]), R"({"chatIds":[],"generating":[],"generatingSeq":4})");
  EXPECT_EQ(events[2]["chatIds"], platform::Json::array({"t2"}));
  EXPECT_EQ(events[2]["generatingSeq"], 5);
  EXPECT_EQ(events[3]["chatIds"], platform::Json::array());
  EXPECT_EQ(events[3]["generatingSeq"], 6);
  EXPECT_TRUE(stopped->token.is_cancelled());
}

// Turns of many chats start and end at once, as the window's, the client's
// and a job's do: the events go out in the order of their numbers, and a
// snapshot read at any moment carries the number of the list it holds, so a
// window that keeps the higher number always shows the lanes as they are.
TEST_F(LiveLanesTest, SnapshotsAndEventsNumberTheListTheyCarry) {
  host_->attach_app(make_app());
  std::atomic<bool> done{false};
  std::vector<std::pair<std::uint64_t, platform::Json>> snapshots;
  auto read_snapshot = [&] {
    const auto snapshot = host_->snapshot_for_window("main");
    platform::Json ids = platform::Json::array();
    for (const auto& lane : snapshot.generating) ids.push_back(lane.chat_id);
    snapshots.emplace_back(snapshot.generating_seq, std::move(ids));
  };
  std::thread reader([&] {
    while (!done.load()) read_snapshot();
  });
  std::vector<std::thread> turns;
  for (int t = 0; t < 4; ++t) {
    turns.emplace_back([&, t] {
      const std::string chat = "c" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        // A person's message claims a free chat; a job's turn takes one over.
        const std::uint64_t turn_seq =
            t % 2 == 0 ? host_->reclaim_chat_turn(chat, std::nullopt)->turn_seq
                       : host_->claim_free_chat_turn(chat, std::nullopt, std::chrono::seconds(5))->value().turn_seq;
        if (i % 2 == 0) {
          (void)host_->finish_turn(chat, turn_seq);
        } else {
          (void)host_->stop_turn(chat);
        }
      }
    });
  }
  for (auto& turn : turns) turn.join();
  done = true;
  reader.join();
  read_snapshot();

  auto events = generating_events();
  ASSERT_EQ(events.size(), 400u);
  std::map<std::uint64_t, platform::Json> by_seq;
  std::uint64_t last = 0;
  for (const auto& event : events) {
    const auto seq = event["generatingSeq"].get<std::uint64_t>();
    // Two changes close together may both be announced with the later list.
    EXPECT_GE(seq, last) << "an event went out after a newer one";
    last = seq;
    auto [known, fresh] = by_seq.emplace(seq, event["chatIds"]);
    EXPECT_TRUE(fresh || known->second == event["chatIds"]) << "two lists under one number " << seq;
  }
  EXPECT_EQ(events.back()["chatIds"], platform::Json::array());
  // A snapshot's list is the one the event of the same number announced
  // (a change followed at once by another may go unannounced).
  std::size_t compared = 0;
  for (const auto& [seq, ids] : snapshots) {
    auto announced = by_seq.find(seq);
    if (announced == by_seq.end()) continue;
    ++compared;
    EXPECT_EQ(ids, announced->second) << "snapshot " << seq;
  }
  EXPECT_GT(compared, 0u);
  EXPECT_EQ(snapshots.back().first, last);
}

// The application's state holds the host, and in the program the shell's
// hooks hold the state; the host's way back to the windows must hold neither,
// or the host and everything it owns outlive the application.
TEST_F(LiveLanesTest, TheHostIsFreedWithTheApplicationThatHoldsIt) {
  class HookKeepingShell : public lanes_test::EventLogShell {
   public:
    void set_hooks(app_shell::ShellHooks hooks) override { hooks_ = std::move(hooks); }

   private:
    app_shell::ShellHooks hooks_;
  };
  for (const bool shell_holds_state : {false, true}) {
    SCOPED_TRACE(shell_holds_state ? "the shell's hooks hold the state" : "only the state holds the host");
    auto shell = std::make_shared<HookKeepingShell>();
    auto state = std::make_shared<app_shell::ManagedState>();
    if (shell_holds_state) {
      app_shell::ShellHooks hooks;
      hooks.on_exit_requested = [state] {};
      shell->set_hooks(std::move(hooks));
    }
    auto host = ChatLaneHost::create(clock_);
    ASSERT_TRUE(state->manage(host));
    host->attach_app(app_shell::AppHandle(shell, state));

    auto turn = host->reclaim_chat_turn("t1", std::nullopt);
    ASSERT_TRUE(turn);
    ASSERT_TRUE(host->finish_turn("t1", turn->turn_seq));
    EXPECT_EQ(shell->events().size(), 2u);  // the window hears the lane while the app lives

    std::weak_ptr<ChatLaneHost> weak_host = host;
    std::weak_ptr<app_shell::WindowShell> weak_shell = shell;
    host.reset();
    state.reset();
    shell.reset();
    EXPECT_TRUE(weak_host.expired());
    EXPECT_TRUE(weak_shell.expired());
  }
}

TEST_F(LiveLanesTest, AHostThatOutlivesItsWindowsKeepsRunningTurnsSilently) {
  auto shell = std::make_shared<lanes_test::EventLogShell>();
  host_->attach_app(app_shell::AppHandle(shell, std::make_shared<app_shell::ManagedState>()));
  std::weak_ptr<app_shell::WindowShell> weak_shell = shell;
  shell.reset();
  ASSERT_TRUE(weak_shell.expired());

  auto turn = host_->reclaim_chat_turn("t1", std::nullopt);
  ASSERT_TRUE(turn);
  EXPECT_TRUE(host_->is_generating(LaneId::chat("t1")));
  EXPECT_EQ(host_->stop_turn("t1"), StopTurnOutcome::stopped);
  EXPECT_TRUE(turn->token.is_cancelled());

  // A later attach reaches the new windows.
  host_->attach_app(make_app());
  auto next = host_->reclaim_chat_turn("t2", std::nullopt);
  ASSERT_TRUE(next);
  ASSERT_EQ(generating_events().size(), 1u);
}

// Many threads start, finish and stop turns on a few chats at once. Every
// stop must cancel the token of the turn it removed and nothing else, a stale
// finish must never end a newer turn, and the events must end on the true
// final state.
TEST_F(LiveLanesTest, ConcurrentTurnsKeepOneLanePerChatAndTheRightTokens) {
  host_->attach_app(make_app());
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 300;
  const std::vector<std::string> chats{"a", "b", "c"};
  std::atomic<int> wrong{0};
  std::atomic<int> reclaims{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        const std::string& chat = chats[(t + round) % chats.size()];
        if (t % 4 == 0) {
          (void)host_->bind_chat_if_unbound(chat, "/w/" + chat);
        }
        auto turn = host_->reclaim_chat_turn(chat, std::nullopt);
        reclaims += 1 + ((t + round) % 3 == 2 ? 1 : 0);
        if (!turn) {
          ++wrong;
          continue;
        }
        switch ((t + round) % 3) {
          case 0:
            // Finishing our own turn either ends it or finds a newer one,
            // whose token it must leave running.
            if (!host_->finish_turn(chat, turn->turn_seq)) {
              if (!turn->token.is_cancelled()) ++wrong;  // ours was replaced, so cancelled
            } else if (turn->token.is_cancelled()) {
              ++wrong;  // a turn that still owned its lane was never cancelled
            }
            break;
          case 1:
            // Whoever removed our lane (our stop, or a newer turn or stop of
            // another thread) cancelled our token before we got the lock.
            (void)host_->stop_turn(chat);
            if (!turn->token.is_cancelled()) ++wrong;
            break;
          default: {
            // A newer turn of the chat exists now, so the older number can
            // never end the lane, whoever owns it at this moment.
            auto newer = host_->reclaim_chat_turn(chat, std::nullopt);
            if (!newer || host_->finish_turn(chat, turn->turn_seq)) ++wrong;
            break;  // the newer turn is left running, to be replaced later
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  // The last event sent matches the lanes left running by the last change.
  platform::Json running = platform::Json::array();
  for (const auto& lane : host_->supervisor()->generating_lane_ids()) running.push_back(lane.chat_id);
  ASSERT_FALSE(generating_events().empty());
  EXPECT_EQ(generating_events().back()["chatIds"], running);

  // Stop what is left; each chat has at most one lane.
  for (const auto& chat : chats) (void)host_->stop_turn(chat);
  EXPECT_TRUE(host_->supervisor()->generating_lane_ids().empty());

  auto events = generating_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["chatIds"], platform::Json::array());
  for (const auto& payload : events) {
    ASSERT_EQ(payload["chatIds"].size(), payload["generating"].size());
    std::set<std::string> distinct(payload["chatIds"].begin(), payload["chatIds"].end());
    EXPECT_EQ(distinct.size(), payload["chatIds"].size());
  }
  // Sequence numbers were unique: the next one is one past every turn taken.
  auto last = host_->reclaim_chat_turn("z", std::nullopt);
  EXPECT_EQ(last->turn_seq, static_cast<std::uint64_t>(reclaims.load() + 1));
}

// A turn's lane may end before the turn's last store (a Stop, a newer turn,
// a seal that goes before a huge answer is stored). What reads the chat's
// history waits for such a store, and only for one: a turn stored before its
// lane ended, or a newer turn, holds nothing up.
TEST_F(LiveLanesTest, TheHistoryWaitsForATurnWhoseLaneEndedBeforeItsLastStore) {
  using chat_lanes::registry::EVERY_TURN;
  using platform::runtime::WaitError;
  const platform::runtime::CancellationToken token;
  const auto now = std::chrono::milliseconds(0);
  struct Case {
    const char* name;
    std::function<void(ChatLaneHost&, std::uint64_t seq)> end;
    bool stored_first;
  };
  const Case cases[] = {
      {"stopped", [](ChatLaneHost& host, std::uint64_t) { (void)host.stop_turn("t1"); }, false},
      {"displaced", [](ChatLaneHost& host, std::uint64_t) { (void)host.reclaim_chat_turn("t1", std::nullopt); }, false},
      {"sealed", [](ChatLaneHost& host, std::uint64_t seq) { (void)host.finish_turn("t1", seq); }, false},
      {"stored, then sealed", [](ChatLaneHost& host, std::uint64_t seq) { (void)host.finish_turn("t1", seq); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = ChatLaneHost::create(clock_);
    auto turn = host->reclaim_chat_turn("t1", std::nullopt);
    ASSERT_TRUE(turn);
    EXPECT_TRUE(host->wait_for_stored_turns("t1", token, EVERY_TURN, now)) << "a running turn holds nothing up";
    if (c.stored_first) host->turn_stored("t1", turn->turn_seq);
    c.end(*host, turn->turn_seq);
    if (!c.stored_first) {
      auto waited = host->wait_for_stored_turns(" t1 ", token, EVERY_TURN, now);
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error(), WaitError::TimedOut);
      // Only what is older than the asking turn counts.
      EXPECT_TRUE(host->wait_for_stored_turns("t1", token, turn->turn_seq, now));
      EXPECT_TRUE(host->wait_for_stored_turns("t2", token, EVERY_TURN, now));
      host->turn_stored("t1", turn->turn_seq);
    }
    EXPECT_TRUE(host->wait_for_stored_turns("t1", token, EVERY_TURN, now));
  }
}

TEST_F(LiveLanesTest, AWaitForTheHistoryEndsWhenTheStoreLandsOrTheWaiterIsStopped) {
  auto turn = host_->reclaim_chat_turn("t1", std::nullopt);
  ASSERT_TRUE(turn);
  ASSERT_EQ(host_->stop_turn("t1"), StopTurnOutcome::stopped);

  platform::runtime::CancellationToken stopped;
  std::thread stop_it([&] { stopped.cancel(); });
  auto cancelled = host_->wait_for_stored_turns("t1", stopped, chat_lanes::registry::EVERY_TURN, std::chrono::seconds(20));
  stop_it.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), platform::runtime::WaitError::Cancelled);

  std::thread store_it([&] { host_->turn_stored("t1", turn->turn_seq); });
  EXPECT_TRUE(host_->wait_for_stored_turns("t1", platform::runtime::CancellationToken(),
                                           chat_lanes::registry::EVERY_TURN, std::chrono::seconds(20)));
  store_it.join();
}

}  // namespace
