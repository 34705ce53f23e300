/*
 * Brings a turn's context in line with the chat's current folder, tools and servers, then turns
 * its world packet into the messages that open a wake. The refresh has to come first, because it
 * writes the folder and mode into the packet's base, from which the system prompt is minted.
 * Depositing consumes the packet, so a further deposit does nothing until a new one is set. A
 * separate helper lists the file paths the model already holds.
 */
#include "host_chat_turn/loop/window_context.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/prompt/base_system.hpp"
#include "host_chat_turn/render/conversation_render.hpp"
#include "host_chat_turn/world/one_shot_world.hpp"
#include "house_tools/browser/execute.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

// Gives no folder when the lane host is absent, the thread has no binding or the bound folder is
// blank, so callers need only test for presence.
std::optional<std::string> usable_main_folder(const app_shell::AppHandle& app, std::string_view thread_id) {
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return std::nullopt;
  auto binding = lanes->supervisor()->binding(thread_id);
  if (!binding || is_blank(binding->main.folder)) return std::nullopt;
  return binding->main.folder;
}

}  // namespace

void adopt_window_context(turn_context::CodingTurnContext& context, const app_shell::AppHandle& app, bool tavrin_mode,
                          const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay) {
  apply_llm_overlay(context, overlay);
  // The two per-wake switches of the context start every world unset.
  context.loop_flag_a = false;
  context.loop_flag_b = false;
  const std::optional<std::string> folder = usable_main_folder(app, context.thread_id);
  auto& prefs = context.wake_tool_prefs;
  prefs.folder_bound = folder.has_value();
  // The seats below read the preferences after this call has been given them to update, so it must
  // stay ahead of them.
  house_tool_seating::apply_live(app, prefs);
  prefs.browser_seat = prefs.house_browser && house_tools::browser_tool::agent_browser_installed();
  prefs.open_router_seat = prefs.has_open_router_key;
  // Removal comes before the presence test: a list holding only the analysis server ends with its
  // seat on and no MCP servers present.
  prefs.quorvex_seat = finalize_wake_catalog(context.mcp_servers);
  prefs.mcp_servers_present = !context.mcp_servers.empty();
  if (!context.world) return;
  auto& base = context.world->base;
  base.orchestrated = tavrin_mode;
  base.folder_bound = folder.has_value();
  if (folder) {
    base.folder_path = *folder;
    // A name already set is kept; otherwise the last path component serves, so /work/shop gives
    // "shop".
    if (is_blank(base.folder_name)) base.folder_name = std::filesystem::path(*folder).filename().string();
  }
}

void deposit_one_shot_world(turn_context::CodingTurnContext& context,
                            const previous_turns::RenderedTurns* previous_turns, std::string_view user_text,
                            const std::optional<Json>& images, const std::optional<std::string>& model_content) {
  // Moving from an optional leaves it engaged, hence the explicit reset. It also runs before the
  // check below, so the packet is dropped even when a sealed prefix keeps the existing messages in
  // place.
  std::optional<world::OneShotWorldPacket> packet = std::move(context.world);
  context.world.reset();
  if (context.sealed_len != 0 || !packet) return;
  world::OneShotWorldInput input;
  input.system_text = prompt::mint_base_system(packet->base);
  input.user_content = render::live_user_message_content(user_text, images, model_content);
  if (previous_turns != nullptr) {
    std::uint64_t skip = 0;
    // The fit is given the system text and user content already rendered, which is why both are
    // made first. With a budget of 0 it is not consulted: skip stays 0 and no turn is dropped for
    // size.
    if (packet->previous_turns_budget > 0) {
      skip = previous_turns::fit_drop_oldest(previous_turns::FitInput{
          *previous_turns, input.system_text, input.user_content, packet->extra_messages, packet->previous_turns_budget});
    }
    input.previous_turns_text = previous_turns->seat(skip);
  }
  input.image_parts = packet->image_parts;
  input.extra_messages = packet->extra_messages;
  context.messages = world::build_one_shot_world(input);
}

std::vector<std::string> map_in_context_paths(const app_shell::AppHandle& app, bool tavrin_mode,
                                              const std::optional<Json>& deposit,
                                              const std::vector<llm::ChatMessage>& messages,
                                              const std::vector<llm::ChatMessage>& extra) {
  // An orchestrated turn never looks at the message lists: without a deposit or the service that
  // reads it, the answer is empty.
  if (tavrin_mode) {
    auto ops = app.get<current_versions::CurrentVersionsDeposits>();
    if (!deposit || !ops) return {};
    return ops->deposit_paths(*deposit);
  }
  std::set<std::string> paths;
  // The set merges both lists: b.cpp and a.cpp in one and a.cpp in the other come out as a.cpp,
  // b.cpp.
  for (const auto* list : {&messages, &extra}) {
    for (const auto& [path, print] : house_tools::inspect::seated_fingerprints_in_messages(*list)) paths.insert(path);
  }
  return {paths.begin(), paths.end()};
}

}  // namespace host_chat_turn::loop
