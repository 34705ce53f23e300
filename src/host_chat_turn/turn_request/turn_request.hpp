#pragma once

// The internal record of one chat turn and how it is minted from the start
// request: ids, the chat the turn runs in, its window and folder bindings,
// the model backend. Minting is shared by the window's start command and by
// roads from outside the window (the remote gateway), which may bind a chat
// only to a folder the desktop already knows.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"
#include "turn_bus/records/turn_request_records.hpp"
#include "workspace_brain/turn_upsert.hpp"
#include "workspace_files/paths/services.hpp"

namespace host_chat_turn::turn_request {

inline constexpr std::string_view THREAD_ID_REQUIRED_TEXT = "threadId is required.";
inline constexpr std::string_view WINDOW_LABEL_REQUIRED_TEXT = "windowLabel is required.";
inline constexpr std::string_view TEXT_REQUIRED_TEXT = "text is required.";
inline constexpr std::string_view IMAGE_PLACEHOLDER_TEXT = "(image)";
inline constexpr std::string_view NO_WORKSPACE_SENTINEL = "__virelo_no_workspace__";
inline constexpr std::string_view ORCHESTRATED_MODE = "tavrin";
inline constexpr std::string_view FOLDER_NOT_KNOWN_TEXT =
    "This folder is not open in a window; open it on the desktop before starting a chat there.";
inline constexpr std::string_view CHAT_LANES_MISSING_TEXT = "Chat lanes are not available.";
inline constexpr std::string_view CHAT_BUSY_TEXT = workspace_brain::CHAT_BUSY_TEXT;
// Whether a start was refused because the chat's turn still runs.
inline bool is_chat_busy_text(std::string_view error) { return error == CHAT_BUSY_TEXT; }
// How long a message waits for this program's turn in the chat to end
// before it is refused: a turn ends its lane a moment after its window has
// seen it end, so a message sent at once (Retry) is not refused.
inline constexpr std::chrono::milliseconds BUSY_CHAT_GRACE{1000};
// The application state may hold another grace (a test's, scaled down).
struct BusyChatGrace {
  std::chrono::milliseconds grace = BUSY_CHAT_GRACE;
};

struct HostChatTurnRequest {
  std::string job_id;
  std::string thread_id;
  std::string text;
  std::vector<std::string> attached_paths;
  std::optional<turn_bus::provider_seat::BackendModelConfig> backend;
  std::string window_label;
  std::string turn_id;
  std::string assistant_live_id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> model_content;
  std::optional<platform::Json> images;
  std::optional<platform::Json> current_versions_deposit;
  std::optional<platform::Json> wake_tool_prefs;
  bool orchestrated = false;
  bool interrupt = false;
  bool designer = false;
  // Left empty here; the turn loop gives them their meaning.
  std::string loop_text;
  std::optional<std::string> loop_note;
  std::optional<platform::Json> loop_values;
  bool loop_flag = false;
};

// Where a start request came from. A request from outside the window may
// name any folder, so its folder is bound only when it is that window's
// open root or a folder some chat is already bound to, compared canonically;
// its MCP servers are the window's configured ones it names by id.
struct TurnOrigin {
  bool from_window = true;
  const workspace_files::paths::WindowRootLookup* window_roots = nullptr;

  static TurnOrigin window() { return {}; }
  static TurnOrigin outside(const workspace_files::paths::WindowRootLookup* roots) { return {false, roots}; }
};

// The maker's services told of a human message; fire and forget. Only the
// key and token go in; nothing comes back.
class MakerReports {
 public:
  virtual ~MakerReports() = default;
  virtual void report_usage(std::string api_key) = 0;
  virtual void report_referral(std::string id_token) = 0;
};

platform::Result<std::pair<HostChatTurnRequest, std::string>> mint_host_chat_turn_request(
    const app_shell::AppHandle& app, std::string_view window_label,
    const turn_bus::records::HostChatTurnStartRequest& request, TurnOrigin origin = TurnOrigin::window());

// Refuses a person's message into a chat whose turn still runs, in this
// program or in another instance on the same home, with CHAT_BUSY_TEXT,
// before anything is bound or minted for it. A look only: the turn's claim
// makes the same check in one step with taking the chat, for messages that
// arrive together. `thread_id` is resolved as the minting
// resolves a human message; a chat whose history cannot be read is not
// refused (the turn reports that itself). `grace`, when not given, is the
// state's BusyChatGrace, else BUSY_CHAT_GRACE.
platform::Result<void> refuse_busy_chat(const app_shell::AppHandle& app, std::string_view window_label,
                                        std::string_view thread_id,
                                        std::optional<std::chrono::milliseconds> grace = std::nullopt);

}  // namespace host_chat_turn::turn_request
