#include "program_exit.hpp"

#include <algorithm>

#include "browser/launch/launcher.hpp"
#include "gateway/gateway_commands.hpp"
#include "peer/server/peer_server.hpp"
#include "platform/runtime/spawn.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "terminal/windows/window_cores.hpp"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the way out waits for running jobs to write their seals.
constexpr std::chrono::milliseconds JOB_SEAL_WAIT{1800};

std::chrono::milliseconds left_until(Clock::time_point until) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
}

}  // namespace

std::vector<std::string> shut_down_program(const app_shell::AppHandle& app, ExitOptions options) {
  const auto until = Clock::now() + options.deadline;
  // Before anything stops: every turn and takeover that ends from here on
  // says the program closed rather than that someone stopped it.
  platform::runtime::set_program_closing(true);
  // Remote control goes before the peer server: its worker closes the broker
  // link. Neither takes new work after this.
  gateway::shutdown_gateway(app);
  peer::server::shutdown_peer(app);
  // Jobs pause with a seal before their coding turns are stopped under them,
  // so that each can be resumed after the next start.
  if (auto jobs = app.get<tavrin_host::TavrinHostController>()) {
    jobs->seal_for_exit(app, std::min(left_until(until), JOB_SEAL_WAIT));
  }
  // Every task watches the program's token: cancelling it stops each chat
  // turn as the person's Stop would, and the drain waits for their stores.
  auto& tasks = platform::runtime::process_tasks();
  tasks.token().cancel();
  terminal::windows::stop_every_session();
  browser::launch::shutdown_agent_browser();
  auto unfinished = tasks.drain(left_until(until));
  if (options.refuse_later_tasks) {
    tasks.close();
  } else {
    platform::runtime::set_program_closing(false);
  }
  return unfinished;
}

}  // namespace app
