#pragma once

// The routes that open a chat of the running desktop in a folder: the
// window's desk (open-desk), a new side chat with one turn whose outcome is
// the reply (oneshot), and a new folder chat for a takeover (handle).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/loop/turn_result.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace peer::routes {

inline constexpr std::string_view FOLDER_REQUIRED_TEXT = "folder is required.";
inline constexpr std::string_view PROMPT_REQUIRED_TEXT = "prompt is required.";
inline constexpr std::string_view NO_RUNNABLE_PROVIDER_TEXT =
    "No runnable LLM provider on this Virelo. Connect OpenRouter or an OpenAI-compatible endpoint.";

// An HTTP status and its JSON body, written unchanged.
using ErrorReply = std::pair<int, platform::Json>;

struct OpenedPeerDesk {
  std::string window_label;
  std::string thread_id;
  std::string workspace_root;
  std::shared_ptr<turn_bus::HostTurnDispatch> dispatch;
};

// The focused window, else "main", else the first open one, else "main".
std::string resolve_existing_desk_window_label(const app_shell::AppHandle& app);

// The whole route for OpenDesk, Oneshot and Handle: (status, body).
std::pair<int, platform::Json> run_desk_route(const app_shell::AppHandle& app, std::string_view command,
                                              const platform::Json& body);

}  // namespace peer::routes
