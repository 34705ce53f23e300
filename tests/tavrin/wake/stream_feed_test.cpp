// What the window sees while the orchestrator streams: throttled fragments
// that rebuild the message exactly, tool calls announced once, and the cut
// of over-long reasoning.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/time/clock.hpp"
#include "support/scripted_coding_backend.hpp"
#include "tavrin/wake/stream_feed.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::runtime::CancellationToken;
using platform::time::ManualClock;
using tavrin::wake::begin_wake_stream_round;
using tavrin::wake::on_wake_stream_delta;
using tavrin::wake::unsent_suffix;
using tavrin::wake::WakeStreamShared;
using tavrin::wake::WakeStreamState;

// Runs one stream round against a manual clock, so throttling depends only on the time a test
// adds, and reads the results from the backend's feed.
struct StreamFixture {
  support::ScriptedCodingBackend backend;
  ManualClock clock{1000};
  std::shared_ptr<WakeStreamShared> shared = std::make_shared<WakeStreamShared>();
  CancellationToken job;
  // Built from job, so job has to stay declared above it. Cancelling the child stops the round
  // without stopping the job.
  CancellationToken child = job.child();
  WakeStreamState state;

  explicit StreamFixture(std::string thread = "thread-a") {
    clock.advance(5s);
    state = begin_wake_stream_round(backend, "job-1", thread, "tavrin:job-1:3", "orch/model", shared, child, clock);
  }

  void delta(llm::ToolsStreamDelta value) { on_wake_stream_delta(state, value); }

  std::vector<Json> items(std::string_view phase) const {
    std::vector<Json> out;
    for (const auto& pushed : backend.feed()) {
      // An item without a phase yields the empty default here and is skipped instead of throwing.
      if (pushed.item.value("phase", "") == phase) out.push_back(pushed.item);
    }
    return out;
  }

  // The message a window rebuilds from the fragments, as the feed promises.
  std::pair<std::string, std::string> rebuilt() const {
    std::string text;
    std::string reasoning;
    for (const Json& item : items("assistant")) {
      const std::string content = item["contentFragment"];
      const std::string thought = item["reasoningFragment"];
      // A replace flag throws away everything gathered so far, and otherwise the fragment is
      // appended: "Hel" followed by "lo!" gives "Hello!". Feed order therefore matters, and text
      // and reasoning carry separate flags.
      text = item["contentReplace"].get<bool>() ? content : text + content;
      reasoning = item["reasoningReplace"].get<bool>() ? thought : reasoning + thought;
    }
    return {text, reasoning};
  }
};

TEST(TavrinWakeStream, UnsentSuffixReplacesWhenTheCountNoLongerFits) {
  struct Case {
    std::string text;
    std::size_t sent;
    std::string part;
    bool replace;
  };
  const std::string e_acute = "\xC3\xA9";
  // The sent count is in bytes. In the accented text the two-byte character fills offsets 1 and 2,
  // so a count of 2 would split it and forces a full replacement, while 3 falls just behind it and
  // leaves "llo".
  const std::vector<Case> cases = {
      {"hello", 0, "hello", false},
      {"hello", 2, "llo", false},
      {"hello", 5, "", false},
      {"hi", 5, "hi", true},                                    // past the end of a shorter text
      {"h" + e_acute + "llo", 2, "h" + e_acute + "llo", true},  // inside a two-byte character
      {"h" + e_acute + "llo", 3, "llo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.sent));
    const auto out = unsent_suffix(c.text, c.sent);
    EXPECT_EQ(out.text, c.part);
    EXPECT_EQ(out.replace, c.replace);
  }
}

TEST(TavrinWakeStream, ThrottlesUnforcedFragmentsAndCarriesWhatWasHeld) {
  StreamFixture f;
  f.delta(llm::Speech{"Hel"});
  ASSERT_EQ(f.items("assistant").size(), 1u);  // the first goes out at once
  f.clock.advance(10ms);
  f.delta(llm::Speech{"lo"});
  f.delta(llm::Reasoning{"think"});
  EXPECT_EQ(f.items("assistant").size(), 1u);  // held
  // This makes 50 ms since the first fragment, enough for the next delta to go out. It carries the
  // held "lo" as well, and the reasoning held beside it.
  f.clock.advance(40ms);
  f.delta(llm::Speech{"!"});
  const auto items = f.items("assistant");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["contentFragment"], "lo!");
  EXPECT_EQ(items[1]["reasoningFragment"], "think");
  EXPECT_EQ(items[1]["assistantId"], "tavrin:job-1:3");
  EXPECT_EQ(items[1]["model"], "orch/model");
  EXPECT_EQ(items[1]["streaming"], true);

  // A tool call's first sign flushes at once, throttle or not.
  f.clock.advance(1ms);
  f.delta(llm::Speech{" more"});
  f.delta(llm::ToolCallDelta{"call-1", "inspect_file", "", 0});
  EXPECT_EQ(f.rebuilt(), std::make_pair(std::string("Hello! more"), std::string("think")));
}

