#pragma once

// What the start command hands a minted turn to. The turn loop and the
// Designer takeover live in their own subsystems and put their
// implementation into the application's state; while one is missing, the
// road that needs it refuses with a plain message instead of pretending.

#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "platform/result.hpp"
#include "turn_bus/records/turn_control_records.hpp"

namespace host_chat_turn::turn_request {

inline constexpr std::string_view TURN_LOOP_MISSING_TEXT = "Chat turns cannot run yet: the chat turn loop is not available.";
inline constexpr std::string_view DESIGNER_MISSING_TEXT = "The Designer is not available yet.";

// A turn that holds its chat's live lane but has not run yet. From the moment
// it exists a stop of the chat, or a newer turn on it, reaches this turn.
// run() takes the turn to its end on the calling thread (the turn task) and
// reports everything through events; a turn dropped without running gives
// its lane and window binding back.
class ClaimedChatTurn {
 public:
  virtual ~ClaimedChatTurn() = default;
  virtual void run() = 0;
};

class ChatTurnRunner {
 public:
  virtual ~ChatTurnRunner() = default;
  // Claims the chat's live lane on the calling thread, before the start is
  // answered: a person may press Stop as soon as the window hears "started",
  // and that stop must find this turn rather than an empty lane.
  virtual platform::Result<std::unique_ptr<ClaimedChatTurn>> claim_host_chat_turn(const app_shell::AppHandle& app,
                                                                                 HostChatTurnRequest request) = 0;
};

class DesignerTakeover {
 public:
  virtual ~DesignerTakeover() = default;
  virtual platform::Result<turn_bus::records::HostChatTurnWireReply> start_designer_takeover(
      const app_shell::AppHandle& app, std::string_view window_label, HostChatTurnRequest request) = 0;
};

// A Stop pressed in a chat that a takeover drives, at a moment when no chat
// turn of the takeover's runs there (it is minting its terms, or waiting on
// its own model): the takeover pauses, as its box's Pause would. Without it
// installed such a Stop does nothing.
class TakeoverStop {
 public:
  virtual ~TakeoverStop() = default;
  // True when a takeover on the chat was asked to pause; the pause goes on
  // after this returns.
  virtual bool pause_takeover_on_chat(const app_shell::AppHandle& app, std::string_view thread_id) = 0;
};

// Claims the turn's lane, then spawns the turn task; refuses when no turn loop
// is installed or the lane cannot be claimed.
platform::Result<void> spawn_turn_task(const app_shell::AppHandle& app, HostChatTurnRequest request);

}  // namespace host_chat_turn::turn_request
