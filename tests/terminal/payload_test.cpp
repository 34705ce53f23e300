// The window events' payload: one form from every sender, the packet as the
// core's text, and a large output carried once.

#include <gtest/gtest.h>

#include <string>

#include "platform/text/chars.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/boundary/payload.hpp"

namespace {

using terminal::boundary::EVENT_RECENT_OUTPUT_CHARS;
using terminal::boundary::terminal_boundary_payload;

TEST(TerminalEventPayload, CarriesThePacketAsTextAndALargeOutputOnce) {
  terminal::boundary::TerminalBoundary record;
  record.status = "completed";
  record.reason = "process_exited";
  record.command = "make";
  record.session_id = "desktoppty_1";
  record.exit_code = 0;
  // Two-byte characters: the tail is counted in characters.
  std::string output;
  for (int i = 0; i < 60000; ++i) output += "é";
  record.recent_output = output + "END";
  const std::string packet = terminal::boundary::packet_json(record);

  const auto payload = terminal_boundary_payload("desktoppty_1", packet);
  const platform::OrderedJson json = to_json(payload);
  ASSERT_TRUE(json["packet"].is_string());
  EXPECT_EQ(json["packet"].get<std::string>(), packet);
  const std::string kept = json["boundary"]["recentOutput"].get<std::string>();
  EXPECT_EQ(platform::text::count_chars(kept), EVENT_RECENT_OUTPUT_CHARS);
  EXPECT_TRUE(kept.ends_with("éEND"));
  // The record's other keys are kept, in the record's order.
  EXPECT_EQ(json["boundary"].begin().key(), "status");
  EXPECT_EQ(json["boundary"]["exitCode"], 0);
  // The whole output travels once, in the packet.
  EXPECT_LT(json.dump().size(), packet.size() + 2 * EVENT_RECENT_OUTPUT_CHARS + 4096);

  // A short output is carried whole.
  record.recent_output = "done\n";
  const auto small = terminal_boundary_payload("desktoppty_1", terminal::boundary::packet_json(record));
  EXPECT_EQ(small.boundary["recentOutput"], "done\n");
}

}  // namespace
