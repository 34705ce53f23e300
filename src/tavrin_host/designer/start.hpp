#pragma once

// The start of a Designer takeover. A chat message "@designer <brief>" is
// handed here by the chat-turn start instead of running a normal turn: the
// checks run in order, the first failure ends the start with its text (and,
// for a named chat, a "failed" "virelo://designer-finished" so the window
// can say so); a passing start registers a job of kind "design" on the
// chat, binds the job and chat to the calling window, announces
// "virelo://designer-started", and spawns the fight.

#include <chrono>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "platform/result.hpp"
#include "turn_bus/records/turn_control_records.hpp"

namespace tavrin_host::designer {

inline constexpr std::string_view THREAD_REQUIRED_TEXT = "threadId is required for designer takeover.";
inline constexpr std::string_view FOLDER_REQUIRED_TEXT = "Designer takeover requires a folder bound to this chat.";
inline constexpr std::string_view BRIEF_REQUIRED_TEXT =
    "Designer takeover requires a brief (the WHAT after @designer).";
inline constexpr std::string_view MODEL_REQUIRED_TEXT = "Designer takeover requires a selected model.";
inline constexpr std::string_view LANE_HOST_MISSING_TEXT = "Chat lane host missing.";
inline constexpr std::string_view CONTROLLER_MISSING_TEXT = "Tavrin host controller missing.";
inline constexpr std::string_view TURN_BUS_MISSING_TEXT = "Host turn dispatch is not available.";
// Followed by the job id and ").".
inline constexpr std::string_view LIVE_JOB_PREFIX = "This chat already has a live job (";

platform::Result<turn_bus::records::HostChatTurnWireReply> start_designer_takeover(
    const app_shell::AppHandle& app, std::string_view window_label,
    host_chat_turn::turn_request::HostChatTurnRequest request);

// What the chat-turn start calls for "@designer" messages.
class ProgramDesignerTakeover final : public host_chat_turn::turn_request::DesignerTakeover {
 public:
  platform::Result<turn_bus::records::HostChatTurnWireReply> start_designer_takeover(
      const app_shell::AppHandle& app, std::string_view window_label,
      host_chat_turn::turn_request::HostChatTurnRequest request) override;
};

// The pause between a Designer's failed model attempts, kept in the state
// so that tests can shorten it.
struct DesignerTuning {
  std::chrono::milliseconds retry_pause{750};
};

void manage_designer_takeover(app_shell::ManagedState& state);

}  // namespace tavrin_host::designer
