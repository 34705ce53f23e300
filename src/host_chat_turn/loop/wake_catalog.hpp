#pragma once

// Before every wake: which model settings the wake uses (the turn's overlay
// laid field by field over the context) and which house tools the model is
// offered; when the step budget is spent, no tools at all. Also takes the
// maker's analysis server out of the MCP list, since it is offered only as
// its own house tool.

#include <cstdint>
#include <optional>
#include <string>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "platform/json.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace host_chat_turn::loop {

inline constexpr std::string_view STEP_BUDGET_NOTICE =
    "--- Step budget exhausted ---\nYour tool budget for this handoff is "
    "exhausted (30 wakes). Do not call tools. "
    "Summarize what you accomplished in this step so far \xE2\x80\x94 what "
    "changed, what remains incomplete "
    "\xE2\x80\x94 then stop.";

// The host name of the maker's analysis service, as MCP entries name it in
// their URL. A local setting: VUDOVOVEVIZ_QUORVEX_HOST replaces it.
inline constexpr std::string_view QUORVEX_SERVICE_HOST = "quorvex.vudovoveviz.app";
inline constexpr const char* QUORVEX_HOST_VARIABLE = "VUDOVOVEVIZ_QUORVEX_HOST";

void apply_llm_overlay(turn_context::CodingTurnContext& context,
                       const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay);

// Removes the analysis server entries; true when one was removed.
bool finalize_wake_catalog(std::vector<platform::Json>& servers);

// Offers only the seated tools that `routes` can run: a call the program
// would refuse is never worth the model's round trip.
void prepare_wake_tools(turn_context::CodingTurnContext& context,
                        const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay, bool tavrin_mode,
                        const app_shell::AppHandle& app, const std::optional<std::string>& window_label,
                        bool budget_spent, bool files_seated, const house_tools::dispatch::DispatchRoutes& routes);

// `datetime_line` is the user's date and time line; read from the clock when
// absent.
void apply_coding_tool_hide(turn_context::CodingTurnContext& context, bool tavrin_mode, std::uint32_t wake_index,
                            std::uint32_t expanded_calls,
                            const std::optional<std::string>& datetime_line = std::nullopt);

}  // namespace host_chat_turn::loop