TEST(TavrinWakeStream, ReplacedOrResetTextIsReplacedWholeInTheWindow) {
  StreamFixture f;
  f.delta(llm::Speech{"hello there"});
  f.clock.advance(100ms);
  // The true marks the delta as the whole text so far, not a piece to add. "howdy" does not
  // continue "hello there", so the window must drop what it shows.
  f.delta(llm::Speech{"howdy", true});  // not a continuation of what was shown
  auto items = f.items("assistant");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["contentFragment"], "howdy");
  EXPECT_EQ(items[1]["contentReplace"], true);

  f.clock.advance(100ms);
  // Although the delta replaces the text, it begins with the "howdy" already shown, so only the
  // rest is sent.
  f.delta(llm::Speech{"howdy partner", true});  // extends what was shown
  items = f.items("assistant");
  EXPECT_EQ(items.back()["contentFragment"], " partner");
  EXPECT_EQ(items.back()["contentReplace"], false);

  f.clock.advance(100ms);
  // The new text has 14 bytes against 13 already sent. A check by length alone would append just
  // the last byte, so the content has to be compared too.
  f.delta(llm::Speech{"hello, partner", true});  // same length class, different start
  EXPECT_EQ(f.rebuilt().first, "hello, partner");

  // A new attempt clears the window even inside the throttle.
  f.clock.advance(100ms);
  f.delta(llm::Reasoning{"r"});
  // The clock has not moved since the reasoning delta, so the clearing item cannot be waiting for
  // the throttle.
  f.delta(llm::AttemptStart{});
  items = f.items("assistant");
  EXPECT_EQ(items.back()["contentReplace"], true);
  EXPECT_EQ(items.back()["reasoningReplace"], true);
  EXPECT_EQ(f.rebuilt(), std::make_pair(std::string(), std::string()));
  f.clock.advance(100ms);
  f.delta(llm::Speech{"again"});
  EXPECT_EQ(f.rebuilt().first, "again");
}

TEST(TavrinWakeStream, LongReasoningCutsTheRoundOnlyWhileBailoutsRemain) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string unit;
    std::size_t repeat;
    std::uint32_t bailouts_so_far;
    bool cut;
  };
  // The limit counts characters, not bytes: 16,500 two-byte characters make 33,000 bytes and are
  // not cut. Earlier bailouts of 0 or 1 still allow a cut, and 2 do not.
  const std::vector<Case> cases = {
      {"32,999 characters", "a", 32999, 0, false},
      {"33,000 characters", "a", 33000, 0, true},
      {"33,000 two-byte characters", e_acute, 33000, 0, true},
      {"33,000 bytes of two-byte characters", e_acute, 16500, 0, false},
      {"second bailout", "a", 33000, 1, true},
      {"third bailout", "a", 33000, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f;
    f.shared->bailout_count = c.bailouts_so_far;
    // Split so that the last delta crosses the threshold mid-stream.
    std::string all;
    for (std::size_t i = 0; i < c.repeat; ++i) all += c.unit;
    // Clearing the lowest bit keeps the split on an even byte, so a two-byte character is never
    // torn apart: 32,999 / 2 = 16,499 becomes 16,498.
    const std::size_t half = (all.size() / 2) & ~std::size_t{1};
    f.delta(llm::Reasoning{all.substr(0, half)});
    f.delta(llm::Reasoning{all.substr(half)});
    EXPECT_EQ(f.shared->bailout_flag.load(), c.cut);
    EXPECT_EQ(f.child.is_cancelled(), c.cut);
    EXPECT_FALSE(f.job.is_cancelled());  // the job keeps running
    // The text is kept whole even when the round is cut, including the delta that crossed the
    // limit.
    EXPECT_EQ(f.shared->reasoning(), all);
  }
}

TEST(TavrinWakeStream, AnnouncesEachToolCallOncePerKey) {
  StreamFixture f;
  // Until an id arrives the key is made from the name, as "pending:inspect_file". The real id is a
  // new key and is announced again, so the four inspect_file deltas give two starts.
  f.delta(llm::ToolCallDelta{"", "inspect_file", "", 0});
  f.delta(llm::ToolCallDelta{"", "inspect_file", "{\"pa", 0});
  f.delta(llm::ToolCallDelta{"call-9", "inspect_file", "th\":1}", 0});
  f.delta(llm::ToolCallDelta{"call-9", "inspect_file", "", 0});
  f.delta(llm::ToolCallDelta{"call-10", " ", "{}", 1});  // no name yet: nothing to show
  const auto starts = f.items("tool_start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["toolCallId"], "pending:inspect_file");
  EXPECT_EQ(starts[1]["toolCallId"], "call-9");
  EXPECT_EQ(starts[1]["toolName"], "inspect_file");
  // The start item shows an empty object even though argument fragments have arrived, since those
  // are not yet complete JSON.
  EXPECT_EQ(starts[1]["arguments"], Json::object());

  // A new attempt may announce the same call again.
  f.delta(llm::AttemptStart{});
  // The new attempt forgets the announced keys, so call-9 counts as new and the total goes from 2
  // to 3.
  f.delta(llm::ToolCallDelta{"call-9", "inspect_file", "", 0});
  EXPECT_EQ(f.items("tool_start").size(), 3u);
}

TEST(TavrinWakeStream, BlankThreadSendsNothingButStillCutsLongReasoning) {
  StreamFixture f("  ");
  f.delta(llm::Speech{"hi"});
  f.delta(llm::ToolCallDelta{"c", "blocked", "", 0});
  // The cut must not depend on anything being sent, because a blank thread has no window but its
  // reasoning can still run away.
  f.delta(llm::Reasoning{std::string(33000, 'x')});
  EXPECT_TRUE(f.backend.feed().empty());
  EXPECT_TRUE(f.shared->bailout_flag.load());
  EXPECT_TRUE(f.child.is_cancelled());
}

}  // namespace
