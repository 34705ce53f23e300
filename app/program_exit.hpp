#pragma once

// The program's one way out, taken on quit from the window, on SIGTERM,
// SIGINT and SIGHUP, and by the tests that build the program's state before
// they remove its folders. In order: stop taking work from outside (remote
// control, the peer server, whose session file goes), let running Tavrin jobs
// pause with a seal, stop every running turn (each seals as stopped and makes
// its last store), end terminals and the agent browser, then cancel and wait
// for every task the program started. Free of GTK.

#include <chrono>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"

namespace app {

// All the waits of the way out together stay within this.
inline constexpr std::chrono::milliseconds EXIT_DEADLINE{5000};

struct ExitOptions {
  std::chrono::milliseconds deadline = EXIT_DEADLINE;
  // The program refuses new tasks once it has drained; a test fixture keeps
  // taking them for the next test.
  bool refuse_later_tasks = true;
};

// Returns the names of the tasks that had not ended by the deadline (each
// also named on stderr).
std::vector<std::string> shut_down_program(const app_shell::AppHandle& app, ExitOptions options = {});

}  // namespace app
