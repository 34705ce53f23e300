#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/dispatch/terminal_run.hpp"
#include "house_tools/terminal/native_stamp.hpp"

namespace house_tools::terminal {
namespace {

using platform::Json;

TEST(TerminalWireRounds, TypedFailures) {
  struct Case {
    Json entry;
    bool failure;
  };
  const std::vector<Case> cases = {
      {Json{{"rejected", true}, {"exitCode", 0}}, true},
      {Json{{"rejected", false}}, false},
      {Json{{"rejected", "true"}}, false},
      {Json{{"terminalReason", " "}, {"reason", "run_app_build_failed"}}, true},
      {Json{{"run_app_build_status", "failed"}}, true},
      {Json{{"terminalStatus", " failed "}}, true},
      {Json{{"terminalStatus", "completed"}, {"exitCode", 0}}, false},
      {Json{{"exitCode", -1}}, true},
      {Json{{"exitCode", 2.5}}, false},
      {Json{{"exit_code", 1}}, true},
      {Json{{"exitCode", 0}, {"exit_code", 1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_is_typed_failure(c.entry), c.failure) << c.entry;
}

TEST(TerminalWireRounds, ResolvedTerminalsAndEvictions) {
  const Json failed{{"wireKind", "terminal"}, {"terminalStatus", "failed"}};
  const Json worked{{"wireKind", "terminal"}, {"terminalStatus", "completed"}, {"exitCode", 0}};
  const Json control{{"wireKind", "terminal_control"}, {"terminalStatus", "completed"}};
  EXPECT_TRUE(execute_has_resolved_terminal(Json{{"results", {failed, worked}}}));
  EXPECT_FALSE(execute_has_resolved_terminal(Json{{"results", {failed, control}}}));
  EXPECT_FALSE(execute_has_resolved_terminal(Json{{"results", Json::array()}}));
  EXPECT_FALSE(execute_has_resolved_terminal(Json::object()));

  using K = CollapsedReceiptKind;
  const auto evicted = evict_superseded_failed_terminal_wire_rounds(
      {{"a", {K::failed_terminal, K::other}}, {"b", {K::failed_terminal, K::terminal_run}}, {"c", {K::other}}});
  EXPECT_EQ(evicted, std::set<std::string>{"a"});
  EXPECT_TRUE(evict_superseded_failed_terminal_wire_rounds({}).empty());
}

TEST(TerminalRecords, ObservationAndErrorCourier) {
  TerminalCourier courier;
  courier.command = "ls";
  courier.summary = "  ";
  const Json observation = terminal_run_observation(courier);
  EXPECT_FALSE(observation.contains("stdout"));
  EXPECT_FALSE(observation.contains("stderr"));
  EXPECT_FALSE(observation.contains("summary"));
  EXPECT_EQ(observation["purposeAnswer"], "  ");
  EXPECT_EQ(observation["kind"], "terminal.run");

  using dispatch::fixture::call;
  EXPECT_EQ(dispatch::terminal_error_courier(call("terminal_run", R"({"command":5})", "c1"), "jail"),
            (Json{{"id", "c1"},
                  {"name", "terminal_run"},
                  {"transportToolCallId", "t-c1"},
                  {"emittedArguments", {{"command", 5}}},
                  {"wireKind", "terminal"},
                  {"command", ""},
                  {"error", "jail"},
                  {"terminalStatus", "failed"}}));
  EXPECT_EQ(dispatch::terminal_error_courier(call("n", R"({"command":" ls "})", "c1"), "e")["command"], "ls");
}

}  // namespace
}  // namespace house_tools::terminal
