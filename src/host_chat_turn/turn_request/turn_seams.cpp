#include "host_chat_turn/turn_request/turn_seams.hpp"

#include <exception>
#include <iostream>

#include "platform/runtime/spawn.hpp"

namespace host_chat_turn::turn_request {

platform::Result<void> spawn_turn_task(const app_shell::AppHandle& app, HostChatTurnRequest request) {
  auto runner = app.get<ChatTurnRunner>();
  if (!runner) return platform::fail(std::string(TURN_LOOP_MISSING_TEXT));
  return platform::runtime::spawn("chat-turn", [app, runner, request = std::move(request)]() mutable {
    try {
      runner->run_host_chat_turn(app, std::move(request));
    } catch (const std::exception& error) {
      std::cerr << "[desktop] chat turn ended with an exception: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[desktop] chat turn ended with an unknown exception\n";
    }
  });
}

platform::Result<void> start_host_chat_turn_from_gateway(const app_shell::AppHandle& app, HostChatTurnRequest request) {
  return spawn_turn_task(app, std::move(request));
}

}  // namespace host_chat_turn::turn_request
