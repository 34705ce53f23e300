#pragma once

// Small builders around terminal.run's JSON records: refreshing a wake's
// terminal results with what the window's core knows now (a dev server that
// kept running after the tool returned shows its current state), the chat
// window's observation of a run, and the wire-round tests by which failed
// terminal attempts leave the model's context once a command has worked. The
// error courier of a call that failed is the dispatcher's
// `terminal_error_courier`.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "house_tools/terminal/courier.hpp"
#include "platform/json.hpp"
#include "terminal/core/core.hpp"

namespace house_tools::terminal {

// Never fails: whatever is missing leaves the results as they were.
void stamp_execute_terminals_from_native_host(const app_shell::AppHandle& app,
                                              const std::optional<std::string>& window_label,
                                              const std::optional<std::string>& thread_id, platform::Json& execute);
// The same on a core the caller already has.
// In this header for its test on a core the test holds.
void stamp_execute_terminals_from_core(::terminal::core::NativeTerminalCore& core, std::string_view thread_id,
                                       platform::Json& execute);

platform::Json terminal_run_observation(const TerminalCourier& courier);

// --- wire rounds ------------------------------------------------------------

bool terminal_is_typed_failure(const platform::Json& entry);
bool execute_has_resolved_terminal(const platform::Json& execute);

// The kinds of collapsed receipt that matter for evicting terminal rounds.
enum class CollapsedReceiptKind { failed_terminal, terminal_run, other };

// Rounds holding a failed terminal attempt and no terminal run.
std::set<std::string> evict_superseded_failed_terminal_wire_rounds(
    const std::vector<std::pair<std::string, std::vector<CollapsedReceiptKind>>>& receipts_by_call);

}  // namespace house_tools::terminal
