#pragma once

// The record a chat turn carries from its first wake to its last: who the
// turn is for, the model selection, the wire and its sealed prefix, the
// tools of the current wake, the window's tool preferences, the configured
// MCP servers, facts about the chat's previous turn and the first wake's
// world. Minting never fails; every read that fails leaves a default.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/previous_turns/turn_digest.hpp"
#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"
#include "host_chat_turn/world/one_shot_world.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace host_chat_turn::turn_context {

inline constexpr std::uint64_t WIRE_CAP_TOKENS = 256'000;
// The maker's web API. A local setting, never taken from a turn's request:
// VUDOVOVEVIZ_DESKTOP_API_BASE moves it (https, or http on 127.0.0.1 for tests).
inline constexpr std::string_view DESKTOP_API_BASE = "https://vudovoveviz.app/api";
inline constexpr const char* DESKTOP_API_BASE_VARIABLE = "VUDOVOVEVIZ_DESKTOP_API_BASE";

// Reads the window's MCP server list into the MCP client's payloads. The MCP
// subsystem installs it in the application's state; without it no MCP
// server is configured for a turn.
class McpServerReader {
 public:
  virtual ~McpServerReader() = default;
  // One payload per element that reads and has a non-blank id, in order.
  virtual std::vector<platform::Json> parse_mcp_servers(const platform::Json& servers) const = 0;
};

struct CodingTurnContext {
  std::string coding_session_id;
  std::string thread_id;
  std::string turn_id;
  std::vector<llm::ChatMessage> messages;
  std::vector<platform::Json> tools;
  std::vector<std::string> tool_names;
  std::string model;
  std::string api_key;
  std::string provider = "openrouter";
  std::optional<std::string> endpoint;
  std::string byok_key;
  std::optional<platform::Json> open_router_provider;
  std::optional<platform::Json> current_versions_deposit;
  // Carried for the turn loop, which gives them their meaning.
  std::string loop_text_a = "A";
  std::string loop_text_b;
  std::string loop_text_c;
  std::string loop_text_d = "none";
  std::string prior_assistant_reply;
  // The id of the chat's stored turn before this one; empty when none.
  std::string prior_turn_id;
  std::optional<world::OneShotWorldPacket> world;
  WakeToolPrefs wake_tool_prefs;
  std::vector<platform::Json> mcp_servers;
  std::string quorvex_id_token;
  std::string desktop_api_base;
  std::optional<std::string> coding_slot;
  // The orchestrator's polish directives for this turn; the wake stamp seats
  // them on orchestrated turns.
  std::string polish_directives;
  std::vector<std::string> attached_paths;
  std::uint64_t sealed_len = 0;
  std::uint64_t wire_cap = WIRE_CAP_TOKENS;
  bool loop_flag_a = false;
  bool loop_flag_b = false;
  bool prior_turn_interrupted = false;
};

struct ContextMintInput {
  std::string thread_id;
  std::string turn_id;
  std::string coding_session_id;
  bool orchestrated = false;
  std::optional<std::string> coding_slot;
  std::optional<turn_bus::records::HostTurnLlmOverlay> overlay;
  std::optional<std::string> workspace_root;
  std::optional<platform::Json> images;
  std::optional<platform::Json> wake_tool_prefs;
  std::vector<std::string> attached_paths;
  // The chat's stored turns as the turn loaded them; null when it has none.
  // The previous turn's facts come from them.
  const previous_turns::StoredThread* stored_thread = nullptr;
  // Those turns' facts before this one, when the caller found them already:
  // finding them walks every stored turn of the chat.
  std::optional<previous_turns::PriorTurnFacts> prior_facts;
};

CodingTurnContext mint_coding_turn_context(const app_shell::AppHandle& app, const ContextMintInput& input);

bool coding_context_provider_runnable(const CodingTurnContext& context);
// In this header for its test; the context's mint and the key latch call it from this file only.
bool is_house_endpoint(const std::optional<std::string>& endpoint);
// Moves the rest of the turn from the hosted proxy to the user's own key.
bool latch_house_to_byok(CodingTurnContext& context);
bool house_wire_exhausted(std::string_view error);
// The local setting, checked; the built-in value when the override is unfit.
// In this header for its tests of the setting's checks.
std::string desktop_api_base();

using previous_turns::PriorTurnFacts;

// Runs `edit` over the unsealed tail of the wire and puts the result back.
void with_open_suffix(CodingTurnContext& context, const std::function<void(std::vector<llm::ChatMessage>&)>& edit);

}  // namespace host_chat_turn::turn_context
