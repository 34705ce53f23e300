/*
 * Checks cancellation tokens that form a tree, where cancelling a node reaches its descendants and
 * runs their callbacks, but leaves parents and siblings untouched. Tokens are handles to shared
 * state, and a callback stays registered for as long as its registration object lives. Much of the
 * code is about that lifetime under concurrency: dropping a registration has to wait for a
 * callback running on another thread, yet must not deadlock inside the callback itself. Threads
 * are lined up with atomic flags and joined before plain results are read.
 */
#include "platform/runtime/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime_waits.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using platform::runtime::CancelRegistration;

using runtime_test::NEVER;

// A root with two children and one grandchild under a. Members are initialised in declaration
// order, so each parent has to stay declared above the children made from it.
struct Tree {
  CancellationToken root;
  CancellationToken a = root.child();
  CancellationToken b = root.child();
  CancellationToken a1 = a.child();

  // Returns copies of the tokens. They share state with the members, so cancelling through the map
  // cancels the tree.
  std::map<std::string, CancellationToken> by_name() const {
    return {{"root", root}, {"a", a}, {"b", b}, {"a1", a1}};
  }
};

TEST(CancellationToken, CancellingANodeCancelsExactlyItsSubtree) {
  struct Case {
    std::string cancel;
    std::vector<std::string> cancelled;
  };
  const std::vector<Case> cases = {
      {"root", {"a", "a1", "b", "root"}},
      {"a", {"a", "a1"}},
      {"a1", {"a1"}},
      {"b", {"b"}},
  };
  for (const auto& c : cases) {
    Tree tree;
    // Declared before the registrations so that it outlives them, since their callbacks hold a
    // reference to it.
    std::map<std::string, int> runs;
    std::vector<CancelRegistration> registrations;
    for (const auto& [name, token] : tree.by_name()) {
      registrations.push_back(token.on_cancel([&runs, name] { ++runs[name]; }));
      // A second callback on the same node, counted under a name such as "a+", shows that a node
      // runs its whole list and not just one entry.
      registrations.push_back(token.on_cancel([&runs, name] { ++runs[name + "+"]; }));
    }
    const auto nodes = tree.by_name();
    nodes.at(c.cancel).cancel();
    nodes.at(c.cancel).cancel();  // a second cancel runs nothing again
    for (const auto& [name, token] : nodes) {
      const bool expected = std::find(c.cancelled.begin(), c.cancelled.end(), name) != c.cancelled.end();
      EXPECT_EQ(token.is_cancelled(), expected) << "cancel " << c.cancel << ", node " << name;
      // Indexing also inserts a zero for a callback that has not run, so the final loop sees all
      // eight counters and would catch one that never ran.
      EXPECT_EQ(runs[name], expected ? 1 : 0) << "cancel " << c.cancel << ", node " << name;
      EXPECT_EQ(runs[name + "+"], expected ? 1 : 0) << "cancel " << c.cancel << ", node " << name;
    }
    tree.root.cancel();  // the rest now, and nothing twice
    // Cancelling "a" first runs the callbacks of a and a1; the root's cancel must then add only
    // those of root and b, leaving each count at 1.
    for (const auto& [name, count] : runs) EXPECT_EQ(count, 1) << "cancel " << c.cancel << ", " << name;
  }
}

TEST(CancellationToken, CancellingAChildLeavesParentAndSiblingsAlone) {
  Tree tree;
  tree.a.cancel();
  EXPECT_TRUE(tree.a.is_cancelled());
  EXPECT_TRUE(tree.a1.is_cancelled());
  EXPECT_FALSE(tree.root.is_cancelled());
  EXPECT_FALSE(tree.b.is_cancelled());
  // And the parent still cancels what it has left.
  tree.root.cancel();
  EXPECT_TRUE(tree.b.is_cancelled());
}

TEST(CancellationToken, CopiesShareOneState) {
  CancellationToken token;
  CancellationToken copy = token;
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, AlreadyCancelledTokenRunsCallbackAtOnceAndMakesCancelledChildren) {
  CancellationToken token;
  token.cancel();
  int runs = 0;
  // The token is already cancelled, so the callback runs inside on_cancel, before it returns, and
  // the count can be checked on the next line without waiting.
  auto registration = token.on_cancel([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(token.child().is_cancelled());
  EXPECT_TRUE(token.child().child().is_cancelled());
}

TEST(CancellationToken, DroppedRegistrationNeverRuns) {
  CancellationToken token;
  int dropped_runs = 0;
  int moved_runs = 0;
  { auto registration = token.on_cancel([&] { ++dropped_runs; }); }
  auto reset_one = token.on_cancel([&] { ++dropped_runs; });
  reset_one.reset();
  CancelRegistration kept;
  {
    auto original = token.on_cancel([&] { ++moved_runs; });
    kept = std::move(original);  // the moved-from husk dies here, unregistering nothing
  }
  // Of the three callbacks registered, one went with its scope and one with reset(). Only the
  // moved registration is left, now owned by kept.
  EXPECT_EQ(token.callback_count(), 1u);
  token.cancel();
  EXPECT_EQ(dropped_runs, 0);
  EXPECT_EQ(moved_runs, 1);
}

TEST(CancellationToken, ConcurrentCancelsAndRegistrationsRunEachCallbackOnce) {
  constexpr int ROUNDS = 100;
  constexpr int CHILDREN = 4;
  constexpr int CANCELLERS = 6;
  for (int round = 0; round < ROUNDS; ++round) {
    CancellationToken root;
    std::vector<CancellationToken> nodes = {root};
    for (int i = 0; i < CHILDREN; ++i) nodes.push_back(root.child());
    for (int i = 0; i < CHILDREN; ++i) nodes.push_back(nodes[1 + i].child());

    // The first half counts callbacks registered before the race and the second half those
    // registered during it: for node i, slots i and 9 + i.
    std::vector<std::atomic<int>> runs(nodes.size() * 2);
    std::vector<CancelRegistration> before;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      before.push_back(nodes[i].on_cancel([&runs, i] { runs[i].fetch_add(1); }));
    }
    // Registrations racing with the cancels: each must run once, either from
    // cancel() or at once inside on_cancel().
    std::vector<CancelRegistration> racing(nodes.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < CANCELLERS; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        // With nine nodes, t * 3 gives 0, 3, 6, 0, 3, 6: the root, a child and a grandchild under
        // a different child, each hit by two threads. The root's cancel that follows then overlaps
        // with those partial ones.
        nodes[(t * 3) % nodes.size()].cancel();
        root.cancel();
      });
    }
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        racing[i] = nodes[i].on_cancel([&runs, i, n = nodes.size()] { runs[n + i].fetch_add(1); });
      }
    });
    // Opens the gate on which the threads spin, so that they start close together and not in order
    // of creation.
    go.store(true);
    for (auto& thread : threads) thread.join();

    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].load(), 1) << "round " << round << ", callback " << i;
    }
    for (auto& node : nodes) ASSERT_TRUE(node.is_cancelled());
  }
}

