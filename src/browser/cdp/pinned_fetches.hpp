#pragma once

// The requests a tab held to the public web makes at pinned addresses, made
// off the thread that reads the tab's DevTools messages and several at
// once: one slow or silent server then holds neither the page's other
// requests nor the page read. Each answer goes to the browser as soon as it
// is in. Owned by the tab: when it goes, every fetch still running is
// cancelled and waited for.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "browser/cdp/public_reach.hpp"
#include "platform/json.hpp"
#include "platform/runtime/spawn.hpp"

namespace browser::cdp {

// How many pinned fetches of one tab run at once, as a browser holds its
// connections to one server; the rest wait their turn.
inline constexpr std::size_t PINNED_FETCHES_AT_ONCE = 6;
// How many may wait; a page that asks for more has the rest failed at once.
inline constexpr std::size_t PINNED_FETCHES_WAITING_LIMIT = 256;

class PinnedFetches {
 public:
  // Hands the browser one answer ("Fetch.fulfillRequest" or
  // "Fetch.failRequest") for the target session it came from; called on
  // the fetches' own threads, so it must be safe from several at once.
  using Answer = std::function<void(const std::string& method, platform::Json params, const std::string& session)>;

  explicit PinnedFetches(Answer answer);
  // Cancels the fetches still running and waits for them.
  ~PinnedFetches();
  PinnedFetches(const PinnedFetches&) = delete;
  PinnedFetches& operator=(const PinnedFetches&) = delete;

  // Makes the request of `paused` at `pinned`, now or once a fetch is free.
  void start(platform::Json paused, PublicReach::PinnedRequest pinned, std::string session);

 private:
  struct Job {
    platform::Json paused;
    PublicReach::PinnedRequest pinned;
    std::string session;
  };
  void run_jobs();

  Answer answer_;
  std::mutex mutex_;  // guards the two below, never held across a fetch
  std::deque<Job> waiting_;
  std::size_t running_ = 0;
  // Last: it is drained (and its tasks joined) before the rest goes.
  platform::runtime::TaskScope tasks_{"pinned-fetches"};
};

}  // namespace browser::cdp
