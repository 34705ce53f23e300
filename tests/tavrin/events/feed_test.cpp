// Feed items of a wake reach the coding chat only for a real thread and
// while the job runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_coding_backend.hpp"
#include "tavrin/events/feed.hpp"

namespace {

using platform::Json;
using platform::runtime::CancellationToken;
using tavrin::events::project_tavrin_feed;

TEST(TavrinFeed, ForwardsOnlyForANonBlankThreadOfARunningJob) {
  struct Case {
    std::string thread_id;
    bool cancelled;
    bool pushed;
  };
  const std::vector<Case> cases = {
      {"thread-1", false, true},
      {" abc", false, true},  // pushed as given, not trimmed
      {"", false, false},
      {"  \t", false, false},
      {"thread-1", true, false},  // a stopped job shows nothing more, its seal item included
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread_id + (c.cancelled ? " cancelled" : ""));
    support::ScriptedCodingBackend backend;
    CancellationToken token;
    if (c.cancelled) token.cancel();
    project_tavrin_feed(backend, "job-1", c.thread_id, Json{{"phase", "seal"}}, token);
    const auto feed = backend.feed();
    ASSERT_EQ(feed.size(), c.pushed ? 1u : 0u);
    if (c.pushed) {
      EXPECT_EQ(feed[0].thread_id, c.thread_id);
      EXPECT_EQ(feed[0].item["threadId"], c.thread_id);
      EXPECT_EQ(feed[0].item["jobId"], "job-1");
    }
  }
}

}  // namespace