TEST(CancellationToken, DroppingARegistrationWaitsForItsRunningCallback) {
  CancellationToken token;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::optional<CancelRegistration> registration = token.on_cancel([&] {
    started.store(true);
    std::this_thread::sleep_for(30ms);
    finished.store(true);
  });
  std::thread canceller([&] { token.cancel(); });
  while (!started.load()) std::this_thread::yield();
  // The loop above guarantees that the callback has started, and its sleep keeps it running. The
  // reset therefore has to block until the callback returns; otherwise finished could still be
  // false below.
  registration.reset();
  // Whatever the callback captured may be freed now: it has returned.
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(CancellationToken, RegistrationDroppedWhileCancelRacesNeverRunsAfterwards) {
  for (int round = 0; round < 200; ++round) {
    CancellationToken token;
    std::atomic<bool> dropped{false};
    std::atomic<int> late_runs{0};
    std::optional<CancelRegistration> registration = token.on_cancel([&] {
      if (dropped.load()) late_runs.fetch_add(1);
    });
    std::thread canceller([&] { token.cancel(); });
    registration.reset();
    // Set only after reset() has returned, so a callback that reads true must have run too late.
    // Running before the drop, or not at all, are both acceptable outcomes of the race.
    dropped.store(true);
    canceller.join();
    ASSERT_EQ(late_runs.load(), 0) << "round " << round;
  }
}

TEST(CancellationToken, CallbackMayDropItsOwnRegistration) {
  CancellationToken token;
  std::optional<CancelRegistration> registration;
  bool ran = false;
  registration = token.on_cancel([&] {
    // Waiting for the running callback here would mean the thread waiting for itself, so this
    // reset must return at once. The line after it still uses the captures, so the closure has to
    // survive until the callback ends.
    registration.reset();
    ran = true;
  });
  std::thread canceller([&] { token.cancel(); });
  canceller.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(registration.has_value());
}

TEST(CancellationToken, ThrowingCallbackDoesNotStopTheOthers) {
  CancellationToken token;
  int runs = 0;
  // Registered ahead of the counting callback. Its exception must not escape cancel(), must not
  // keep the other callback or the child from being reached, and must leave its message on stderr.
  auto first = token.on_cancel([] { throw std::runtime_error("boom"); });
  auto second = token.on_cancel([&] { ++runs; });
  auto child = token.child();
  testing::internal::CaptureStderr();
  token.cancel();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_NE(err.find("[desktop] cancel callback failed: boom"), std::string::npos) << err;
}

TEST(CancellationToken, DroppedChildrenAndRegistrationsLeaveNothingOnTheParent) {
  CancellationToken parent;
  {
    std::vector<CancellationToken> alive;
    for (int i = 0; i < 100; ++i) alive.push_back(parent.child());
    // The count includes linked children as well as callbacks, which is why 100 live children show
    // up as 100.
    EXPECT_EQ(parent.callback_count(), 100u);
  }
  for (int i = 0; i < 10000; ++i) {
    CancellationToken child = parent.child();
    CancellationToken grandchild = child.child();
    auto registration = grandchild.on_cancel([] {});
  }
  EXPECT_EQ(parent.callback_count(), 0u);
  // A child kept alive only by the parent's cancel would show here.
  auto child = parent.child();
  std::weak_ptr<int> watched;
  {
    auto resource = std::make_shared<int>(7);
    watched = resource;
    auto registration = child.on_cancel([resource] {});
  }
  // The closure held a shared_ptr copy. Expiry shows that dropping the registration destroyed the
  // closure too, although child is still alive and was never cancelled.
  EXPECT_TRUE(watched.expired());
}

TEST(CancellationToken, WaitForEndsEarlyOnCancelAndTimesOutOtherwise) {
  CancellationToken token;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(token.wait_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // Cancelling the parent wakes a wait on the grandchild.
  auto grandchild = token.child().child();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(grandchild.wait_for(NEVER));
  // Finishing in under half of the timeout shows that the cancel, and not the deadline, ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, NEVER / 2);
  canceller.join();

  // A cancelled token reports true even when the deadline has already passed. It must do the same
  // for the largest possible duration, where adding the timeout to the current time could
  // overflow.
  EXPECT_TRUE(grandchild.wait_until(std::chrono::steady_clock::now() - 1s));
  EXPECT_TRUE(grandchild.wait_for(platform::runtime::SteadyDuration::max()));
}

}  // namespace
