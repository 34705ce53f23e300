#include "host_chat_turn/turn_request/turn_seams.hpp"

#include <exception>
#include <iostream>

#include "platform/runtime/spawn.hpp"

namespace host_chat_turn::turn_request {

platform::Result<void> spawn_turn_task(const app_shell::AppHandle& app, HostChatTurnRequest request) {
  auto runner = app.get<ChatTurnRunner>();
  if (!runner) return platform::fail(std::string(TURN_LOOP_MISSING_TEXT));
  auto claimed = VV_TRY(runner->claim_host_chat_turn(app, std::move(request)));
  // When no thread can be started the claimed turn is dropped with the task,
  // which gives its lane back.
  return platform::runtime::spawn("chat-turn", [turn = std::move(claimed)]() {
    try {
      turn->run();
    } catch (const std::exception& error) {
      std::cerr << "[desktop] chat turn ended with an exception: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[desktop] chat turn ended with an unknown exception\n";
    }
  });
}

}  // namespace host_chat_turn::turn_request
