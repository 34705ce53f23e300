/*
 * Settles which model a wake asks and which tools it is offered. prepare_wake_tools lays the
 * overlay on the context first, reads the live state of terminals and browser into flags, narrows
 * the tool names and mints the schemas from what is left. apply_coding_tool_hide may then empty
 * both lists, so it has to come after the minting, which would fill them again.
 * finalize_wake_catalog filters a server list in place, and the minting sees its effect only if it
 * ran on the context's list beforehand.
 */
#include "host_chat_turn/loop/wake_catalog.hpp"

#include <algorithm>
#include <cstdlib>

#include "browser/launch/launcher.hpp"
#include "browser/session/session.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "host_chat_turn/loop/turn_notify.hpp"
#include "host_chat_turn/prompt/base_system.hpp"
#include "host_chat_turn/tool_round/round_fold.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/world/wake_tools.hpp"
#include "house_tools/browser/execute.hpp"
#include "house_tools/terminal/control.hpp"
#include "house_tools/user/whiteboard_run.hpp"
#include "house_tools/wire/provider_schema.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::ascii_lower;
using platform::text::trim;

namespace {

// A missing member reads as "", so the comparisons below need no separate check; " Quorvex " reads
// as "quorvex".
std::string lowered_member(const Json& object, std::string_view key) {
  auto value = platform::get_string(object, key);
  return value ? ascii_lower(trim(*value)) : std::string();
}

std::vector<house_tools::wire::McpServerEntry> mcp_entries(const std::vector<Json>& servers) {
  std::vector<house_tools::wire::McpServerEntry> entries;
  for (const Json& server : servers) {
    auto id = platform::get_string(server, "id");
    // An entry without an id is skipped; one without a name is kept, with its name left empty.
    if (!id) continue;
    house_tools::wire::McpServerEntry entry{*id, std::nullopt};
    if (auto name = platform::get_string(server, "name")) entry.name = *name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

// Lays the overlay over the context field by field: a missing or blank text leaves the context's
// own value standing. The provider is reduced to one of two names. For example,
// "OpenAI-Compatible" becomes "openai_compatible", and another name becomes "openrouter" unless an
// endpoint is given too.
void apply_llm_overlay(turn_context::CodingTurnContext& context,
                       const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay) {
  if (!overlay) return;
  const auto endpoint = trimmed_or_none(overlay->endpoint);
  if (auto provider = trimmed_or_none(overlay->provider)) {
    const std::string lowered = ascii_lower(*provider);
    const bool compatible = lowered == "openai_compatible" || lowered == "openai-compatible" || endpoint;
    context.provider = compatible ? "openai_compatible" : "openrouter";
  }
  if (auto model = trimmed_or_none(overlay->model)) context.model = *model;
  if (auto key = trimmed_or_none(overlay->api_key)) context.api_key = *key;
  // An endpoint decides the provider by itself, even when the overlay names none; without this the
  // context could keep its earlier provider beside the new endpoint.
  if (endpoint) {
    context.endpoint = *endpoint;
    context.provider = "openai_compatible";
  }
  if (auto byok = trimmed_or_none(overlay->byok_key)) context.byok_key = *byok;
  // Copied whenever it is set, without the trim and blank test the fields above go through.
  if (overlay->open_router_provider) context.open_router_provider = *overlay->open_router_provider;
}

namespace {

// The setting's value, trimmed and lower-cased; the built-in host when unset.
std::string quorvex_service_host() {
  const char* raw = std::getenv(QUORVEX_HOST_VARIABLE);
  // A blank setting must count as unset: the result is searched for inside server URLs, and an
  // empty search text is found in every string, which would drop every server.
  if (raw == nullptr || platform::text::is_blank(raw)) return std::string(QUORVEX_SERVICE_HOST);
  return ascii_lower(trim(raw));
}

bool is_quorvex_mcp(const Json& server) {
  if (lowered_member(server, "id") == "quorvex") return true;
  if (lowered_member(server, "name") == "quorvex" || lowered_member(server, "displayName") == "quorvex") return true;
  // Matches the host anywhere in the lower-cased URL, so scheme, port and path make no difference.
  // A server without a URL is compared as "".
  return lowered_member(server, "url").find(quorvex_service_host()) != std::string::npos;
}

}  // namespace

// True when at least one server was removed; the others keep their order.
bool finalize_wake_catalog(std::vector<Json>& servers) {
  const auto before = servers.size();
  std::erase_if(servers, [](const Json& server) { return is_quorvex_mcp(server); });
  return servers.size() != before;
}

void prepare_wake_tools(turn_context::CodingTurnContext& context,
                        const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay, bool tavrin_mode,
                        const app_shell::AppHandle& app, const std::optional<std::string>& window_label,
                        bool budget_spent, bool files_seated, const house_tools::dispatch::DispatchRoutes& routes) {
  // Has to come first: the whiteboard check further down judges the provider, keys and endpoint as
  // the overlay leaves them.
  apply_llm_overlay(context, overlay);
  auto& prefs = context.wake_tool_prefs;
  house_tool_seating::apply_live(app, prefs);
  // Worked out after apply_live, which is handed the same preferences, so the seat follows the
  // live browser setting. It also needs the agent browser to be installed.
  prefs.browser_seat = prefs.house_browser && house_tools::browser_tool::agent_browser_installed();

  world::WakeFlags flags;
  flags.orchestrated = tavrin_mode;
  flags.budget_spent = budget_spent;
  flags.files_seated = files_seated;
  // The flags add up over the chat's sessions. One session in "blocked_for_input" sets both flags,
  // "running" or "ready_background" sets only terminal_live, and a session in another status
  // changes nothing.
  for (const auto& session :
       house_tools::terminal::live_terminal_board_sessions(app, window_label, context.thread_id)) {
    if (session.status == "blocked_for_input") flags.terminal_blocked = true;
    if (session.status == "running" || session.status == "blocked_for_input" || session.status == "ready_background") {
      flags.terminal_live = true;
    }
  }
  // The tab tools need the chat's working tab, in a browser that runs.
  if (browser::launch::ACTIVE_PORT.load() != 0) {
    flags.browser_tab = browser::remembered_ws_for(context.thread_id).has_value();
  }
  flags.page_webmcp = browser::has_webmcp_tools_for(context.thread_id);
  context.tool_names = world::tools_on_this_wake(prefs, flags);
  // A name the dispatch routes don't know is dropped, so the model is not offered a tool whose
  // call could not be routed.
  std::erase_if(context.tool_names, [&routes](const std::string& name) { return !routes.routes(name); });
  // The whiteboard sends the user's own OpenRouter key to the maker's scene
  // service; a turn on another endpoint's key has nothing it may send.
  const turn_bus::provider_seat::BackendModelConfig model{context.provider, context.api_key, context.model,
                                                          context.byok_key, context.endpoint,
                                                          context.open_router_provider};
  if (!house_tools::user::whiteboard_can_run(model)) std::erase(context.tool_names, "user_explain_with_whiteboard");
  // Minted last, from the names that survived the filters above; a name removed after this point
  // would still have its schema in the request.
  context.tools = house_tools::wire::mint_provider_tools(context.tool_names, mcp_entries(context.mcp_servers));
}

// Does nothing while the step budget lasts. Once it is spent, names and schemas are emptied
// together so the two lists keep agreeing. A turn outside tavrin mode stops there; in tavrin mode
// the model is also told, by a note in the open suffix.
void apply_coding_tool_hide(turn_context::CodingTurnContext& context, bool tavrin_mode, std::uint32_t wake_index,
                            std::uint32_t expanded_calls, const std::optional<std::string>& datetime_line) {
  if (!tool_round::step_budget_exhausted(tavrin_mode, wake_index, expanded_calls)) return;
  context.tools.clear();
  context.tool_names.clear();
  if (!tavrin_mode) return;
  // A line handed in by the caller is used as it is; the current time is read only when there is
  // none.
  const std::string line = datetime_line ? *datetime_line : prompt::user_current_datetime_line();
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& suffix) {
    // The date line and the notice share one message because the note is placed by its seat, as a
    // single entry.
    auto note = llm::ChatMessage::bare("system", line + "\n" + std::string(STEP_BUDGET_NOTICE));
    note.seat = llm::WorldSeat::NextMove;
    tool_round::upsert_seated_message(suffix, llm::WorldSeat::NextMove, std::move(note));
  });
}

}  // namespace host_chat_turn::loop
