#pragma once

// The chat's Stop for a Lite takeover that has no chat turn running there
// (minting its terms, or waiting on its proxy model): it pauses the
// takeover as the box's Pause does, on a task of its own, since a pause
// waits for the takeover to park.

#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"

namespace tavrin_host::lite {

class LiteTakeoverStop final : public host_chat_turn::turn_request::TakeoverStop {
 public:
  bool pause_takeover_on_chat(const app_shell::AppHandle& app, std::string_view thread_id) override;
};

void manage_lite_takeover_stop(app_shell::ManagedState& state);

}  // namespace tavrin_host::lite
