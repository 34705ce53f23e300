// A scripted turn over the routes and receipt families the program binds:
// the model runs `make` on a project with a compile error through the agent
// terminal, in the chat window's own terminal core, and the next request
// carries the terminal receipt with the compiler's marker.

#include <gtest/gtest.h>

#include <fstream>

#include "app_shell/window_registry.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "terminal/core/core.hpp"

namespace {

using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

host_chat_turn::loop::LoopServices live_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

void give_window_a_terminal(LoopHarness& h) {
  terminal::config::TerminalConfig config;
  config.timings.quiet_for_input = std::chrono::milliseconds(250);
  config.timings.reader_drain_limit = std::chrono::milliseconds(3000);
  const char* path = std::getenv("PATH");
  config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
  auto registry = h.turn.app.state->get<app_shell::AppRegistry>();
  ASSERT_TRUE(registry);
  auto windows = registry->windows.lock();
  ASSERT_TRUE(windows);
  (**windows)["main"].terminal_core = terminal::core::make_shared_core(std::move(config));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TurnLoopLiveRoutesIntegration, ACompileErrorFromMakeReachesTheNextWakeAsAMarker) {
  LoopHarness h(live_services());
  give_window_a_terminal(h);
  write_file(h.root / "main.c", "int main(void) {\n  return undeclared_thing;\n}\n");
  write_file(h.root / "Makefile", "all:\n\tgcc -c main.c -o main.o\n");

  h.server.push(FakeModelServer::Reply::sse(
      {call_chunk(0, "call_make", "terminal_run", Json{{"command", "make"}}.dump()), finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("The build fails in main.c."));
  ASSERT_TRUE(h.start("Build the project"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_NE(second.find("main.c:2"), std::string::npos) << second;
  EXPECT_NE(second.find("undeclared_thing"), std::string::npos) << second;
  EXPECT_FALSE(std::filesystem::exists(h.root / "main.o"));

  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("The build fails in main.c."), std::string::npos);
}

// The model names files outside the chat's folder: by "..", by an absolute
// path and through a symlink inside the folder that leads out. None of the
// outside text reaches the next request or the window; the file inside is
// still read and its body is in the next request.
TEST(TurnLoopLiveRoutesIntegration, ReadsThatLeadOutOfTheFolderBringNothingBack) {
  LoopHarness h(live_services());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  const std::filesystem::path outside = h.root.parent_path() / "outside-secret.txt";
  write_file(outside, "OUTSIDE-SECRET-TEXT\n");
  write_file(h.root / "inside.txt", "inside text\n");
  std::filesystem::create_symlink(outside, h.root / "link.txt");

  const Json paths = Json::array({"../outside-secret.txt", outside.string(), "link.txt", "inside.txt"});
  h.server.push(FakeModelServer::Reply::sse(
      {call_chunk(0, "call_read", "workspace_read_files", Json{{"paths", paths}}.dump()), finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("Read what I could."));
  ASSERT_TRUE(h.start("Read these"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_EQ(second.find("OUTSIDE-SECRET-TEXT"), std::string::npos) << second;
  EXPECT_NE(second.find("inside text"), std::string::npos) << second;
  std::string fed;
  for (const auto& event : h.events()) fed += event.payload.dump();
  EXPECT_EQ(fed.find("OUTSIDE-SECRET-TEXT"), std::string::npos);
}

// The agent reads a file of its folder: the body is in the next request.
TEST(TurnLoopLiveRoutesIntegration, AReadFileIsInTheNextRequest) {
  LoopHarness h(live_services());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  std::filesystem::create_directories(h.root / "src");
  write_file(h.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
  h.server.push(FakeModelServer::Reply::sse({call_chunk(0, "call_read", "workspace_read_files",
                                                        Json{{"paths", {"src/greeting.ts"}}}.dump()),
                                             finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("It says hello."));
  ASSERT_TRUE(h.start("What does the greeting say?"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_NE(second.find("hello from the file"), std::string::npos) << second;
}

}  // namespace
