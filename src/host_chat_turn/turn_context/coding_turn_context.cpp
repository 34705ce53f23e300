#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "llm/endpoint_routing.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::turn_context {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

std::string desktop_api_base() {
  const char* value = std::getenv(DESKTOP_API_BASE_VARIABLE);
  if (value == nullptr || is_blank(value)) return std::string(DESKTOP_API_BASE);
  std::string base(trim(value));
  const bool https = platform::text::ascii_lower(base).starts_with("https://");
  const bool local_http = platform::text::ascii_lower(base).starts_with("http://") &&
                          llm::is_loopback_endpoint(std::string_view(base));
  if (!https && !local_http) {
    std::cerr << "[desktop] " << DESKTOP_API_BASE_VARIABLE << " must be an https address; using the built-in one\n";
    return std::string(DESKTOP_API_BASE);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

CodingTurnContext mint_coding_turn_context(const app_shell::AppHandle& app, const ContextMintInput& input) {
  CodingTurnContext context;
  const Json wrapped = input.wake_tool_prefs ? Json{{"wakeToolPrefs", *input.wake_tool_prefs}} : Json();
  context.wake_tool_prefs = parse_wake_tool_prefs(wrapped);

  const auto& overlay = input.overlay;
  if (overlay) {
    const bool house = is_house_endpoint(overlay->endpoint);
    const bool byok = overlay->byok_key && !is_blank(*overlay->byok_key);
    const bool openrouter_key = overlay->provider &&
                                platform::text::ascii_lower(trim(*overlay->provider)) == "openrouter" &&
                                overlay->api_key && !is_blank(*overlay->api_key);
    if (house || byok || openrouter_key) context.wake_tool_prefs.has_open_router_key = true;
  }

  const Json* prefs = find_either(wrapped, "wakeToolPrefs", "wake_tool_prefs");
  const Json prefs_object = prefs != nullptr ? *prefs : Json();
  if (const Json* servers = find_either(prefs_object, "mcpServers", "mcp_servers"); servers != nullptr && servers->is_array()) {
    if (auto reader = app.get<McpServerReader>()) context.mcp_servers = reader->parse_mcp_servers(*servers);
  }
  context.quorvex_id_token = quorvex_auth_string(prefs_object, "idToken", "id_token");
  context.desktop_api_base = desktop_api_base();

  if (input.coding_slot) {
    const std::string_view slot = trim(*input.coding_slot);
    if (!slot.empty()) context.coding_slot = platform::text::ascii_lower(slot);
  }

  context.world = world::mint_one_shot_world(app, input.thread_id, input.workspace_root, input.orchestrated,
                                             context.coding_slot.value_or(""), input.images);

  if (!input.orchestrated && input.stored_thread != nullptr) {
    const PriorTurnFacts facts =
        input.prior_facts ? *input.prior_facts : previous_turns::prior_turn_facts(*input.stored_thread, input.turn_id);
    context.prior_turn_interrupted = facts.interrupted;
    context.prior_assistant_reply = facts.assistant_reply;
    context.prior_turn_id = facts.turn_id;
  }

  context.coding_session_id = input.coding_session_id;
  context.thread_id = input.thread_id;
  context.turn_id = input.turn_id;
  if (overlay) {
    context.model = overlay->model.value_or("");
    context.api_key = overlay->api_key.value_or("");
    context.endpoint = overlay->endpoint;
    context.byok_key = overlay->byok_key.value_or("");
    context.open_router_provider = overlay->open_router_provider;
    if (overlay->provider && !is_blank(*overlay->provider)) context.provider = *overlay->provider;
  }
  context.attached_paths = input.attached_paths;

  house_tool_seating::seed_from_prefs_if_empty(app, context.wake_tool_prefs);
  return context;
}

bool coding_context_provider_runnable(const CodingTurnContext& context) {
  if (is_blank(context.model)) return false;
  const std::string provider = platform::text::ascii_lower(trim(context.provider));
  const std::string_view endpoint = context.endpoint ? trim(*context.endpoint) : std::string_view();
  if (provider == "openai_compatible" || provider == "openai-compatible") return !endpoint.empty();
  if (!endpoint.empty()) return true;
  return !is_blank(context.api_key);
}

bool is_house_endpoint(const std::optional<std::string>& endpoint) {
  if (!endpoint || is_blank(*endpoint)) return false;
  return platform::text::ascii_lower(trim(*endpoint)).find("/api/house/") != std::string::npos;
}

bool latch_house_to_byok(CodingTurnContext& context) {
  const std::string_view byok = trim(context.byok_key);
  if (byok.empty() || !is_house_endpoint(context.endpoint)) return false;
  context.api_key = std::string(byok);
  context.endpoint.reset();
  context.provider = "openrouter";
  return true;
}

bool house_wire_exhausted(std::string_view error) {
  for (std::string_view marker : {"house_credits_empty", "house_key_missing", "error (402 ", "error (503 "}) {
    if (error.find(marker) != std::string_view::npos) return true;
  }
  return error.find("virelo.credits_required:") != std::string_view::npos &&
         error.find(":house") != std::string_view::npos;
}

void with_open_suffix(CodingTurnContext& context, const std::function<void(std::vector<llm::ChatMessage>&)>& edit) {
  const std::size_t sealed = static_cast<std::size_t>(std::min<std::uint64_t>(context.sealed_len, context.messages.size()));
  std::vector<llm::ChatMessage> suffix(std::make_move_iterator(context.messages.begin() + static_cast<std::ptrdiff_t>(sealed)),
                                       std::make_move_iterator(context.messages.end()));
  context.messages.resize(sealed);
  edit(suffix);
  context.messages.insert(context.messages.end(), std::make_move_iterator(suffix.begin()),
                          std::make_move_iterator(suffix.end()));
}

}  // namespace host_chat_turn::turn_context
