/*
 * Tests how repeated tool requests are recognised and counted. A request becomes a fingerprint
 * made of its normalised tool name, a newline and its arguments in canonical JSON, and
 * SameRequestStreak counts how often the same request arrives in a row. The streak also remembers
 * the terminal command, when there is one. A separate helper reads an executed count out of
 * courier JSON and falls back to 0 for unsuitable values.
 */
#include "house_tools/wire/same_request_streak.hpp"
#include "support/parsed_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace house_tools::wire {
namespace {

using platform::Json;

TEST(SameRequestStreak, FingerprintsIgnoreKeyOrderAndTerminalPurposeOnly) {
  EXPECT_EQ(canonical_json(support::parsed_json(R"({"b": [true, null], "a": 1})")), R"({"a":1,"b":[true,null]})");
  EXPECT_EQ(canonical_json(support::parsed_json(R"({"s":"é\n\"","n":-0.5,"x":{"z":1,"y":2}})")),
            R"({"n":-0.5,"s":"é\n\"","x":{"y":2,"z":1}})");
  // The integer 1 and the decimal 1.0 are written differently in canonical form, so they count as
  // different requests.
  EXPECT_NE(request_fingerprint("a", support::parsed_json(R"({"n":1})")), request_fingerprint("a", support::parsed_json(R"({"n":1.0})")));
  // The dotted and underscored names meet in one fingerprint, and the differing purpose is ignored
  // for the terminal tool. For workspace_query below, a differing purpose does separate two
  // requests.
  EXPECT_EQ(request_fingerprint("terminal_run", support::parsed_json(R"({"command":"ls","background":true,"purpose":"x"})")),
            request_fingerprint("terminal.run", support::parsed_json(R"({"purpose":"y","command":"ls","background":true})")));
  EXPECT_NE(request_fingerprint("terminal_run", support::parsed_json(R"({"command":"ls","background":true})")),
            request_fingerprint("terminal_run", support::parsed_json(R"({"command":"ls","background":false})")));
  EXPECT_NE(request_fingerprint("workspace_query", support::parsed_json(R"({"query":"a","purpose":"x"})")),
            request_fingerprint("workspace_query", support::parsed_json(R"({"query":"a","purpose":"y"})")));
  EXPECT_EQ(request_fingerprint("workspace.query", support::parsed_json(R"({"query":"a"})")), "workspace_query\n{\"query\":\"a\"}");
  // An unknown tool name is merely trimmed. A blank one leaves an empty first line, and the
  // arguments need not be an object.
  EXPECT_EQ(request_fingerprint("  my_tool ", support::parsed_json("{}")), "my_tool\n{}");
  EXPECT_EQ(request_fingerprint(" ", support::parsed_json("[]")), "\n[]");
}

TEST(SameRequestStreak, CountsRepeatsAndRemembersTheTerminalCommand) {
  SameRequestStreak streak;
  EXPECT_EQ(streak.count, 0u);
  const Json run = support::parsed_json(R"({"command":"npm test","purpose":"a"})");
  streak.record("terminal_run", run);
  streak.record("terminal.run", support::parsed_json(R"({"command":"npm test","purpose":"b"})"));
  streak.record("terminal_run", run);
  EXPECT_EQ(streak.count, 3u);
  EXPECT_EQ(streak.last_command, "npm test");
  streak.record("workspace_query", support::parsed_json(R"({"query":"x"})"));
  EXPECT_EQ(streak.count, 1u);
  EXPECT_FALSE(streak.last_command);
  // A command that is not a string leaves last_command empty, yet the request still has a
  // fingerprint. Recording it again therefore raises the count to 2 in the copy below.
  streak.record("terminal_run", support::parsed_json(R"({"command":42})"));
  EXPECT_EQ(streak.count, 1u);
  EXPECT_FALSE(streak.last_command);

  // The copy must carry the remembered request along, and recording into it must leave the
  // original at 1.
  SameRequestStreak copy = streak;
  copy.record("terminal_run", support::parsed_json(R"({"command":42})"));
  EXPECT_EQ(copy.count, 2u);
  EXPECT_EQ(streak.count, 1u);

  // At the largest 32-bit value the count stays put on a repeat. Wrapping to 0 would make a long
  // streak look new.
  streak.count = std::numeric_limits<std::uint32_t>::max();
  streak.record("terminal_run", support::parsed_json(R"({"command":42})"));
  EXPECT_EQ(streak.count, std::numeric_limits<std::uint32_t>::max());
}

TEST(SameRequestStreak, ExecutedCountFromCourier) {
  struct Case {
    std::string courier;
    std::uint32_t count;
  };
  // Negative, fractional and text counts, and a courier value that is an array, all give 0. The
  // last row keeps the low 32 bits: 4294967297 minus 4294967296 is 1.
  const std::vector<Case> cases = {
      {R"({"executedCount":3})", 3},        {R"({})", 0},
      {R"({"executedCount":-1})", 0},       {R"({"executedCount":2.5})", 0},
      {R"({"executedCount":"3"})", 0},      {R"([3])", 0},
      {R"({"executedCount":4294967297})", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(executed_count_from_courier(support::parsed_json(c.courier)), c.count) << c.courier;
}

}  // namespace
}  // namespace house_tools::wire
