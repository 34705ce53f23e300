// Stop while a chat turn waits on a terminal command: the command the turn
// waits on ends with its whole process group, and a server that already
// runs in the background from an earlier call of the turn keeps running.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_shell/window_registry.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "loop_harness.hpp"
#include "support/temp_home.hpp"
#include "terminal/core/core.hpp"

namespace {

using namespace std::chrono_literals;
using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

host_chat_turn::loop::LoopServices stop_test_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

// The window's core, with a stub `npm` (a dev server that prints its
// address and stays up) first on its sessions' PATH.
terminal::core::SharedTerminalCore stubbed_window_terminal(LoopHarness& h, const support::TempDir& stubs) {
  const auto npm = stubs.path() / "npm";
  std::ofstream(npm) << "#!/bin/bash\necho 'Local: http://127.0.0.1:5997/'\nsleep 30\n";
  ::chmod(npm.c_str(), 0755);
  terminal::config::TerminalConfig config;
  config.timings.quiet_for_input = 250ms;
  config.timings.app_url_settle = 300ms;
  config.timings.stop_grace = 300ms;
  const char* path = std::getenv("PATH");
  config.login_path = [login = stubs.text() + ":" + (path ? path : "/usr/bin:/bin")] { return std::optional(login); };
  auto core = terminal::core::make_shared_core(std::move(config));
  auto windows = h.turn.app.state->get<app_shell::AppRegistry>()->windows.lock();
  (**windows)["main"].terminal_core = core;
  return core;
}

std::vector<terminal::core::TerminalBoardLiveSession> live_board(const terminal::core::SharedTerminalCore& core) {
  auto locked = core->lock();
  return locked ? (*locked)->list_live_board_sessions_for_thread(loop_test::THREAD)
                : std::vector<terminal::core::TerminalBoardLiveSession>{};
}

TEST(TurnStopTerminalIntegration, StopEndsTheWaitedCommandAndLeavesTheBackgroundServer) {
  LoopHarness h(stop_test_services());
  support::TempDir stubs{"vv-stop-stubs"};
  const auto core = stubbed_window_terminal(h, stubs);
  std::ofstream(h.root / "package.json") << R"({"scripts":{"dev":"vite"}})";

  h.server.push(one_call("call_dev", "terminal_run", Json{{"command", "npm run dev"}}));
  h.server.push(one_call("call_wait", "terminal_run", Json{{"command", "sleep 3 && touch after-stop.txt"}}));
  ASSERT_TRUE(h.start("Start the app, then wait"));

  // The turn waits on the second command while the server runs on.
  bool waiting = false;
  for (int i = 0; i < 2000 && !waiting; ++i) {
    const auto rows = live_board(core);
    waiting = rows.size() == 2;
    if (!waiting) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(h.stop());
  auto seal = h.seal(std::chrono::seconds(10));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump(2);

  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(std::filesystem::exists(h.root / "after-stop.txt"));
  const auto rows = live_board(core);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command, "npm run dev");
  EXPECT_EQ(rows[0].status, "ready_background");
}

}  // namespace
